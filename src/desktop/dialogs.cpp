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
    QMessageBox::information(parent, title, text);
  }
  void warning(QWidget* parent, const QString& title, const QString& text) override {
    QMessageBox::warning(parent, title, text);
  }
  void error(QWidget* parent, const QString& title, const QString& text) override {
    QMessageBox::critical(parent, title, text);
  }
  bool ask(QWidget* parent, const QString& title, const QString& text) override {
    return QMessageBox::question(parent, title, text, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel) ==
           QMessageBox::Ok;
  }
  QStringList open_files(QWidget* parent, const QString& title, const QString& filter) override {
    return QFileDialog::getOpenFileNames(parent, title, QString(), filter);
  }
  QString choose_folder(QWidget* parent, const QString& title, const QString& start) override {
    return QFileDialog::getExistingDirectory(parent, title, start);
  }
#ifdef _WIN32
  void open_url(const QString& url) override { shell_open(url.toStdString()); }
  void open_folder(const QString& path) override { shell_open(path.toStdString()); }
#else
  void open_url(const QString& url) override { QDesktopServices::openUrl(QUrl(url)); }
  void open_folder(const QString& path) override { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }
#endif
};

}  // namespace

Dialogs& system_dialogs() {
  static SystemDialogs dialogs;
  return dialogs;
}

}  // namespace pictora
