// pictora: the desktop workbench, or with "--self-test" the offline self-test.
#include <QApplication>
#include <QIcon>
#include <QTranslator>

#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

#include "core/utils/memory.h"
#include "core/utils/process.h"
#include "desktop/workbench.h"
#include "smoke/self_test.h"

int main(int argc, char** argv) {
  pictora::limit_library_search();
  pictora::tune_allocator_for_pictures();
  // Decided before anything else is done: the self-test builds its own window.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--self-test") != 0) continue;
#ifdef _WIN32
    // A window program has no console of its own: the report goes to the one it was started
    // from, unless its output was redirected.
    if (!GetStdHandle(STD_OUTPUT_HANDLE) && AttachConsole(ATTACH_PARENT_PROCESS)) std::freopen("CONOUT$", "w", stdout);
#endif
    return pictora::smoke::main_entry(argc, argv);
  }
  QApplication application(argc, argv);
  // The menu entry's name: the desktop shows the entry's icon for the window and groups it.
  QGuiApplication::setDesktopFileName("com.velmora.pictora");
  QApplication::setWindowIcon(QIcon::fromTheme("com.velmora.pictora"));
  const auto translations = pictora::use_qt_translations();
  return pictora::run_workbench();
}
