#include "desktop/workbench.h"

#include <QApplication>
#include <QMainWindow>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "desktop/app.h"
#include "desktop/platform.h"

namespace pictora {
namespace {

// Start-up cannot go on: the reason on standard error and, since a display exists, in a box.
int fail_start(Dialogs& dialogs, const std::string& reason) {
  std::fprintf(stderr, "pictora: %s\n", reason.c_str());
  dialogs.error(nullptr, QString::fromUtf8("Pictora"), QString::fromStdString(reason));
  return 1;
}

}  // namespace

int run_workbench(Dialogs& dialogs) {
  std::unique_ptr<InstanceLock> lock;
  try {
    lock = std::make_unique<InstanceLock>(app_dir());
  } catch (const std::exception& e) {
    return fail_start(dialogs, e.what());
  }
  if (lock->state() == InstanceLock::State::TakenByAnother) {
    dialogs.info(nullptr, QString::fromUtf8("Pictora"),
                 QString::fromUtf8("Already running for this Windows account / 当前 Windows 用户已打开本软件。"));
    return 0;
  }
  QMainWindow root;
  std::unique_ptr<App> app;
  try {
    app = std::make_unique<App>(&root, std::nullopt, dialogs);
  } catch (const std::exception& e) {
    return fail_start(dialogs, e.what());
  }
  root.show();
  return QApplication::exec();
}

}  // namespace pictora
