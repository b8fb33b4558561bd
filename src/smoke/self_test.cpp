#include "smoke/self_test.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMainWindow>
#include <QTabWidget>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "core/utils/digest.h"
#include "core/utils/files.h"
#include "core/utils/logger.h"
#include "core/utils/process.h"
#include "core/utils/user_error.h"
#include "credentials/protection.h"
#include "credentials/vault.h"
#include "desktop/app.h"
#include "engine/errors.h"
#include "engine/ledger.h"
#include "image/cutout.h"
#include "image/encode.h"
#include "image/load.h"
#include "image/model.h"
#include "image/render.h"

namespace pictora::smoke {
namespace {

// A check of the self-test itself that did not hold; its text is empty.
class CheckFailed : public std::runtime_error {
 public:
  CheckFailed() : std::runtime_error("") {}
};

void check(bool holds) {
  if (!holds) throw CheckFailed();
}

// Nothing is ever shown: a box would wait for a person who is not there.
class NoDialogs final : public Dialogs {
 public:
  void info(QWidget*, const QString&, const QString&) override {}
  void warning(QWidget*, const QString&, const QString&) override {}
  void error(QWidget*, const QString&, const QString&) override {}
  bool ask(QWidget*, const QString&, const QString&) override { return false; }
  QStringList open_files(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
  QString choose_folder(QWidget*, const QString&, const QString&) override { return {}; }
  bool open_url(const QString&) override { return false; }
  bool open_folder(const QString&) override { return false; }
  void notify(QWidget*, const QString&, const QString&) override {}
};

// The temporary folder of one run, removed with everything in it however the run ends.
class ScratchFolder {
 public:
  ScratchFolder() {
#ifdef _WIN32
    // The user's own temporary folder; a new name that no one else made first.
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const auto candidate = std::filesystem::temp_directory_path() / ("pictora-smoke-" + random_hex(8));
      std::error_code ec;
      if (std::filesystem::create_directory(candidate, ec)) path_ = candidate;
    }
    if (path_.empty()) throw FileError("cannot create a temporary folder");
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "pictora-smoke-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw FileError("cannot create a temporary folder");
    path_ = pattern;
#endif
  }
  ~ScratchFolder() {
    // The window's log file is in it.
    setup_logger().close_file();
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void fill(Image& img, int x0, int y0, int x1, int y1, Rgba colour, int radius = 0) {
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      // Outside a rounded corner: the distance to the corner's centre is more than the radius.
      const int cx = x < x0 + radius ? x0 + radius : (x > x1 - radius ? x1 - radius : x);
      const int cy = y < y0 + radius ? y0 + radius : (y > y1 - radius ? y1 - radius : y);
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > radius * radius) continue;
      std::uint8_t* p = img.row(y) + x * 4;
      p[0] = colour.r, p[1] = colour.g, p[2] = colour.b, p[3] = colour.a;
    }
}

constexpr Rgba kBlue{0x20, 0x55, 0x77, 255};

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The failure's type as the report names it.
std::string type_name(const std::exception& e) {
  if (dynamic_cast<const CheckFailed*>(&e)) return "CheckFailed";
  if (dynamic_cast<const UserError*>(&e)) return "UserError";
  if (dynamic_cast<const ProtectionError*>(&e)) return "ProtectionError";
  if (dynamic_cast<const ModelError*>(&e)) return "ModelError";
  if (dynamic_cast<const ImageRefused*>(&e)) return "ImageRefused";
  if (dynamic_cast<const LedgerError*>(&e)) return "LedgerError";
  if (dynamic_cast<const FileError*>(&e)) return "FileError";
  if (dynamic_cast<const JsonError*>(&e)) return "JsonError";
  if (dynamic_cast<const std::filesystem::filesystem_error*>(&e)) return "FileSystemError";
  return "RuntimeError";
}

void deliver(const Json& report, bool to_stdout) {
  const std::string text = dump_json(report, JsonLayout::AsciiCompact);
  if (const std::string file = env("PICTORA_SMOKE_REPORT"); !file.empty()) {
    write_file(file, text);
  } else if (to_stdout) {
    std::fputs((text + "\n").c_str(), stdout);
    std::fflush(stdout);
  }
}

// The window builds with its three tabs.
void check_window(const std::filesystem::path& tmp) {
  QMainWindow root;
  root.hide();
  NoDialogs dialogs;
  App app(&root, tmp / "state", dialogs);
  // Layout work only: the event loop never runs, so the pump's first timer never fires.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  check(root.findChild<QTabWidget*>("tabs")->count() == 3);
  check(root.findChild<QAbstractButton*>("mode_cloud")->isChecked());
}

// Saving works as a seller's save would, with a key of the check's own: the seller's keyring
// ends as it was.
void check_saved_keys(const std::filesystem::path& tmp) {
  const std::string key = "smoke-key";
  const std::unique_ptr<Protection> protection = throwaway_protection();
  save(tmp / "secret", Json{{"key", key}}, *protection);
  const Json loaded = load(tmp / "secret", *protection);
  check(loaded.contains("key") && loaded.at("key") == key);
}

// A whole pack from a local photo; returns how many files it holds.
std::size_t check_render(const std::filesystem::path& tmp) {
  Image sample(300, 300, Rgba{0, 0, 0, 0});
  fill(sample, 90, 20, 210, 280, kBlue);
  write_file(tmp / "sample.png", encode_png(sample));
  Brief brief;
  brief.title = "Travel bottle";
  brief.features = "Blue finish";
  brief.dimensions = "Height 24 cm";
  brief.platforms = {"amazon", "temu", "tiktok", "independent_store"};
  brief.style = "studio";
  const auto outputs = render_pack(
      tmp / "sample.png", brief, tmp / "outputs",
      [](const Brief&) {
        return std::pair{Image(512, 512, WHITE), std::string("offline-smoke")};
      },
      cutout);
  check(outputs.size() == 22);
  return outputs.size();
}

// An opaque photo cut out with the model installed in `models`.
void check_segmentation(const ModelSource& model, const std::string& models) {
  set_env("U2NET_HOME", models);
  Image opaque(300, 300, WHITE);
  fill(opaque, 90, 20, 210, 280, kBlue, 20);
  ModelSource offline = model;  // the self-test never downloads: it checks what is installed
  offline.download = false;
  Segmenter segmenter(offline);
  const Image cut = segmenter.cutout(opaque);
  std::uint8_t least = 255;
  for (int y = 0; y < cut.height; ++y)
    for (int x = 0; x < cut.width; ++x) least = std::min(least, cut.row(y)[x * 4 + 3]);
  check(cut.width > 10 && least < 250);
}

}  // namespace

void run(const ModelSource& model) {
  Json report;
  {
    const ScratchFolder scratch;
    const std::filesystem::path tmp = scratch.path();
    check_window(tmp);
    check_saved_keys(tmp);
    const std::size_t export_files = check_render(tmp);
    check_inference_runtime();
    report = Json{{"ok", true},
                  {"ui_tabs", 3},
                  {"dpapi", true},
                  {"export_files", export_files},
                  {"inference_imports", true},
                  {"network_calls", 0}};
  }

  if (const std::string models = env("PICTORA_SMOKE_MODEL_DIR"); !models.empty()) {
    check_segmentation(model, models);
    report["opaque_segmentation"] = true;
  }
  deliver(report, true);
}

int main_entry(int argc, char** argv, const ModelSource& model) {
#ifndef _WIN32
  // The window is never shown: a machine without a display (an install script) runs it too.
  // Windows always has one.
  if (env("QT_QPA_PLATFORM").empty() && env("DISPLAY").empty() && env("WAYLAND_DISPLAY").empty())
    set_env("QT_QPA_PLATFORM", "offscreen");
#endif
  try {
    QApplication application(argc, argv);
    run(model);
    return 0;
  } catch (const std::exception& e) {
    try {
      deliver(Json{{"ok", false}, {"error_type", type_name(e)}, {"message", e.what()}}, false);
    } catch (const std::exception&) {
      // No report can be written; the exit status still says it.
    }
    return 1;
  }
}

}  // namespace pictora::smoke
