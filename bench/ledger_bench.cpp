// The ledger on the window thread: add() of a 20 MB photo (validation, hashing, insert), and
// recent() on ledgers of 500, 10,000 and 100,000 tasks with realistic data (~1.5 KB each).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "core/utils/digest.h"
#include "core/utils/files.h"
#include "engine/ledger.h"
#include "image/encode.h"
#include "support/ledger_access.h"

using namespace pictora;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
// Reads the clock before converting, so the conversion to fractional milliseconds is not part of
// the measured time.
double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Takes its own copy, so sorting leaves the caller's samples in run order. The list must not be
// empty. With the 5 and 9 samples used here, index size / 2 is the true middle: 2 and 4.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

Brief brief() {
  // In the raw string \n stays two characters, and the JSON parser turns it into the line break.
  return brief_from_json(Json::parse(
      R"({"sku": "VB-750-BLU", "title": "Insulated steel travel bottle 750 ml, leak-proof lid / 不锈钢保温旅行水瓶 750毫升",
    "features": "Double-wall vacuum insulation keeps drinks cold for 24 hours and hot for 12 hours. Powder-coated non-slip grip; BPA-free lid with a fold-away carry loop.\n双层真空保温：冷饮保持24小时，热饮保持12小时。防滑粉末涂层外壳，无双酚A杯盖，可放入车载杯架。",
    "dimensions": "Height 26.5 cm, diameter 7.4 cm, weight 380 g / 高26.5厘米，直径7.4厘米，重380克",
    "scene": "A bright kitchen counter in the morning, the bottle beside a lunch box, soft window light from the left, a green plant slightly out of focus behind it, a folded linen towel and a notebook with a pen on the right, calm neutral colours, nothing else in the frame. 清晨明亮的厨房台面，左侧柔和的窗光，背景中一盆略微虚化的绿植。",
    "platforms": ["amazon", "temu", "tiktok", "independent_store"], "style": "studio",
    "facts_confirmed": true, "rights_confirmed": true})"));
}

// Fills the ledger up to `count` rows with directly inserted tasks of realistic size.
void fill(const Ledger& ledger, int from, int count, const std::string& data) {
  // Direct inserts skip the photo validation and hashing that add() would repeat for every row.
  test::LedgerAccess::db(ledger, true, [&](SqliteDb& conn) {
    for (int i = from; i < count; ++i) {
      const std::string id = "LOCAL-" + random_hex(10);
      Statement s(conn.get(),
                  "INSERT INTO jobs (id, mode, data, status, note, output, created, updated) "
                  "VALUES (?, 'byok', ?, 'completed', ?, ?, ?, ?)");
      s.bind(1, id)
          .bind(2, data)
          .bind(3, "Finished in 8.4s. Gemini calls: 1 / 完成")
          .bind(4, "/home/seller/exports/" + id);
      // Times rise by one per row, and since `i` continues from `from`, a later call never repeats
      // an earlier call's times.
      s.bind(5, 1.7e9 + i).bind(6, 1.7e9 + i).step();
    }
  });
}

}  // namespace

int main() {
  const fs::path root = fs::temp_directory_path() / ("pictora-ledger-bench-" + random_hex(4));
  const Ledger ledger(root);

  // A photo of about 20 MB that still decodes: a noisy PNG compresses badly.
  Image noise(2600, 2000);
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < noise.pixels.size(); ++i) {
    // Unsigned arithmetic wraps at 2^32. The top byte is used because the low bits of such a
    // generator repeat quickly; the first step gives 87628868, so the first byte is 5.
    x = x * 1664525u + 1013904223u;
    noise.pixels[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(x >> 24);
  }
  std::string png = encode_png(noise);
  write_file(root / "photo.png", png);
  std::vector<double> add_ms;
  for (int i = 0; i < 5; ++i) {
    const auto t = Clock::now();
    // The brief is parsed inside the timed span, so its cost counts too. All five tasks stay in
    // the ledger.
    ledger.add(Mode::Byok, root / "photo.png", brief(), root / "exports");
    add_ms.push_back(ms_since(t));
  }
  std::printf("{\"operation\": \"add\", \"photo_mb\": %.1f, \"median_ms\": %.1f}\n", png.size() / 1048576.0,
              median(add_ms));

  JobData data;
  data.source = "/home/seller/photos/IMG_2041.jpg";
  data.brief = to_json(brief());
  data.order = "PT-ABCDEF-123456";
  data.model = DEFAULT_IMAGE_MODEL;
  data.request_key = random_hex(16);
  data.source_hash = sha256_hex("x");
  const std::string text = data.to_text();
  // The five tasks added above count towards the first target, so fill() inserts 495 to reach 500.
  int rows = 5;
  // Targets must ascend, because fill() only adds rows.
  for (const int target : {500, 10'000, 100'000}) {
    fill(ledger, rows, target, text);
    rows = target;
    std::vector<double> ms;
    for (int i = 0; i < 9; ++i) {
      const auto t = Clock::now();
      // `listed` outlives the clock reading below, so freeing it is not timed.
      const auto listed = ledger.recent();
      ms.push_back(ms_since(t));
      // A listing of any other length would make the timings incomparable, so the run fails.
      if (listed.size() != 500u) return 1;
    }
    std::printf("{\"operation\": \"recent\", \"tasks\": %d, \"data_bytes\": %zu, \"median_ms\": %.1f}\n", target,
                text.size(), median(ms));
  }
  fs::remove_all(root);
  return 0;
}
