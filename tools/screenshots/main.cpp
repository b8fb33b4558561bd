// pictora-screenshots: shows the workbench window on the running display, with a throwaway
// data folder, and saves a PNG of each tab at the normal and at the smallest window size, as
// the X server draws them. Used by scripts/screenshots and scripts/run on headless machines.
#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <functional>
#include <stdexcept>

#include <QElapsedTimer>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>

#include <deque>

#include "core/utils/files.h"
#include "desktop/app.h"
#include "desktop/live_screen.h"
#include "desktop/pack_view.h"
#include "desktop/photo_strip.h"
#include "desktop/picture_viewer.h"
#include "desktop/texts.h"
#include "engine/errors.h"
#include "image/cutout.h"
#include "image/encode.h"
#include "image/render.h"
#include "support/window_reach.h"

namespace {

// The Generate tab's text entries, in the brief's order.
constexpr const char* kFields[] = {"sku", "title", "features", "dimensions", "scene"};

// Lets the window manager and the X server catch up before a picture is taken.
void settle() {
  // The wait is fixed and checks for nothing: 20 passes of 25 ms make each call take at least half
  // a second. Events are handled on every pass, so repaints asked for by an earlier pass still get
  // done.
  for (int i = 0; i < 20; ++i) {
    QApplication::processEvents();
    QThread::msleep(25);
  }
}

// A product photo on transparency: a blue bottle with a cap and a label.
pictora::Image bottle_photo() {
  pictora::Image img(600, 800, pictora::Rgba{0, 0, 0, 0});
  // Fills a half-open box: x1 and y1 are not painted. There is no clipping, so the coordinates
  // must lie inside the 600 by 800 picture.
  const auto fill = [&](int x0, int y0, int x1, int y1, pictora::Rgba c) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        // A pixel takes four bytes in the order r, g, b, a; x = 200 starts 800 bytes into its row.
        std::uint8_t* p = img.row(y) + x * 4;
        p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
      }
  };
  // The order matters, since later boxes overwrite earlier ones: the label has to come after the
  // body it lies on. The cap ends at y = 180, just where the body starts, so the product is one
  // connected shape.
  fill(200, 180, 400, 720, {32, 85, 119, 255});
  fill(240, 100, 360, 180, {40, 40, 48, 255});
  fill(200, 380, 400, 500, {236, 240, 244, 255});
  return img;
}

// Tasks as a seller's ledger holds them after a day's work: one finished with its pack, one
// paused while the cloud job runs, one that needs attention, one waiting.
void add_history(pictora::App& app, const std::filesystem::path& data) {
  using namespace pictora;
  const std::filesystem::path photo = data / "bottle.png";
  write_file(photo, encode_png(bottle_photo()));
  Brief brief =
      brief_from_json(Json::parse(R"({"sku": "TB-500-BLU", "title": "Insulated travel bottle 500 ml / 保温旅行水杯",
    "features": "Keeps drinks cold 24 h; BPA-free", "dimensions": "Height 24 cm, diameter 7 cm", "scene": "",
    "platforms": ["amazon", "temu", "tiktok", "independent_store"], "style": "studio", "facts_confirmed": true,
    "rights_confirmed": true})"));
  const std::string exports = (data / "exports").string();
  const std::string waiting = app.ledger().add(Mode::Byok, photo, brief, exports);
  app.ledger().update(waiting, {.status = Status::Ready});
  brief.title = "Travel bottle, red / 旅行水杯 红色";
  const std::string failed = app.ledger().add(Mode::Byok, photo, brief, exports);
  app.ledger().update(failed, {.note = PUBLIC_ERROR_TEXT, .status = Status::Attention});
  brief.title = "Travel bottle, green / 旅行水杯 绿色";
  const std::string paused = app.ledger().add(Mode::Cloud, photo, brief, exports, "PT-DEMO-000123");
  app.ledger().update(
      paused, {.note = "Resume polling; cloud jobs keep running / 可继续查询，云端任务未取消。", .status = Status::Paused});
  // Two finished packs: one in English, one in Chinese (the newest, first in the list).
  brief.title = "Insulated travel bottle 500 ml / 保温旅行水杯";
  for (const bool zh : {false, true}) {
    if (zh) {
      brief.title = "保温旅行水杯 500 毫升，防漏杯盖";
      brief.features = "冷饮保冷 24 小时；不含双酚A";
      brief.dimensions = "高 24 厘米，直径 7 厘米";
    }
    const std::string done = app.ledger().add(Mode::Byok, photo, brief, exports);
    const Job job = app.ledger().get(done);
    const Image backdrop(1024, 1024, Rgba{226, 232, 238, 255});
    render_pack(
        photo, brief, job.output,
        [&](const Brief&) {
          return std::pair{backdrop, std::string("offline-screenshot")};
        },
        [](const Image& p) { return crop_to_product(p); });
    JobData d = job.data;
    d.call_attempts = 1;
    app.ledger().update(done, {.data = d,
                             .note = "8.4s; provider attempts=1; check provider bill and review the pictures / "
                                     "请核对供应商账单并人工复核图片。",
                             .status = Status::Completed});
  }
}

// Shows every box the window would show, as the real dialogs draw it, takes its picture under
// the name given next, and answers it: Cancel for questions, unless told otherwise.
class ShootingDialogs : public pictora::Dialogs {
 public:
  // Two folders with like names: folder_ is where the pictures go, while the public folder is what
  // choose_folder() returns.
  explicit ShootingDialogs(QString folder) : folder_(std::move(folder)) {}

  void info(QWidget* p, const QString& t, const QString& x) override { shoot("info", p, t, x); }
  void warning(QWidget* p, const QString& t, const QString& x) override { shoot("warning", p, t, x); }
  void error(QWidget* p, const QString& t, const QString& x) override { shoot("error", p, t, x); }
  // Answers are used up from the front. With {true, false} queued, the first question gets true,
  // the second false, and any later one false again because the queue is empty.
  bool ask(QWidget* p, const QString& t, const QString& x) override {
    shoot("ask", p, t, x);
    if (answers.empty()) return false;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  // An empty list is what a file dialog gives when the user cancels it.
  QStringList open_files(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
  QString choose_folder(QWidget*, const QString&, const QString&) override { return folder; }
  bool open_url(const QString&) override { return opener; }
  bool open_folder(const QString&) override { return opener; }
  void notify(QWidget*, const QString&, const QString&) override {}

  QString next = "box";      // the name of the next box's picture
  int shown = 0;             // boxes shown so far
  std::deque<bool> answers;  // for questions, in order
  QString folder;            // what the folder dialog returns
  bool opener = true;        // whether the system has a program that opens things

 private:
  void shoot(const char* kind, QWidget* parent, const QString& title, const QString& text) {
    ++shown;
    const std::unique_ptr<QMessageBox> box = pictora::message_box(kind, parent, title, text);
    box->setWindowModality(Qt::NonModal);
    box->show();
    settle();
    const QString file = QString("%1/box-%2.png").arg(folder_, next);
    if (!box->screen()->grabWindow(box->winId()).save(file))
      throw std::runtime_error("cannot save " + file.toStdString());
    std::printf("%s\n", file.toLocal8Bit().constData());
    box->close();
  }

  QString folder_;
};

// Declared ahead because main calls it and its body comes after main. Both unnamed namespace
// blocks are the same namespace within this source, so this is one function.
void boxes_and_statuses(pictora::App& app, QMainWindow& root, ShootingDialogs& dialogs,
                        const std::filesystem::path& data, const QString& out,
                        const std::function<void(const QString&)>& shoot);

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: pictora-screenshots OUTPUT_FOLDER\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(out);
  QTemporaryDir data;
  QMainWindow root;
  ShootingDialogs dialogs(out);
  // Nothing here goes online: the order service is a closed port on this machine.
  pictora::Services offline;
  offline.cloud.origin = offline.gemini.origin = "https://127.0.0.1:9";
  try {
    pictora::App app(&root, std::filesystem::path(data.path().toStdString()), dialogs, offline);
    const pictora::test::Reach reach(root);
    root.move(0, 0);
    root.show();
    const struct {
      int w, h;
      const char* name;
    } sizes[] = {{1060, 820, "1060x820"}, {820, 680, "820x680"}};
    // What a seller types, in English and in Chinese.
    const struct {
      const char* name;
      const char* facts[5];
    } sellers[] = {
        {"en",
         {"TB-500-BLU", "Insulated travel bottle 500 ml, leak-proof lid", "Keeps drinks cold 24 h; BPA-free",
          "Height 24 cm, diameter 7 cm", "on a wooden desk by a window"}},
        {"zh",
         {"TB-500-红", "保温旅行水杯 500 毫升，防漏杯盖", "冷饮保冷 24 小时；不含双酚A", "高 24 厘米，直径 7 厘米",
          "清晨窗边的木质书桌"}},
    };
    const std::function<void(const QString&)> shoot = [&](const QString& file) {
      settle();
      if (!root.screen()->grabWindow(root.winId()).save(file))
        throw std::runtime_error("cannot save " + file.toStdString());
      std::printf("%s\n", file.toLocal8Bit().constData());
    };
    for (const auto& size : sizes) {
      root.resize(size.w, size.h);
      for (int tab = 0; tab < reach.tabs()->count(); ++tab) {
        reach.tabs()->setCurrentIndex(tab);
        shoot(QString("%1/%2-tab%3.png").arg(out, size.name).arg(tab + 1));
      }
    }
    add_history(app, std::filesystem::path(data.path().toStdString()));
    QElapsedTimer clock;
    clock.start();
    app.refresh();
    std::printf("refresh of %zu tasks: %lld ms\n", reach.tasks()->tasks().size(), static_cast<long long>(clock.elapsed()));
    reach.tabs()->setCurrentIndex(2);
    // Each finished pack in the list, then one of its pictures at full size in the window.
    for (const auto& [row, lang] : {std::pair{1, "en"}, std::pair{0, "zh"}}) {
      reach.tree()->setCurrentItem(reach.tree()->topLevelItem(row));
      clock.restart();
      while (reach.find<pictora::PackView>("pack_view")->pictures().empty() && clock.elapsed() < 5000) QApplication::processEvents();
      std::printf("thumbnails of a finished pack: %lld ms\n", static_cast<long long>(clock.elapsed()));
      reach.find<pictora::PackView>("pack_view")->pages()->setCurrentIndex(1);
      for (const auto& size : sizes) {
        root.resize(size.w, size.h);
        shoot(QString("%1/%2-tab3-tasks-%3.png").arg(out, size.name, lang));
      }
      reach.find<pictora::PackView>("pack_view")->tiles(1).at(2)->click();  // the first platform's features picture
      for (const bool actual : {false, true}) {
        reach.find<pictora::PictureViewer>("picture_viewer")->set_actual_size(actual);
        for (const auto& size : sizes) {
          root.resize(size.w, size.h);
          clock.restart();
          while (reach.find<pictora::PictureViewer>("picture_viewer")->picture().isNull() && clock.elapsed() < 5000) QApplication::processEvents();
          shoot(QString("%1/%2-viewer%3-%4.png").arg(out, size.name, actual ? "-actual-size" : "", lang));
        }
      }
      reach.find<pictora::PictureViewer>("picture_viewer")->set_actual_size(false);
      reach.find<pictora::PictureViewer>("picture_viewer")->hide();
    }

    reach.type("order", QString::fromStdString("PT-DEMO-000123"));
    reach.type("order_key", QString::fromStdString("order-key-demo"));
    reach.type("gemini_key", QString::fromStdString("gemini-key-demo"));
    reach.tick("remember", true);
    // Two photos of the bottle and a scan too large to use, as dropped on the tab.
    const std::filesystem::path shots = std::filesystem::path(data.path().toStdString()) / "shots";
    std::filesystem::create_directories(shots);
    pictora::write_file(shots / "bottle-front.png", pictora::encode_png(bottle_photo()));
    pictora::write_file(shots / "bottle-side.png", pictora::encode_png(bottle_photo()));
    pictora::write_file(shots / "scan-25mp.png",
                        pictora::encode_png(pictora::Image(5000, 5000, pictora::Rgba{230, 230, 230, 255})));
    // Dropped while the Generate tab shows, as a seller drops them.
    reach.tabs()->setCurrentIndex(1);
    reach.generate()->add_photos({shots / "bottle-front.png", shots / "bottle-side.png", shots / "scan-25mp.png"});
    clock.restart();
    while (reach.find<pictora::PhotoStrip>("photo_strip")->checking() && clock.elapsed() < 20000) QApplication::processEvents();
    reach.tick("facts", true);
    reach.tick("rights", true);
    for (const auto& seller : sellers) {
      for (std::size_t i = 0; i < std::size(kFields); ++i) reach.type(kFields[i], QString::fromUtf8(seller.facts[i]));
      for (const auto& size : sizes) {
        root.resize(size.w, size.h);
        for (int tab = 0; tab < 2; ++tab) {
          reach.tabs()->setCurrentIndex(tab);
          shoot(QString("%1/%2-tab%3-filled-%4.png").arg(out, size.name).arg(tab + 1).arg(seller.name));
        }
      }
    }

    boxes_and_statuses(app, root, dialogs, std::filesystem::path(data.path().toStdString()), out, shoot);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pictora-screenshots: %s\n", e.what());
    return 1;
  }
  return 0;
}

namespace {

// The boxes that tell the seller what is wrong, where, and what to do, and the status line
// after work has ended, in both languages of the form and at both window sizes.
void boxes_and_statuses(pictora::App& app, QMainWindow& root, ShootingDialogs& dialogs,
                        const std::filesystem::path& data, const QString& out,
                        const std::function<void(const QString&)>& shoot) {
  using namespace pictora;
  const test::Reach reach(root);
  const std::filesystem::path photos = data / "photos";
  std::filesystem::create_directories(photos);
  write_file(photos / "bottle-front.png", encode_png(bottle_photo()));
  write_file(photos / "notes.jpg", "not a picture");
  write_file(photos / "empty.png", "");
  write_file(photos / "scan-25mp.png", encode_png(Image(5000, 5000, Rgba{230, 230, 230, 255})));
  // Generate, then the box it leads to: the batch's checks end off the window thread first.
  const auto generate = [&] {
    const int before = dialogs.shown;
    root.findChild<QPushButton*>("generate")->click();
    QElapsedTimer waited;
    waited.start();
    while (dialogs.shown == before && waited.elapsed() < 20000) QApplication::processEvents();
  };
  const char* langs[] = {"en", "zh"};
  for (const char* lang : langs) {
    const bool zh = std::string(lang) == "zh";
    reach.tabs()->setCurrentIndex(1);
    reach.choose_mode("byok");
    reach.type("gemini_key", QString::fromStdString("gemini-key-demo"));
    reach.type("output", QString::fromStdString((data / "exports").string()));
    reach.generate()->set_photos({photos / "bottle-front.png"});
    reach.tick("facts", true);
    reach.tick("rights", false);
    reach.type(kFields[1], QString::fromStdString(""));
    reach.type(kFields[2], QString::fromStdString(std::string(zh ? 120 : 320, zh ? 'x' : 'f')));
    if (zh) reach.type(kFields[2], QString::fromStdString(std::string(310, 'a')));
    dialogs.next = QString("form-problems-%1").arg(lang);
    generate();
    reach.tick("rights", true);
    reach.type(kFields[1], QString::fromStdString(zh ? "保温杯 FDA approved，治愈失眠" : "FDA approved bottle that cures insomnia"));
    reach.type(kFields[2], QString::fromStdString(zh ? "环保 eco-friendly 不锈钢" : "Eco-friendly steel, keeps drinks cold 24 h"));
    dialogs.next = QString("blocked-%1").arg(lang);
    generate();
    reach.type(kFields[1], QString::fromStdString(zh ? "保温旅行水杯 500 毫升" : "Insulated travel bottle 500 ml"));
    reach.type(kFields[2], QString::fromStdString(zh ? "冷饮保冷 24 小时" : "Keeps drinks cold 24 h"));
    reach.generate()->set_photos({photos / "bottle-front.png", photos / "notes.jpg", photos / "scan-25mp.png", photos / "empty.png"});
    dialogs.next = QString("photos-%1").arg(lang);
    generate();
    reach.generate()->set_photos({photos / "bottle-front.png"});
    reach.type("output", QString::fromStdString((photos / "notes.jpg" / "packs").string()));
    dialogs.next = QString("output-folder-%1").arg(lang);
    generate();
    reach.type("output", QString::fromStdString((data / "exports").string()));
    reach.type(kFields[3], QString::fromStdString(""));
    dialogs.next = QString("cost-byok-%1").arg(lang);
    generate();
  }

  // A task whose folder was lost, and a local task with its scene saved.
  const Brief brief =
      brief_from_json(Json::parse(R"({"sku": "TB-1", "title": "Travel bottle / 旅行水杯", "features": "",
    "dimensions": "", "scene": "", "platforms": ["amazon"], "style": "studio", "facts_confirmed": true,
    "rights_confirmed": true})"));
  const std::string lost =
      app.ledger().add(Mode::Cloud, photos / "bottle-front.png", brief, (photos / "lost").string(), "PT-DEMO-000123");
  JobData d = app.ledger().get(lost).data;
  d.remote_id = "IMG-0123456789abcdef01234567";
  app.ledger().update(lost, {.data = d, .status = Status::Attention});
  write_file(photos / "lost", "a file where the folder was");
  const std::string saved = app.ledger().add(Mode::Byok, photos / "bottle-front.png", brief, (data / "exports").string());
  std::filesystem::create_directories(app.ledger().get(saved).output);
  write_file(std::filesystem::path(app.ledger().get(saved).output) / "cached-background.png",
             encode_png(Image(8, 8, Rgba{200, 210, 220, 255})));
  d = app.ledger().get(saved).data;
  d.call_attempts = 1;
  app.ledger().update(saved, {.data = d, .status = Status::Attention});
  reach.type("order", QString::fromStdString("PT-DEMO-000123"));
  app.refresh();
  reach.tabs()->setCurrentIndex(2);
  const auto select = [&](const std::string& id) {
    for (int i = 0; i < reach.tree()->topLevelItemCount(); ++i)
      if (reach.tree()->topLevelItem(i)->data(0, Qt::UserRole).toString().toStdString() == id)
        reach.tree()->setCurrentItem(reach.tree()->topLevelItem(i));
  };
  select(lost);
  dialogs.next = "resume-other-folder";
  root.findChild<QPushButton*>("resume")->click();
  select(saved);
  dialogs.next = "resume-byok-saved-scene";
  root.findChild<QPushButton*>("resume")->click();
  dialogs.opener = false;
  dialogs.next = "no-opener";
  root.findChild<QPushButton*>("buy_credits")->click();
  dialogs.opener = true;

  // Blocked words marked as the seller types, in both languages, at both sizes.
  reach.tabs()->setCurrentIndex(1);
  for (const char* lang : langs) {
    const bool zh = std::string(lang) == "zh";
    const int before = reach.find<pictora::LiveScreen>("live_screen")->finished();
    reach.type(kFields[1], QString::fromStdString(zh ? "保温杯 治愈失眠" : "FDA approved travel bottle"));
    QElapsedTimer waited;
    waited.start();
    while (reach.find<pictora::LiveScreen>("live_screen")->finished() == before && waited.elapsed() < 5000) QApplication::processEvents();
    for (const auto& size : {std::pair{1060, 820}, std::pair{820, 680}}) {
      root.resize(size.first, size.second);
      shoot(QString("%1/%2x%3-screen-as-you-type-%4.png").arg(out).arg(size.first).arg(size.second).arg(lang));
    }
  }
  reach.type(kFields[1], QString::fromStdString("Insulated travel bottle 500 ml"));

  // The status line after work has ended, with its way to the Tasks tab.
  const char* statuses[][2] = {
      {"3 done, 1 needs attention; see Tasks / 3 个完成，1 个需要处理，请查看任务页。", "outcome"},
      {"Paused: 2 tasks left to do; select one and press Resume selected / 已暂停：2 "
       "个任务待继续，请选中后点“继续所选任务”。",
       "paused"},
      {"2 tasks need your attention; see Tasks / 2 个任务需要处理，请查看任务页。", "start-up"},
  };
  for (const auto& size : {std::pair{1060, 820}, std::pair{820, 680}}) {
    root.resize(size.first, size.second);
    for (const auto& [text, name] : statuses) {
      reach.show_status(text);
      reach.tabs()->setCurrentIndex(1);  // before the link: a change of tab decides the link anew
      reach.find<QPushButton>("tasks_link")->show();
      shoot(QString("%1/%2x%3-status-%4.png").arg(out).arg(size.first).arg(size.second).arg(name));
    }
    // A batch that runs: its count beside the bar.
    auto* progress = root.findChild<QProgressBar*>("progress");
    progress->setRange(0, 4);
    progress->setValue(1);
    root.findChild<QLabel*>("progress_count")->setText(QString::fromStdString(pictora::texts::batch_count(2, 4)));
    root.findChild<QWidget*>("progress_band")->show();
    reach.show_status("Waiting for the service / 等待云端服务: 12 s");
    reach.find<QPushButton>("tasks_link")->hide();
    shoot(QString("%1/%2x%3-status-running.png").arg(out).arg(size.first).arg(size.second));
    root.findChild<QWidget*>("progress_band")->hide();
    reach.show_status("Testing… / 正在测试…");
    reach.find<QPushButton>("tasks_link")->hide();
    reach.tabs()->setCurrentIndex(0);
    shoot(QString("%1/%2x%3-status-testing.png").arg(out).arg(size.first).arg(size.second));
  }
}

}  // namespace
