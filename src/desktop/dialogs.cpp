/*
 * Puts the window's message boxes, file choosers, shell calls and notifications on screen with Qt
 * and the platform. The four box methods share message_box, which builds a box by its kind without
 * showing it, and then run it modally. Opening addresses and folders goes through shell_open on
 * Windows and QDesktopServices elsewhere. Notices try the session bus first where it is compiled
 * in and fall back to one tray icon. Callers reach all of this through the single object that
 * system_dialogs returns.
 */
#include "desktop/dialogs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QUrl>
#ifndef _WIN32
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#endif

#include "desktop/platform.h"

namespace pictora {
namespace {

class SystemDialogs final : public Dialogs {
 public:
  void info(QWidget* parent, const QString& title, const QString& text) override {
    // The temporary box lives until exec returns, so it is destroyed right after the answer. exec
    // runs its own event loop: timers and queued signals are still handled while the box is open.
    message_box("info", parent, title, text)->exec();
  }
  void warning(QWidget* parent, const QString& title, const QString& text) override {
    message_box("warning", parent, title, text)->exec();
  }
  void error(QWidget* parent, const QString& title, const QString& text) override {
    message_box("error", parent, title, text)->exec();
  }
  bool ask(QWidget* parent, const QString& title, const QString& text) override {
    // Closing the box or pressing Escape counts as Cancel and gives false.
    return message_box("ask", parent, title, text)->exec() == QMessageBox::Ok;
  }
  QStringList open_files(QWidget* parent, const QString& title, const QString& start, const QString& filter) override {
    return QFileDialog::getOpenFileNames(parent, title, start, filter);
  }
  QString choose_folder(QWidget* parent, const QString& title, const QString& start) override {
    return QFileDialog::getExistingDirectory(parent, title, start);
  }
#ifdef _WIN32
  bool open_url(const QString& url) override { return shell_open(url.toStdString()); }
  bool open_folder(const QString& path) override { return shell_open(path.toStdString()); }
#else
  bool open_url(const QString& url) override { return QDesktopServices::openUrl(QUrl(url)); }
  bool open_folder(const QString& path) override { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }
#endif
  void notify(QWidget* window, const QString& title, const QString& text) override {
    // The taskbar entry asks for attention in any case; the notice itself comes from the
    // desktop's notification service where there is one, else from the tray.
    QApplication::alert(window);
#ifndef _WIN32
    // The notice goes over the bus only if the service is registered already; otherwise control
    // falls through to the tray.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered("org.freedesktop.Notifications")) {
      QDBusMessage call = QDBusMessage::createMethodCall(
          "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify");
      // The argument types must match the service's signature: 0u is sent unsigned and replaces no
      // earlier notice, -1 is a signed int that leaves the display time to the service.
      call << QString("Pictora") << 0u << QString() << title << text << QStringList() << QVariantMap() << -1;
      bus.asyncCall(call);  // nothing waits for the desktop's answer
      return;
    }
#endif
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    // The application object owns the icon, while the static pointer lets later notices reuse it
    // instead of adding another icon to the tray.
    static QSystemTrayIcon* tray = nullptr;  // one for the session, shown only to carry notices
    if (!tray) {
      tray = new QSystemTrayIcon(QApplication::windowIcon(), qApp);
      tray->setToolTip("Pictora");
    }
    tray->show();
    tray->showMessage(title, text, QSystemTrayIcon::Information, 10000);
  }
};

}  // namespace

// A kind other than "ask", "warning" or "error" gives an information box. Plain text format keeps
// file names or service answers that contain tags from being rendered as markup.
std::unique_ptr<QMessageBox> message_box(const char* kind, QWidget* parent, const QString& title, const QString& text) {
  const QString k = QString::fromLatin1(kind);
  const bool ask = k == "ask";
  const QMessageBox::Icon icon = ask              ? QMessageBox::Question
                                 : k == "warning" ? QMessageBox::Warning
                                 : k == "error"   ? QMessageBox::Critical
                                                  : QMessageBox::Information;
  auto box = std::make_unique<QMessageBox>(icon, title, text,
                                           ask ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok, parent);
  box->setTextFormat(Qt::PlainText);
  // Paths, addresses and the words a rule blocked are there to be copied.
  box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // Pressing Enter without reading must not confirm a cost.
  if (ask) box->setDefaultButton(QMessageBox::Cancel);
  return box;
}

Dialogs& system_dialogs() {
  // Built at the first call and alive until the program ends, so the reference may be kept.
  static SystemDialogs dialogs;
  return dialogs;
}

}  // namespace pictora
