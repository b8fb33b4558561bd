// The program as a seller starts it: one workbench per user and data folder, then the window.
#pragma once

#include <QLocale>

#include <memory>

#include "desktop/dialogs.h"

class QTranslator;

namespace pictora {

// Qt's own texts (OK, Cancel, the file and folder choosers) in the language of `locale`, when
// the system has Qt's translations for it; installed in the application until the returned
// translator is destroyed. Nothing when there are none (English stays).
std::unique_ptr<QTranslator> use_qt_translations(const QLocale& locale = QLocale::system());

// Takes the instance lock, builds the window and runs its event loop until the window is
// closed. A second workbench on the same data folder only shows the information box. Needs a
// QApplication. Returns the process's exit status.
int run_workbench(Dialogs& dialogs = system_dialogs());

}  // namespace pictora
