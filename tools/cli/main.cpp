// pictora-cli: the workbench's engine without the window, for scripts and benchmarks.
// It never makes a billable call. Exit status: 0 success, 1 the input was refused or the work
// failed, 2 a usage error.
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

#include "args.h"
#include "commands.h"
#include "core/utils/json.h"
#include "core/utils/memory.h"
#include "core/utils/process.h"
#include "pictora/build_config.h"

namespace {

constexpr const char* kIntro =
    "usage: pictora-cli <command> [options]\n"
    "\n"
    "Headless companion of the Pictora workbench. Prints JSON; exit 0 on success,\n"
    "1 when the input is refused or the work fails, 2 on a usage error.\n"
    "Never makes a billable call.\n"
    "\n"
    "commands (pictora-cli COMMAND --help shows one):\n";

// One row of the command table. `name` is compared whole with argv[1], `run` receives the full
// argv and so finds its own arguments from index 2, and `usage` has to begin with two spaces,
// because main skips exactly two characters for the single-command help.
struct Command {
  const char* name;
  int (*run)(int, char**);
  const char* usage;
};

#ifdef PICTORA_CLI_PICTURE_MODULE
// These wrappers put off picture_commands() until a picture command really runs, so screen and the
// help texts work without the module. If it cannot be opened, the std::runtime_error reaches
// main's handler and ends as a JSON error with status 1.
int render(int argc, char** argv) { return pictora::cli::picture_commands().render(argc, argv); }
int cutout(int argc, char** argv) { return pictora::cli::picture_commands().cutout(argc, argv); }
int validate(int argc, char** argv) { return pictora::cli::picture_commands().validate(argc, argv); }
#else
// Here the same three names are plain pointers to linked-in functions, so the table below reads
// the same in both builds.
constexpr auto* render = &pictora::cli::render_command;
constexpr auto* cutout = &pictora::cli::cutout_command;
constexpr auto* validate = &pictora::cli::validate_command;
#endif

const Command kCommands[] = {
    {"render", render,
     "  render PHOTO --brief BRIEF.json --out DIR\n"
     "         [--background IMAGE | --background-color #RRGGBB --background-size WxH]\n"
     "         [--model-name NAME] [--model-dir DIR] [--reduce DIR]\n"
     "      render a product image pack; prints the pack's entries. --reduce DIR\n"
     "      renders a photo over 20 megapixels or 20 MB (or a HEIC) from the reduced\n"
     "      copy the workbench offers, made in DIR\n"},
    {"cutout", cutout,
     "  cutout PHOTO --out CUTOUT.png [--model-dir DIR]\n"
     "      cut the product out (opaque photos use the segmentation model in\n"
     "      DIR or $U2NET_HOME, downloaded and verified when missing)\n"},
    {"screen", pictora::cli::screen_command,
     "  screen (TEXT | --file F) [--scope SCOPE] [--platform KEY] [--rules RULES.json]\n"
     "         [--markdown SKU]\n"
     "      screen text against the rule file (scope \"input\" and platform \"*\" unless\n"
     "      given); prints the findings, or a Markdown risk report for SKU\n"},
    {"validate", validate,
     "  validate --brief BRIEF.json PHOTO... [--reduce DIR]\n"
     "      check a brief and its photos as the workbench does before anything is\n"
     "      billed; prints \"ok\" or the text the seller would see. --reduce DIR\n"
     "      checks the reduced copy the workbench offers instead, made in DIR\n"},
};

constexpr const char* kGeneral =
    "  --help       show this text\n"
    "  --version    print the version\n";

std::string usage() {
  std::string text = kIntro;
  for (const Command& command : kCommands) text += command.usage;
  return text + kGeneral;
}

// Goes to the error stream, which leaves standard output to results.
void print_error(const std::string& message) {
  std::cerr << pictora::dump_json(pictora::Json{{"error", message}}, pictora::JsonLayout::OneLine) << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  pictora::limit_library_search();
  pictora::tune_allocator_for_pictures();
  // The argc test comes first, so argv[1] is not read when it is missing. Help that was asked for
  // goes to standard output with 0; a bare call gets the same text on the error stream with 2.
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fputs(usage().c_str(), argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  const std::string_view name = argv[1];
  if (name == "--version") {
    std::printf("pictora-cli %s\n", pictora::build::VERSION);
    return 0;
  }
  for (const Command& command : kCommands) {
    if (name != command.name) continue;
    // Only a lone --help counts: "cutout a.png --help" has argc 4, goes on to Args::parse and
    // fails there as an unknown option with status 2.
    if (argc == 3 && (std::strcmp(argv[2], "--help") == 0 || std::strcmp(argv[2], "-h") == 0)) {
      std::printf("usage: pictora-cli %s", command.usage + 2);
      return 0;
    }
    // UsageError derives from std::runtime_error, so its handler must stay ahead of the
    // std::exception one, or usage mistakes would exit with 1.
    try {
      return command.run(argc, argv);
    } catch (const pictora::cli::UsageError& e) {
      std::fprintf(stderr, "pictora-cli %s: %s\n\n%s", command.name, e.what(), usage().c_str());
      return 2;
    } catch (const std::exception& e) {
      print_error(e.what());
      return 1;
    }
  }
  std::fprintf(stderr, "pictora-cli: unknown command '%s'\n\n%s", argv[1], usage().c_str());
  return 2;
}
