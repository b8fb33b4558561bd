#include "desktop/workbench.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMainWindow>
#include <QTranslator>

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

constexpr char kRaise[] = "raise\n";

bool ask_to_raise(const QString& channel) {
  QLocalSocket socket;
  socket.connectToServer(channel);
  if (!socket.waitForConnected(1000)) return false;
  socket.write(kRaise);
  return socket.waitForBytesWritten(1000);
}

// Anything but the one request is ignored: a peer can at most bring the window forward.
void answer_raise(QLocalServer& server, QMainWindow& root) {
  while (QLocalSocket* peer = server.nextPendingConnection()) {
    QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    QObject::connect(peer, &QLocalSocket::readyRead, &root, [peer, &root] {
      if (peer->bytesAvailable() > 64) return peer->abort();
      if (peer->canReadLine() && peer->readLine() == kRaise) {
        root.setWindowState((root.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        root.show();
        root.raise();
        root.activateWindow();
      }
    });
  }
}

}  // namespace

std::unique_ptr<QTranslator> use_qt_translations(const QLocale& locale) {
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(locale, "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) return nullptr;
  QCoreApplication::installTranslator(translator.get());
  return translator;
}

int run_workbench(Dialogs& dialogs) {
  std::unique_ptr<InstanceLock> lock;
  try {
    lock = std::make_unique<InstanceLock>(app_dir());
  } catch (const std::exception& e) {
    return fail_start(dialogs, e.what());
  }
  const QString channel = QString::fromStdString(raise_channel(app_dir()));
  if (lock->state() == InstanceLock::State::TakenByAnother) {
    // The running window comes to the front; only when it cannot be reached does a box say so.
    if (ask_to_raise(channel)) return 0;
    dialogs.info(nullptr, QString::fromUtf8("Pictora"), QString::fromUtf8(ALREADY_RUNNING));
    return 0;
  }
  QMainWindow root;
  std::unique_ptr<App> app;
  try {
    app = std::make_unique<App>(&root, std::nullopt, dialogs);
  } catch (const std::exception& e) {
    return fail_start(dialogs, e.what());
  }
  // The lock is ours, so a channel left by an earlier process that ended is stale.
  QLocalServer::removeServer(channel);
  QLocalServer raiser;
  raiser.setSocketOptions(QLocalServer::UserAccessOption);
  QObject::connect(&raiser, &QLocalServer::newConnection, [&] { answer_raise(raiser, root); });
  raiser.listen(channel);  // without it a second start shows its box instead
  root.show();
  return QApplication::exec();
}

}  // namespace pictora
