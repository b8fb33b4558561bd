// pictora: the desktop workbench, or with "--self-test" the offline self-test.
#include <QApplication>

#include <cstdio>
#include <cstring>

#include "desktop/workbench.h"

int main(int argc, char** argv) {
  // Decided before anything else is done: the self-test builds its own window.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--self-test") == 0) {
      std::fputs("pictora: the offline self-test is not available yet\n", stderr);
      return 1;
    }
  QApplication application(argc, argv);
  return pictora::run_workbench();
}
