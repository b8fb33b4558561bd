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

// Deepest nesting of arrays and objects a document may have. Real documents stay far below;
// copying or writing a deeper value would recurse until the stack overflows.
inline constexpr int MAX_JSON_DEPTH = 512;

// Throws JsonError when `text` nests arrays and objects deeper than MAX_JSON_DEPTH (brackets
// inside strings do not count). Every reader of outside text calls it before parsing.
void check_json_depth(std::string_view text, std::string_view what);

// Throws JsonError for text that is not valid UTF-8 (strings are re-checked) and for a value
// nested deeper than MAX_JSON_DEPTH.
std::string dump_json(const Json& value, JsonLayout layout, std::string_view newline = NEWLINE);
// The same text appended to `out`; a caller that reserved enough room gets no reallocation,
// so no stray copy of secret text is left in freed memory.
void dump_json_to(std::string& out, const Json& value, JsonLayout layout, std::string_view newline = NEWLINE);

// Strict reader: UTF-8 checked, a byte-order mark refused, nesting bounded, member order kept,
// any value on top.
// Throws JsonError with `what` (usually a path) and the byte where reading stopped, never the
// text read there.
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
