#include <iostream>

#include "args.h"
#include "commands.h"
#include "core/compliance/checker.h"
#include "core/utils/files.h"
#include "engine/errors.h"
#include "engine/validation.h"

namespace pictora::cli {

int validate_command(int argc, char** argv) {
  screen_few_texts();
  const Args args = Args::parse(argc, argv, 2, {"--brief"});
  if (args.positional.empty()) throw UsageError("validate needs at least one PHOTO");
  const std::string brief_path = args.require("--brief");
  try {
    // The same order as Generate: the brief once, then every photo.
    validate_brief_json(read_json(brief_path));
    for (const std::string& photo : args.positional) validate_source(photo);
  } catch (const std::exception& e) {
    std::cout << public_error(e) << "\n";
    return 1;
  }
  std::cout << "ok\n";
  return 0;
}

}  // namespace pictora::cli
