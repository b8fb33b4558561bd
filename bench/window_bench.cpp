// The window as a seller meets it, offscreen against pictora-devserver: N own-key photos of
// 12 megapixels are added to the Generate tab, Generate is pressed and the cost question
// answered. Prints the batch's wall time (Generate to its end), the longest time the window
// thread went without handling its timer (during the checks before the cost question, and over
// the whole batch), the peak resident memory and the resident memory 10 s after the batch.
//
//   pictora-bench-window MODEL.onnx [PHOTOS]
#include <malloc.h>
#include <sys/prctl.h>
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "core/utils/digest.h"
#include "core/utils/files.h"
#include "core/utils/memory.h"
#include "desktop/app.h"
#include "support/window_reach.h"
#include "desktop/fake_dialogs.h"
#include "desktop/photo_strip.h"
#include "image/cutout.h"
#include "image/encode.h"
#include "support/devserver.h"
#include "support/temp_dir.h"

using namespace pictora;

namespace {

// A light backdrop with a textured product in the middle, fully opaque, like a phone photo of
// a product on a table; `seed` makes every photo's bytes its own.
std::string twelve_megapixel_jpeg(unsigned seed) {
  Image img(4000, 3000);
  std::minstd_rand noise(seed);
  for (int y = 0; y < img.height; ++y) {
    std::uint8_t* row = img.row(y);
    for (int x = 0; x < img.width; ++x) {
      const bool product = std::abs(x - 2000) < 700 && std::abs(y - 1500) < 1000;
      const int grain = static_cast<int>(noise() % 12);
      std::uint8_t* p = row + static_cast<std::size_t>(x) * 4;
      p[0] = static_cast<std::uint8_t>(product ? 40 + grain + (y / 40) % 30 : 228 - grain);
      p[1] = static_cast<std::uint8_t>(product ? 90 + grain : 230 - grain);
      p[2] = static_cast<std::uint8_t>(product ? 140 + (x / 50) % 40 : 232 - grain);
      p[3] = 255;
    }
  }
  return encode_jpeg(img);
}

double status_mb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field)) return std::atof(line.c_str() + std::strlen(field)) / 1024.0;
  return -1;
}

void tell_heap(const char* when) {
  const struct mallinfo2 heap = mallinfo2();
  std::fprintf(stderr, "heap %s: %.1f MB in use, %.1f MB free, %.1f MB mapped blocks\n", when,
               heap.uordblks / 1048576.0, heap.fordblks / 1048576.0, heap.hblkhd / 1048576.0);
}

// Waits, handling the window's events, until `done` or `seconds` have passed.
template <typename Done>
bool wait_for(Done done, double seconds) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > seconds * 1000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QTest::qWait(5);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  tune_allocator_for_pictures();  // as the window does
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s MODEL.onnx [PHOTOS]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path model = argv[1];
  const int photos = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 10) : 3;
  QApplication qt(argc, argv);
  // PICTORA_BENCH_TELL=1: each long gap with the status line that followed it, and the heap.
  const bool tell = std::getenv("PICTORA_BENCH_TELL") != nullptr;

  test::TempDir dir;
  test::DevServer server;
  const std::filesystem::path data = dir.path() / "data";
  ensure_dir(data / "models");
  std::filesystem::copy_file(model, data / "models" / MODEL_FILE);
  ModelSource source;
  source.sha256 = sha256_file_hex(model);
  use_cutout_model(source);
  std::vector<std::filesystem::path> files;
  for (int i = 0; i < photos; ++i) {
    files.push_back(dir.path() / ("photo-" + std::to_string(i) + ".jpg"));
    write_file(files.back(), twelve_megapixel_jpeg(static_cast<unsigned>(i) + 1));
  }

  QMainWindow root;
  test::FakeDialogs dialogs;
  Services services;
  services.cloud.origin = services.gemini.origin = server.origin();
  services.cloud.ca_file = services.gemini.ca_file = server.ca_file();
  App app(&root, data, dialogs, services);
  const test::Reach reach(root);
  root.show();
  wait_for([] { return false; }, 1);
  const double at_start = status_mb("VmRSS:");
  if (tell) tell_heap("at start");

  // The longest gap between two firings of a 10 ms timer: how long the window could not answer.
  QElapsedTimer since_tick;
  qint64 longest = 0;
  QTimer ticker;
  ticker.setInterval(10);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const qint64 gap = since_tick.restart();
    if (tell) {
      static double most = 0;
      const double now = status_mb("VmRSS:");
      if (now > most + 5) {
        most = now;
        std::fprintf(stderr, "resident %.0f MB: %s | %s\n", now, app.status_text().c_str(),
                     root.findChild<QLabel*>("progress_count")->text().toStdString().c_str());
      }
    }
    if (tell && gap > 40)
      std::fprintf(stderr, "blocked %lld ms: %s\n", static_cast<long long>(gap), app.status_text().c_str());
    longest = std::max(longest, gap);
  });

  root.findChild<QAbstractButton*>("mode_byok")->click();
  const auto type = [&](const char* name, const QString& text) { reach.type(name, text); };
  type("gemini_key", test::kGeminiKey);
  type("sku", "TB-1");
  type("title", "Insulated travel bottle");
  type("features", "Keeps drinks cold for 24 hours, leak-proof lid");
  type("dimensions", "Height 24 cm, 500 ml");
  root.findChild<QAbstractButton*>("facts")->click();
  root.findChild<QAbstractButton*>("rights")->click();
  reach.generate()->add_photos(files);
  if (!wait_for([&] { return reach.find<PhotoStrip>("photo_strip")->checking() == 0; }, 300)) return 1;
  wait_for([] { return false; }, 1);  // the seller reads the warnings
  const double peak_adding = status_mb("VmHWM:");
  const double before_generate = status_mb("VmRSS:");
  if (tell) tell_heap("before Generate");
  // Holding a key made the window's process non-dumpable, which leaves its /proc files to root;
  // the measurement needs one of them back.
  ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak from here on is the batch's own

  dialogs.answers = {true};
  const std::size_t shown = dialogs.shown.size();
  QElapsedTimer batch;
  batch.start();
  since_tick.start();
  ticker.start();
  QTest::mouseClick(root.findChild<QPushButton*>("generate"), Qt::LeftButton);
  if (!wait_for([&] { return dialogs.shown.size() > shown; }, 300)) return 1;
  wait_for([] { return false; }, 0.05);  // the timer's first firing after the question
  const qint64 checks_block = longest;
  if (dialogs.shown.back().kind != "ask") {
    std::fprintf(stderr, "Generate refused: %s\n", dialogs.shown.back().text.c_str());
    return 1;
  }
  if (!wait_for([&] { return !app.busy(); }, 900)) return 1;
  const double wall_s = batch.elapsed() / 1000.0;
  ticker.stop();
  const std::vector<JobListing> tasks = app.ledger().recent();
  const auto completed =
      std::count_if(tasks.begin(), tasks.end(), [](const JobListing& t) { return t.status == Status::Completed; });
  const double peak = status_mb("VmHWM:");
  wait_for([] { return false; }, 10);
  const double after = status_mb("VmRSS:");
  if (tell) tell_heap("after the batch");
  std::printf(
      "{\"bench\": \"window\", \"photos\": %d, \"completed\": %d, \"batch_wall_s\": %.2f, "
      "\"longest_block_checks_ms\": %lld, \"longest_block_batch_ms\": %lld, \"rss_start_mb\": %.0f, "
      "\"peak_adding_photos_mb\": %.0f, \"rss_before_generate_mb\": %.0f, "
      "\"peak_batch_mb\": %.0f, \"rss_10s_after_mb\": %.0f}\n",
      photos, static_cast<int>(completed), wall_s, static_cast<long long>(checks_block),
      static_cast<long long>(longest), at_start, peak_adding, before_generate, peak, after);
  return completed == photos ? 0 : 1;
}
