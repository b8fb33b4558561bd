// Brief validation over a whole brief as JSON text, as a saved form or an edited file gives it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/utils/json.h"
#include "core/utils/user_error.h"
#include "engine/validation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pictora::Json brief;
  try {
    brief = pictora::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const pictora::JsonError&) {
    return 0;
  }
  try {
    pictora::brief_json_problems(brief);
    pictora::validate_brief_json(brief);
  } catch (const pictora::UserError&) {
  }
  return 0;
}
