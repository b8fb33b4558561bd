// Helper for the ledger's concurrency test: adds, updates and lists tasks in a loop against
// one ledger folder, as a second process would. Prints the IDs it added, one per line.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "engine/ledger.h"
#include "support/briefs.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: ledger_hammer ROOT PHOTO COUNT\n");
    return 2;
  }
  try {
    const pictora::Ledger ledger(argv[1]);
    const int count = std::atoi(argv[3]);
    for (int i = 0; i < count; ++i) {
      const std::string id = ledger.add(pictora::Mode::Byok, argv[2], pictora::test::valid_typed_brief(), argv[1]);
      ledger.update(id, {.note = "process note " + std::to_string(i)});
      ledger.recent();
      std::printf("%s\n", id.c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "hammer failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
