#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace pictora {

class Base64Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Standard Base64 in strict mode: only the standard alphabet, "=" padding to a multiple of four,
// and nothing else (no line breaks, no blanks). Throws Base64Error.
std::string base64_decode_strict(std::string_view text);

std::string base64_encode(std::string_view bytes);

}  // namespace pictora
