#include "desktop/dialogs.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

#include "desktop/platform.h"

namespace pictora {
namespace {

class SystemDialogs final : public Dialogs {
 public:
  void info(QWidget* parent, const QString& title, const QString& text) override {
    message_box("info", parent, title, text)->exec();
  }
  void warning(QWidget* parent, const QString& title, const QString& text) override {
    message_box("warning", parent, title, text)->exec();
  }
  void error(QWidget* parent, const QString& title, const QString& text) override {
    message_box("error", parent, title, text)->exec();
  }
  bool ask(QWidget* parent, const QString& title, const QString& text) override {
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
};

}  // namespace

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
  if (ask) box->setDefaultButton(QMessageBox::Cancel);
  return box;
}

Dialogs& system_dialogs() {
  static SystemDialogs dialogs;
  return dialogs;
}

}  // namespace pictora
