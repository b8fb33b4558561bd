// The runner's own cost for a local task around the render: claim, ledger writes, brief and
// caption checks, reading, hashing and decoding the photo. Measured directly in every run as the
// run's time minus the time the runner reports inside the render, with a photo of about 20 MB.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "core/utils/digest.h"
#include "core/utils/files.h"
#include "core/utils/memory.h"
#include "engine/ledger.h"
#include "engine/stop_flag.h"
#include "image/encode.h"

using namespace pictora;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  tune_allocator_for_pictures();  // as the programs do
  const fs::path root = fs::temp_directory_path() / ("pictora-runner-bench-" + random_hex(4));
  // Noise compresses badly, so the PNG is large; a transparent border keeps the model out.
  Image photo(2800, 2000);
  std::uint32_t x = 99;
  for (int y = 0; y < photo.height; ++y)
    for (int c = 0; c < photo.width; ++c) {
      std::uint8_t* p = photo.row(y) + c * 4;
      x = x * 1664525u + 1013904223u;
      p[0] = static_cast<std::uint8_t>(x >> 24), p[1] = static_cast<std::uint8_t>(x >> 16),
      p[2] = static_cast<std::uint8_t>(x >> 8);
      p[3] = (y < 10 || c < 10) ? 0 : 255;
    }
  const std::string png = encode_png(photo);
  ensure_dir(root);
  write_file(root / "photo.png", png);
  const Brief brief = brief_from_json(Json::parse(R"({"sku": "B-1", "title": "Travel bottle", "features": "Blue finish",
    "dimensions": "Height 24 cm", "scene": "", "platforms": ["temu"], "style": "studio",
    "facts_confirmed": true, "rights_confirmed": true})"));
  const Ledger ledger(root / "state");
  StopFlag stop;
  const auto provider = [](const Brief&, const Secret&, const std::string& model) {
    return std::pair{Image(1024, 1024, Rgba{200, 210, 220, 255}), model};
  };

  std::vector<double> runs, renders, overheads;
  for (int i = 0; i < 5; ++i) {
    const std::string id = ledger.add(Mode::Byok, root / "photo.png", brief, root / "exports");
    ledger.run(id, Secret{"k"}, stop, {.background = provider});  // first run saves the background
    ledger.update(id, {.status = Status::Attention});
    Clock::duration inside{};
    const auto t = Clock::now();
    ledger.run(id, Secret{"k"}, stop, {.background = provider, .render_time = &inside});  // resumed: cached background
    runs.push_back(ms_since(t));
    renders.push_back(std::chrono::duration<double, std::milli>(inside).count());
    overheads.push_back(runs.back() - renders.back());
  }
  std::printf(
      "{\"photo_mb\": %.1f, \"median_run_ms\": %.1f, \"median_render_ms\": %.1f, \"median_runner_overhead_ms\": "
      "%.1f}\n",
      png.size() / 1048576.0, median(runs), median(renders), median(overheads));
  fs::remove_all(root);
  return 0;
}
