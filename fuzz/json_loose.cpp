// The lenient reader of a language model's reply: any text is a value or a JsonError.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/utils/loose_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    pictora::parse_json_loose(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const pictora::JsonError&) {
  }
  return 0;
}
