// What the tests of the three tabs share: the window on a data folder of its own against
// pictora-devserver, a protection of the tests' own, and the form as a seller fills it.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDropEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>

#include "core/compliance/checker.h"
#include "core/utils/digest.h"
#include "core/utils/files.h"
#include "core/utils/zip.h"
#include "credentials/protection.h"
#include "desktop/app.h"
#include "desktop/live_screen.h"
#include "desktop/pack_view.h"
#include "desktop/photo_strip.h"
#include "desktop/picture_viewer.h"
#include "desktop/platform.h"
#include "desktop/preview.h"
#include "desktop/texts.h"
#include "engine/errors.h"
#include "fake_dialogs.h"
#include "support/window_reach.h"
#include "image/cutout.h"
#include "image/encode.h"
#include "image/model.h"
#include "support/devserver.h"
#include "support/heic.h"
#include "support/samples.h"
#include "support/temp_dir.h"

namespace pictora {

const std::string kCannotStart = texts::CANNOT_START;
const std::string kSavedRemembered = texts::SAVED_REMEMBERED;
const std::string kSavedSessionOnly = texts::SAVED_SESSION_ONLY;
const std::string kFixThese = std::string(texts::FIX_THESE) + "\n• ";
// The end of the cost question for photos of the tests' small sample: one warning naming them all.
inline std::string small_photo_warnings(std::initializer_list<const char*> photos) {
  std::string names;
  for (const char* photo : photos) names += (names.empty() ? "" : ", ") + std::string(photo);
  return "\nCheck before paying / 付费前请检查：\n• " + names +
         ": the photo is small: results may look soft (enlarged 5.4×) / 图片较小：成品放大 5.4 倍，可能不够清晰\n" +
         texts::IF_WARNED;
}
const std::string kBadPhotos = texts::BAD_PHOTOS;

// Stands in for the platform's protection: reversible, and never the plain text on disk.
class TestProtection : public Protection {
 public:
  SecureBytes protect(std::string_view plain) override {
    if (refuse) throw ProtectionError(PROTECTION_UNAVAILABLE);
    std::string blob = "PROTECTED:" + std::string(plain.rbegin(), plain.rend());
    return SecureBytes(std::string_view(blob));
  }
  SecureBytes unprotect(std::string_view blob) override {
    if (refuse) throw ProtectionError(PROTECTION_UNAVAILABLE);
    if (!blob.starts_with("PROTECTED:")) throw ProtectionError(PROTECTION_FAILED);
    blob.remove_prefix(10);
    const std::string plain(blob.rbegin(), blob.rend());
    return SecureBytes(std::string_view(plain));
  }
  bool refuse = false;
};

// Opaque photos are cut out with a small model of the tests' own, never one from the internet.
inline std::filesystem::path with_test_model(const std::filesystem::path& data) {
  const std::filesystem::path model = std::filesystem::path(PICTORA_FIXTURES) / "models" / "saliency.onnx";
  ensure_dir(data / "models");
  std::filesystem::copy_file(model, data / "models" / MODEL_FILE, std::filesystem::copy_options::skip_existing);
  ModelSource source;
  source.url = "http://127.0.0.1:9/u2netp.onnx";
  source.sha256 = sha256_file_hex(model);
  use_cutout_model(source);
  return data;
}

struct Window : test::Reach {
  Window(const std::filesystem::path& data, const test::DevServer* server, Protection& protection)
      : Reach(root), app(&root, with_test_model(data), dialogs, services(server, protection)) {
    root.show();
  }
  static Services services(const test::DevServer* server, Protection& protection) {
    Services s;
    if (server) {
      s.cloud.origin = s.gemini.origin = server->origin();
      s.cloud.ca_file = s.gemini.ca_file = server->ca_file();
    }
    s.poll = PollTiming{30, 0.05};
    s.protection = &protection;
    return s;
  }
  void click(const char* name) const { QTest::mouseClick(find<QPushButton>(name), Qt::LeftButton); }
  // One photo more in the batch, as it is: never checked or filtered on the way in.
  void add_photo(const std::filesystem::path& photo) const {
    std::vector<std::filesystem::path> all = photos();
    all.push_back(photo);
    generate()->set_photos(std::move(all));
  }

  QMainWindow root;
  test::FakeDialogs dialogs;
  App app;
};

inline std::vector<std::string> texts_on(QWidget* page) {
  std::vector<std::string> out;
  for (auto* l : page->findChildren<QLabel*>()) out.push_back(l->text().toStdString());
  // A button's caption as it reads: without the '&' that underlines its Alt key.
  for (auto* b : page->findChildren<QAbstractButton*>())
    out.push_back(b->text().replace("&&", "\x01").remove('&').replace("\x01", "&").toStdString());
  for (auto* g : page->findChildren<QGroupBox*>()) out.push_back(g->title().toStdString());
  return out;
}

inline bool contains(const std::vector<std::string>& all, const std::string& one) {
  return std::find(all.begin(), all.end(), one) != all.end();
}

// The server, a fresh folder per test, and the helpers every tab's tests use.
class TabsFixture {
 protected:
  // Enough credits for every cloud batch of a suite.
  void start_server() { server = std::make_unique<test::DevServer>(std::vector<std::string>{"--credits", "100"}); }
  void fresh_folder() {
    dir = std::make_unique<test::TempDir>();
    server->faults(Json::object());
  }

  // Generate as the seller presses it; in cloud mode the cost question follows the order's
  // credit check, which runs off the window thread.
  static void generate(Window& w) {
    const std::size_t before = w.dialogs.shown.size();
    w.click("generate");
    QTRY_VERIFY_WITH_TIMEOUT(w.dialogs.shown.size() > before, 20000);
  }

  static Brief test_brief() {
    return brief_from_json(Json::parse(R"({"sku": "TB-1", "title": "Travel bottle", "features": "Blue finish",
      "dimensions": "Height 24 cm", "scene": "", "platforms": ["amazon"], "style": "studio",
      "facts_confirmed": true, "rights_confirmed": true})"));
  }

  std::filesystem::path photo_file(const std::string& name) {
    const auto path = dir->path() / name;
    write_file(path, encode_png(test::self_test_sample()));
    return path;
  }

  // The form as a seller fills it, once the photos' tiles have been checked.
  static void fill_form(Window& w, const std::vector<std::filesystem::path>& photos) {
    w.generate()->set_photos(photos);
    QTRY_COMPARE_WITH_TIMEOUT(w.find<PhotoStrip>("photo_strip")->checking(), 0, 20000);
    w.type("order", "PT-TEST-0001");
    w.type("order_key", test::kToken);
    w.type("sku", " TB-1 ");
    w.type("title", QString::fromUtf8("Travel bottle 旅行水瓶"));
    w.type("features", "Blue finish");
    w.type("dimensions", "Height 24 cm");
    w.find<QAbstractButton>("facts")->click();
    w.find<QAbstractButton>("rights")->click();
  }

  std::unique_ptr<test::DevServer> server;
  std::unique_ptr<test::TempDir> dir;
  TestProtection protection;
};

}  // namespace pictora
