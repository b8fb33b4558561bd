// Renders one fixed input folder (photo.png, brief.json, background.png, model.txt) several
// times, each in a fresh process, and prints the median wall time per pack (the render call
// alone, libraries already started), the medians of the manifest's three timings and the
// largest peak resident memory of a render process.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips8>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/utils/files.h"
#include "core/utils/media.h"
#include "core/utils/memory.h"
#include "image/cutout.h"
#include "image/load.h"
#include "image/render.h"

namespace fs = std::filesystem;
using namespace pictora;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// Renders once in a child process, so that every run starts cold and its peak resident memory
// is its own. Returns the render's wall time in milliseconds, or a negative value on failure.
double render_once(const fs::path& input, const Json& facts, const std::string& model, const fs::path& out,
                   double& peak_mb) {
  int pipe_fd[2];
  if (::pipe(pipe_fd) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fd[0]);
    ensure_vips();
    vips_cache_set_max(0);
    double ms = -1;
    try {
      const auto start = std::chrono::steady_clock::now();
      // The background is decoded inside the call, as a task's cached background is.
      render_pack(
          input / "photo.png", brief_from_json(facts), out,
          [&](const Brief&) {
            return std::pair{load_image(input / "background.png"), model};
          },
          cutout, &facts);
      ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "render failed: %s\n", e.what());
    }
    if (::write(pipe_fd[1], &ms, sizeof ms) != sizeof ms) ms = -1;
    std::_Exit(ms < 0 ? 1 : 0);
  }
  ::close(pipe_fd[1]);
  double ms = -1;
  if (::read(pipe_fd[0], &ms, sizeof ms) != sizeof ms) ms = -1;
  ::close(pipe_fd[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  peak_mb = usage.ru_maxrss / 1024.0;
  return (WIFEXITED(status) && WEXITSTATUS(status) == 0) ? ms : -1;
}

}  // namespace

int main(int argc, char** argv) {
  tune_allocator_for_pictures();  // as the programs do
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s INPUT_DIR [RUNS]\n", argv[0]);
    return 2;
  }
  const fs::path input = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const Json brief = read_json(input / "brief.json");
  const std::string model = trim(read_file(input / "model.txt"));
  const fs::path out = fs::temp_directory_path() / ("pictora-bench-" + std::to_string(::getpid()));

  std::vector<double> wall, cutout_ms, model_ms, layout_ms, peak;
  for (int i = 0; i < runs; ++i) {
    fs::remove_all(out);
    double peak_mb = 0;
    const double ms = render_once(input, brief, model, out, peak_mb);
    if (ms < 0) return 1;
    wall.push_back(ms);
    peak.push_back(peak_mb);
    const Json manifest = read_json(out / "manifest.json");
    cutout_ms.push_back(manifest["timings"]["cutout_ms"].get<double>());
    model_ms.push_back(manifest["timings"]["model_ms"].get<double>());
    layout_ms.push_back(manifest["timings"]["layout_ms"].get<double>());
  }
  fs::remove_all(out);
  std::printf(
      "{\"input\": \"%s\", \"runs\": %d, \"median_wall_ms\": %.1f, \"median_cutout_ms\": %.1f, "
      "\"median_model_ms\": %.1f, \"median_layout_ms\": %.1f, \"max_peak_rss_mb\": %.1f}\n",
      input.filename().c_str(), runs, median(wall), median(cutout_ms), median(model_ms), median(layout_ms),
      *std::max_element(peak.begin(), peak.end()));
  return 0;
}
