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

#include "desktop/app.h"

namespace {

// Lets the window manager and the X server catch up before a picture is taken.
void settle() {
  for (int i = 0; i < 20; ++i) {
    QApplication::processEvents();
    QThread::msleep(25);
  }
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
