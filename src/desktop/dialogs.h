// Every message box, question, file chooser and shell call of the window goes through this
// seam, so that tests answer them without a modal loop and see what the seller would see.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QMessageBox;
class QWidget;

namespace pictora {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void info(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void error(QWidget* parent, const QString& title, const QString& text) = 0;
  // OK/Cancel; true for OK.
  virtual bool ask(QWidget* parent, const QString& title, const QString& text) = 0;
  // Paths chosen, or none when cancelled; the chooser opens in `start` (empty: its own default).
  virtual QStringList open_files(QWidget* parent, const QString& title, const QString& start,
                                 const QString& filter) = 0;
  // A folder, or an empty text when cancelled.
  virtual QString choose_folder(QWidget* parent, const QString& title, const QString& start) = 0;
  // The address in the default browser, the folder in the file manager; false when the system
  // has nothing that opens it.
  virtual bool open_url(const QString& url) = 0;
  virtual bool open_folder(const QString& path) = 0;
  // A desktop notification about `window` (shown while the seller works elsewhere).
  virtual void notify(QWidget* window, const QString& title, const QString& text) = 0;
};

// The real dialogs and shell calls of the platform.
Dialogs& system_dialogs();

// The box the real dialogs show, not yet shown: `kind` is "info", "warning", "error" or "ask"
// (OK and Cancel, Cancel the default). Its plain text can be selected and copied.
std::unique_ptr<QMessageBox> message_box(const char* kind, QWidget* parent, const QString& title, const QString& text);

}  // namespace pictora
