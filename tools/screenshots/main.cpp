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
    for (const auto& size : sizes) {
      root.resize(size.w, size.h);
      for (int tab = 0; tab < app.tabs->count(); ++tab) {
        app.tabs->setCurrentIndex(tab);
        settle();
        const QString file = QString("%1/%2-tab%3.png").arg(out, size.name).arg(tab + 1);
        if (!root.screen()->grabWindow(root.winId()).save(file)) {
          std::fprintf(stderr, "pictora-screenshots: cannot save %s\n", file.toLocal8Bit().constData());
          return 1;
        }
        std::printf("%s\n", file.toLocal8Bit().constData());
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pictora-screenshots: %s\n", e.what());
    return 1;
  }
  return 0;
}
