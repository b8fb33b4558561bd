// UTF-8 <-> code points. All Pictora text is UTF-8 in std::string; positions and lengths that
// sellers see are counted in code points, so these helpers are the one place that decodes.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pictora::utf8 {

// Thrown for byte sequences that are not well-formed UTF-8 (overlong forms and surrogates too).
class Utf8Error : public std::invalid_argument {
 public:
  Utf8Error(std::size_t offset, std::string_view what);
  std::size_t offset() const noexcept { return offset_; }

 private:
  std::size_t offset_;
};

// Length in bytes of the well-formed sequence starting at `pos`, or 0 when it is malformed.
std::size_t sequence_length(std::string_view text, std::size_t pos) noexcept;

bool is_valid(std::string_view text) noexcept;

// Throws Utf8Error naming `what` (a field or file) and the byte offset of the first bad byte.
void require_valid(std::string_view text, std::string_view what = "text");

// Decodes the whole text; throws Utf8Error on malformed input.
std::u32string decode(std::string_view text);

// Decodes one code point at `pos` (which must start a valid sequence) and advances `pos`.
char32_t next(std::string_view text, std::size_t& pos);

void append(std::string& out, char32_t cp);
std::string encode(std::u32string_view cps);
std::string encode(char32_t cp);

// Number of code points; throws Utf8Error on malformed input.
std::size_t length(std::string_view text);

// Code points [start, start + count) as UTF-8; clamps like Python slicing with non-negative ends.
std::string slice(std::string_view text, std::size_t start, std::size_t count = std::string::npos);

// Drops every byte that is not part of a well-formed sequence (Python's errors="ignore").
std::string drop_invalid(std::string_view bytes);

}  // namespace pictora::utf8
