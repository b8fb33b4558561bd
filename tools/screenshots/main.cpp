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
#include <stdexcept>

#include <QElapsedTimer>
#include <QTreeWidget>

#include "core/utils/files.h"
#include "desktop/app.h"
#include "engine/errors.h"
#include "image/cutout.h"
#include "image/encode.h"
#include "image/render.h"

namespace {

// Lets the window manager and the X server catch up before a picture is taken.
void settle() {
  for (int i = 0; i < 20; ++i) {
    QApplication::processEvents();
    QThread::msleep(25);
  }
}

// A product photo on transparency: a blue bottle with a cap and a label.
pictora::Image bottle_photo() {
  pictora::Image img(600, 800, pictora::Rgba{0, 0, 0, 0});
  const auto fill = [&](int x0, int y0, int x1, int y1, pictora::Rgba c) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        std::uint8_t* p = img.row(y) + x * 4;
        p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
      }
  };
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
  Json brief = Json::parse(R"({"sku": "TB-500-BLU", "title": "Insulated travel bottle 500 ml / 保温旅行水杯",
    "features": "Keeps drinks cold 24 h; BPA-free", "dimensions": "Height 24 cm, diameter 7 cm", "scene": "",
    "platforms": ["amazon", "temu", "tiktok", "independent_store"], "style": "studio", "facts_confirmed": true,
    "rights_confirmed": true})");
  const std::string exports = (data / "exports").string();
  const std::string waiting = app.ledger.add("byok", photo, brief, exports);
  app.ledger.update(waiting, {.status = "ready"});
  brief["title"] = "Travel bottle, red / 旅行水杯 红色";
  const std::string failed = app.ledger.add("byok", photo, brief, exports);
  app.ledger.update(failed, {.note = PUBLIC_ERROR_TEXT, .status = "attention"});
  brief["title"] = "Travel bottle, green / 旅行水杯 绿色";
  const std::string paused = app.ledger.add("cloud", photo, brief, exports, "PT-DEMO-000123");
  app.ledger.update(
      paused, {.note = "Resume polling; cloud jobs keep running / 可继续查询，云端任务未取消。", .status = "paused"});
  brief["title"] = "Insulated travel bottle 500 ml / 保温旅行水杯";
  const std::string done = app.ledger.add("byok", photo, brief, exports);
  const Job job = app.ledger.get(done);
  const Image backdrop(1024, 1024, Rgba{226, 232, 238, 255});
  render_pack(
      photo, brief, job.output,
      [&](const Json&) {
        return std::pair{backdrop, std::string("offline-screenshot")};
      },
      [](const Image& p) { return crop_to_product(p); });
  JobData d = job.data;
  d.call_attempts = 1;
  app.ledger.update(done, {.data = d,
                           .note = "8.4s; provider attempts=1; check provider bill and review the pictures / 请核对供应商账单并人工复核图片。",
                           .status = "completed"});
}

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
  try {
    pictora::App app(&root, std::filesystem::path(data.path().toStdString()));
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
    const auto shoot = [&](const QString& file) {
      settle();
      if (!root.screen()->grabWindow(root.winId()).save(file))
        throw std::runtime_error("cannot save " + file.toStdString());
      std::printf("%s\n", file.toLocal8Bit().constData());
    };
    for (const auto& size : sizes) {
      root.resize(size.w, size.h);
      for (int tab = 0; tab < app.tabs->count(); ++tab) {
        app.tabs->setCurrentIndex(tab);
        shoot(QString("%1/%2-tab%3.png").arg(out, size.name).arg(tab + 1));
      }
    }
    add_history(app, std::filesystem::path(data.path().toStdString()));
    QElapsedTimer clock;
    clock.start();
    app.refresh();
    std::printf("refresh of %zu tasks: %lld ms\n", app.tasks.size(), static_cast<long long>(clock.elapsed()));
    app.tabs->setCurrentIndex(2);
    app.tree->setCurrentItem(app.tree->topLevelItem(0));
    clock.restart();
    while (app.preview->findChildren<QWidget*>().isEmpty() && clock.elapsed() < 5000) QApplication::processEvents();
    std::printf("thumbnails of a finished pack: %lld ms\n", static_cast<long long>(clock.elapsed()));
    for (const auto& size : sizes) {
      root.resize(size.w, size.h);
      shoot(QString("%1/%2-tab3-tasks.png").arg(out, size.name));
    }

    app.order.set("PT-DEMO-000123");
    app.order_key.set("order-key-demo");
    app.gemini_key.set("gemini-key-demo");
    app.remember.set(true);
    app.files = {"/photos/bottle-front.jpg", "/photos/bottle-side.jpg"};
    app.file_label->setText(QString::fromUtf8("2 image(s) / 张: bottle-front.jpg, bottle-side.jpg"));
    app.facts.set(true);
    app.rights.set(true);
    for (const auto& seller : sellers) {
      for (std::size_t i = 0; i < app.fields.size(); ++i) app.fields[i].second.set(seller.facts[i]);
      for (const auto& size : sizes) {
        root.resize(size.w, size.h);
        for (int tab = 0; tab < 2; ++tab) {
          app.tabs->setCurrentIndex(tab);
          shoot(QString("%1/%2-tab%3-filled-%4.png").arg(out, size.name).arg(tab + 1).arg(seller.name));
        }
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pictora-screenshots: %s\n", e.what());
    return 1;
  }
  return 0;
}
