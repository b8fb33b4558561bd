// JSON values keep member order (nlohmann::ordered_json). Text layouts are our own, because files
// and peers rely on exact bytes: Python-style separators and float forms, raw or escaped non-ASCII.
#pragma once

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

namespace pictora {

using Json = nlohmann::ordered_json;

// The platform's text line ending: files written as text use it (CR LF on Windows).
#ifdef _WIN32
inline constexpr std::string_view NEWLINE = "\r\n";
#else
inline constexpr std::string_view NEWLINE = "\n";
#endif

enum class JsonLayout {
  Pretty,        // indent 2, ": ", one member or element per line, `newline` between lines
  OneLine,       // ", " and ": ", non-ASCII as itself
  AsciiCompact,  // ", " and ": ", everything outside ASCII as \uXXXX (UTF-16 units)
};

class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws JsonError for text that is not valid UTF-8 (strings are re-checked).
std::string dump_json(const Json& value, JsonLayout layout, std::string_view newline = NEWLINE);

// Strict reader: UTF-8 checked, a byte-order mark refused, member order kept, any value on top.
// Throws JsonError with `what` (usually a path) and the reader's reason.
Json parse_json(std::string_view text, std::string_view what = "JSON text");

// Python's repr() of a double as JSON writes it: shortest round-trip digits, "1.0", "1e-05", "1e+16".
std::string format_double(double value);

// Python's str() of a value: strings as they are, null as "None", true as "True",
// numbers in decimal; lists and objects as one-line JSON.
std::string text_form(const Json& value);

}  // namespace pictora

namespace pictora {

// Python's truthiness of a value: null, false, 0, 0.0, "", [] and {} are false.
bool truthy(const Json& value) noexcept;

}  // namespace pictora
