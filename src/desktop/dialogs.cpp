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
    show(QMessageBox::Information, parent, title, text, QMessageBox::Ok);
  }
  void warning(QWidget* parent, const QString& title, const QString& text) override {
    show(QMessageBox::Warning, parent, title, text, QMessageBox::Ok);
  }
  void error(QWidget* parent, const QString& title, const QString& text) override {
    show(QMessageBox::Critical, parent, title, text, QMessageBox::Ok);
  }
  bool ask(QWidget* parent, const QString& title, const QString& text) override {
    return show(QMessageBox::Question, parent, title, text, QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
  }
  QStringList open_files(QWidget* parent, const QString& title, const QString& filter) override {
    return QFileDialog::getOpenFileNames(parent, title, QString(), filter);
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

 private:
  // Every box's text can be selected and copied: paths, addresses, the words a rule blocked.
  static int show(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text,
                  QMessageBox::StandardButtons buttons) {
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    if (buttons & QMessageBox::Cancel) box.setDefaultButton(QMessageBox::Cancel);
    return box.exec();
  }
};

}  // namespace

Dialogs& system_dialogs() {
  static SystemDialogs dialogs;
  return dialogs;
}

}  // namespace pictora
