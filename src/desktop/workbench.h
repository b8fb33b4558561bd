// The program as a seller starts it: one workbench per user and data folder, then the window.
#pragma once

#include "desktop/dialogs.h"

namespace pictora {

// Takes the instance lock, builds the window and runs its event loop until the window is
// closed. A second workbench on the same data folder only shows the information box. Needs a
// QApplication. Returns the process's exit status.
int run_workbench(Dialogs& dialogs = system_dialogs());

}  // namespace pictora
