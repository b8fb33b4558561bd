/*
 * Classifies, cases, normalises, trims and splits UTF-8 text by code point, with ICU supplying the
 * Unicode data. Functions that change characters go through to_icu and from_icu, while trimming,
 * splitting and filtering walk the bytes with utf8::next and copy slices of the input. is_space
 * and is_word decide what counts as a blank or as part of a word. The Chinese conversions keep one
 * transliterator per thread and direction between calls.
 */
#include "core/utils/unicode.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>

#include <memory>
#include <stdexcept>

#include "core/utils/per_thread.h"
#include "core/utils/utf8.h"

namespace pictora::uni {
namespace {

icu::UnicodeString to_icu(std::string_view text) {
  utf8::require_valid(text);
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string from_icu(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

template <typename Keep>
std::string filter(std::string_view text, Keep keep) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t cp = utf8::next(text, pos);
    if (keep(cp)) out.append(text.substr(start, pos - start));
  }
  return out;
}

// Byte offsets of the first and one-past-last code point for which `strip_it` is false.
template <typename Pred>
std::pair<std::size_t, std::size_t> trim_bounds(std::string_view text, Pred strip_it, bool left, bool right) {
  // begin at text.size() means nothing is kept yet; a kept code point starts before that, so the
  // two cannot be confused.
  std::size_t begin = text.size(), end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t cp = utf8::next(text, pos);
    if (!strip_it(cp)) {
      if (begin == text.size()) begin = start;
      end = pos;
    }
  }
  if (begin == text.size()) return {0, 0};  // nothing kept
  return {left ? begin : 0, right ? end : text.size()};
}

// One transliterator per thread and direction: ICU's are not to be shared between threads.
icu::Transliterator& chinese_converter(bool to_simplified) {
  const auto make = [](const char* id) {
    UErrorCode s = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> t(icu::Transliterator::createInstance(id, UTRANS_FORWARD, s));
    if (U_FAILURE(s)) throw std::runtime_error(std::string("ICU ") + id + " unavailable: " + u_errorName(s));
    return t;
  };
  if (to_simplified) {
    // The tag types keep the two slots apart, as both hold the same pointer type. A slot stays
    // empty if make throws, so the next call tries again.
    auto& simplify = per_thread<std::unique_ptr<icu::Transliterator>, struct ToSimplified>();
    if (!simplify) simplify = make("Traditional-Simplified");
    return *simplify;
  }
  auto& traditional = per_thread<std::unique_ptr<icu::Transliterator>, struct ToTraditional>();
  if (!traditional) traditional = make("Simplified-Traditional");
  return *traditional;
}

}  // namespace

bool is_space(char32_t cp) noexcept {
  // 0x1C to 0x1F count as blanks here, unlike in std::isspace with the C locale.
  if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1F);
  switch (cp) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return cp >= 0x2000 && cp <= 0x200A;
  }
}

bool is_word(char32_t cp) noexcept {
  if (cp < 0x80) {
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '_';
  }
  // Combining marks are not in the list, so word_core drops them. Numbers such as "²" are in it,
  // though is_decimal refuses them.
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER: return true;
    default: return false;
  }
}

bool is_decimal(char32_t cp) noexcept {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  return u_charType(static_cast<UChar32>(cp)) == U_DECIMAL_DIGIT_NUMBER;
}

// ICU gives -1 for a code point without a digit value, so test is_decimal first, as natural_key
// does.
int decimal_value(char32_t cp) noexcept { return u_charDigitValue(static_cast<UChar32>(cp)); }

std::string nfkd(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKDInstance(status);
  if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU NFKD unavailable: ") + u_errorName(status));
  const icu::UnicodeString result = normalizer->normalize(to_icu(text), status);
  if (U_FAILURE(status)) throw std::runtime_error(std::string("NFKD failed: ") + u_errorName(status));
  return from_icu(result);
}

std::string fold_for_screening(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU normalisation unavailable: ") + u_errorName(status));
  // Compatibility forms go first, so full-width "Ａ" becomes "A". NFD then splits an accented
  // letter into base and mark, which lets the loop drop the mark: "é" ends as "e".
  const icu::UnicodeString compatible = nfkc->normalize(to_icu(text), status);
  const icu::UnicodeString decomposed = nfd->normalize(compatible, status);
  if (U_FAILURE(status)) throw std::runtime_error(std::string("normalisation failed: ") + u_errorName(status));
  // Chinese is written without blanks, so blanks between two ideographs only split a claim.
  const auto han = [](UChar32 cp) {
    UErrorCode s = U_ZERO_ERROR;
    return uscript_getScript(cp, &s) == USCRIPT_HAN;
  };
  icu::UnicodeString kept;
  bool in_space = false;
  UChar32 last = 0;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 cp = decomposed.char32At(i);
    i += U16_LENGTH(cp);
    // Skipped before the blank test and without touching in_space or last, so a zero-width
    // character beside a blank does not change how its neighbours join.
    if (u_hasBinaryProperty(cp, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) || u_charType(cp) == U_NON_SPACING_MARK) continue;
    if (is_space(static_cast<char32_t>(cp))) {
      in_space = true;
      continue;
    }
    // A whitespace run is written only once the next kept character is known: "中 文" gives "中文",
    // while "中 A" keeps its blank. last starts at 0, which is not Han, so leading whitespace
    // becomes one blank.
    if (in_space && !(han(last) && han(cp))) kept.append(static_cast<UChar32>(' '));
    in_space = false;
    kept.append(cp);
    last = cp;
  }
  if (in_space) kept.append(static_cast<UChar32>(' '));
  // Puts back together what NFD split and the loop kept, such as the parts of a Hangul syllable.
  icu::UnicodeString folded = nfc->normalize(kept, status);
  if (U_FAILURE(status)) throw std::runtime_error(std::string("normalisation failed: ") + u_errorName(status));
  chinese_converter(true).transliterate(folded);
  return from_icu(folded);
}

std::string to_simplified(std::string_view text) {
  icu::UnicodeString s = to_icu(text);
  chinese_converter(true).transliterate(s);
  return from_icu(s);
}

std::string to_traditional(std::string_view text) {
  icu::UnicodeString s = to_icu(text);
  chinese_converter(false).transliterate(s);
  return from_icu(s);
}

std::string upper(std::string_view text) {
  icu::UnicodeString s = to_icu(text);
  // The root locale makes the result independent of the machine's settings; Turkish rules would
  // map "i" to a dotted capital. The length may change, as "ß" becomes "SS".
  return from_icu(s.toUpper(icu::Locale::getRoot()));
}

std::string lower(std::string_view text) {
  icu::UnicodeString s = to_icu(text);
  return from_icu(s.toLower(icu::Locale::getRoot()));
}

std::string strip(std::string_view text) {
  const auto [b, e] = trim_bounds(text, is_space, true, true);
  return std::string(text.substr(b, e - b));
}

std::string lstrip(std::string_view text) {
  const auto [b, e] = trim_bounds(text, is_space, true, false);
  return std::string(text.substr(b, e - b));
}

std::string rstrip(std::string_view text) {
  const auto [b, e] = trim_bounds(text, is_space, false, true);
  return std::string(text.substr(b, e - b));
}

// chars is a set, not a prefix: both ends are cut back until a code point outside it is met.
std::string strip_chars(std::string_view text, std::u32string_view chars) {
  const auto in_set = [chars](char32_t cp) { return chars.find(cp) != std::u32string_view::npos; };
  const auto [b, e] = trim_bounds(text, in_set, true, true);
  return std::string(text.substr(b, e - b));
}

std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> words;
  // npos means the walk is between words, so a run of whitespace adds no empty word. The check
  // after the loop adds a word that reaches the end of the text.
  std::size_t word_start = std::string_view::npos;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t cp = utf8::next(text, pos);
    if (is_space(cp)) {
      if (word_start != std::string_view::npos) words.emplace_back(text.substr(word_start, start - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = start;
    }
  }
  if (word_start != std::string_view::npos) words.emplace_back(text.substr(word_start));
  return words;
}

// "T-Shirt," gives "TShirt", and a word of punctuation alone gives "".
std::string word_core(std::string_view text) { return filter(text, is_word); }

}  // namespace pictora::uni
