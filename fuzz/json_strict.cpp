// The strict JSON reader: any text is a value or a JsonError; a value dumps and reads back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/utils/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const pictora::Json value = pictora::parse_json(text);
    if (pictora::parse_json(pictora::dump_json(value, pictora::JsonLayout::Pretty)) != value) __builtin_trap();
  } catch (const pictora::JsonError&) {
  }
  return 0;
}
