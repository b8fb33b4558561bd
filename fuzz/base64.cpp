// Strict Base64: any text decodes or is refused, and any bytes survive a round trip.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/utils/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    pictora::base64_decode_strict(bytes);
  } catch (const pictora::Base64Error&) {
  }
  if (pictora::base64_decode_strict(pictora::base64_encode(bytes)) != bytes) __builtin_trap();
  return 0;
}
