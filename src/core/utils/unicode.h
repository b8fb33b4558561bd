// Character classes and case mapping with the behaviour listing text needs: the whitespace set
// of Python's str.split()/strip(), word characters as letters and numbers of any script, NFKD
// and full (one-to-many) case mapping through ICU.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pictora::uni {

// Python's str.isspace(): ASCII blanks and controls 0x09-0x0D and 0x1C-0x1F, U+0085, U+00A0,
// U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_space(char32_t cp) noexcept;

// A letter or number of any script, or "_"; combining marks are not word characters.
bool is_word(char32_t cp) noexcept;

// A decimal digit of any script (general category Nd), e.g. full-width digits.
bool is_decimal(char32_t cp) noexcept;
// The digit's value 0-9; only meaningful when is_decimal(cp).
int decimal_value(char32_t cp) noexcept;

// All the functions below throw utf8::Utf8Error for malformed input.
std::string nfkd(std::string_view text);
std::string upper(std::string_view text);
std::string lower(std::string_view text);

// Python's str.strip() / str.split() with no argument.
std::string strip(std::string_view text);
std::string lstrip(std::string_view text);
std::string rstrip(std::string_view text);
std::vector<std::string> split(std::string_view text);

// Python's str.strip(chars): removes code points of `chars` from both ends.
std::string strip_chars(std::string_view text, std::u32string_view chars);

// The same text with the variations a screen must see through: NFKC (full-width letters, digits
// and "％" become ASCII), default-ignorable code points removed (zero-width spaces, soft
// hyphens, joiners), combining marks removed after canonical decomposition (accents), each run
// of whitespace one blank (none between two Chinese ideographs), Traditional Chinese as
// Simplified.
std::string fold_for_screening(std::string_view text);

// Chinese written in the other set of characters (ICU's Traditional-Simplified and
// Simplified-Traditional transliterators, which convert common phrases as wholes).
std::string to_simplified(std::string_view text);
std::string to_traditional(std::string_view text);

// Removes every code point that is not a word character.
std::string word_core(std::string_view text);

}  // namespace pictora::uni
