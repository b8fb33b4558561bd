// pictora-cli: the workbench's engine without the window, for scripts and benchmarks.
// It never makes a billable call. Exit status: 0 success, 1 the input was refused, 2 usage.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "pictora/build_config.h"

namespace {

constexpr const char* kUsage =
    "usage: pictora-cli <command> [options]\n"
    "\n"
    "Headless companion of the Pictora workbench. Prints JSON; exit 0 on success,\n"
    "1 when the input is refused, 2 on a usage error. Never makes a billable call.\n"
    "\n"
    "commands:\n"
    "  --help       show this text\n"
    "  --version    print the version\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  const std::string_view command = argv[1];
  if (command == "--version") {
    std::printf("pictora-cli %s\n", pictora::build::VERSION);
    return 0;
  }
  std::fprintf(stderr, "pictora-cli: unknown command '%s'\n\n%s", argv[1], kUsage);
  return 2;
}
