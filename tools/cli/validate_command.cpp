/*
 * Checks a brief and its photos without rendering, printing "ok" or the first problem to stdout
 * and returning 0 or 1. Usage errors are thrown before the try block, so they leave as exceptions
 * and are not printed as a result.
 */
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
  const Args args = Args::parse(argc, argv, 2, {"--brief", "--reduce"});
  if (args.positional.empty()) throw UsageError("validate needs at least one PHOTO");
  const std::filesystem::path brief_path = args.require_path("--brief");
  try {
    // The same order as Generate: the brief and its captions once, then every photo.
    validate_captions(validate_brief_json(read_json(brief_path)));
    for (const std::string& given : args.positional) {
      // Photos are reduced one at a time, so those after a refused one are not touched.
      const std::filesystem::path photo = usable_photo(path_from_text(given), args);
      if (const std::optional<std::string> problem = photo_problem(photo)) {
        std::cout << photo_refusal(photo, *problem) << "\n";
        return 1;
      }
    }
  } catch (const std::exception& e) {
    std::cout << public_error(e) << "\n";
    return 1;
  }
  std::cout << "ok\n";
  return 0;
}

}  // namespace pictora::cli
