/*
 * Applies the --reduce option: a photo that can_reduce accepts is swapped for a copy made in the
 * given folder before the work starts, and the same test decides whether a refusal message
 * mentions the option.
 */
#include <iostream>

#include "args.h"
#include "commands.h"
#include "core/utils/json.h"
#include "engine/validation.h"
#include "image/load.h"

namespace pictora::cli {

std::string photo_refusal(const std::filesystem::path& photo, const std::string& problem) {
  // The window offers its reduced copy beside the same reason; here the option does.
  if (!can_reduce(photo, MAX_SOURCE_BYTES)) return problem;
  return problem + "\n--reduce DIR uses a reduced copy (20 MP) / --reduce DIR 使用缩小副本";
}

std::filesystem::path usable_photo(const std::filesystem::path& photo, const Args& args) {
  const std::optional<std::filesystem::path> folder = args.path("--reduce");
  if (!folder || !can_reduce(photo, MAX_SOURCE_BYTES)) return photo;
  const std::filesystem::path copy = make_reduced_copy(photo, *folder, MAX_SOURCE_BYTES);
  // The notice goes to stderr, so stdout carries only the command's own result.
  std::cerr << dump_json(Json{{"photo", path_text(photo)}, {"reduced_copy", path_text(copy)}}, JsonLayout::OneLine)
            << "\n";
  return copy;
}

}  // namespace pictora::cli
