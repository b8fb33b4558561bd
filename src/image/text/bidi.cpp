// Direction: a paragraph's base direction and a line's runs in visual order, by the Unicode
// bidirectional algorithm (ICU).
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <stdexcept>
#include <string>

#include "core/utils/utf8.h"
#include "image/text/detail.h"

namespace pictora {
namespace text_detail {
namespace {

using UBiDiPtr = c_ptr<UBiDi, ubidi_close>;

bool has_right_to_left(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    switch (u_charDirection(static_cast<UChar32>(utf8::next(text, pos)))) {
      case U_RIGHT_TO_LEFT:
      case U_RIGHT_TO_LEFT_ARABIC:
      case U_ARABIC_NUMBER:
      case U_RIGHT_TO_LEFT_EMBEDDING:
      case U_RIGHT_TO_LEFT_OVERRIDE:
      case U_RIGHT_TO_LEFT_ISOLATE:
      case U_FIRST_STRONG_ISOLATE: return true;
      default: break;
    }
  }
  return false;
}

// The visual runs ICU found for `u`, as byte ranges of the UTF-8 text it was made from.
std::vector<BidiRun> visual_runs(UBiDi* bidi, const Utf16& u, UErrorCode& status) {
  std::vector<BidiRun> runs;
  const int32_t count = U_SUCCESS(status) ? ubidi_countRuns(bidi, &status) : 0;
  for (int32_t i = 0; U_SUCCESS(status) && i < count; ++i) {
    int32_t start = 0, length = 0;
    const UBiDiDirection direction = ubidi_getVisualRun(bidi, i, &start, &length);
    const std::size_t begin = u.byte_at[static_cast<std::size_t>(start)],
                      end = u.byte_at[static_cast<std::size_t>(start) + static_cast<std::size_t>(length)];
    if (begin < end) runs.push_back({begin, end, direction == UBIDI_RTL});  // not an isolate mark alone
  }
  return runs;
}

bool is_digit(char32_t cp) { return u_charDirection(static_cast<UChar32>(cp)) == U_EUROPEAN_NUMBER && u_isdigit(static_cast<UChar32>(cp)); }

// What a unit is written with: "°C", "mm", "mAh", "km/h", "m²", "5V/2A".
bool is_unit_character(char32_t cp) {
  if (std::u32string_view(U"°℃℉%‰′″²³µμΩ").find(cp) != std::u32string_view::npos) return true;
  UErrorCode status = U_ZERO_ERROR;
  return is_digit(cp) || uscript_getScript(static_cast<UChar32>(cp), &status) == USCRIPT_LATIN;
}

// Where the number-and-unit run starting at code point `i` ends: digits with their separators,
// then the unit, directly or after one blank ("65°C", "16.9 fl", "5V/2A").
std::size_t number_run_end(const std::u32string& cps, std::size_t i) {
  const auto joins = [&](std::size_t at) {  // a separator with a unit character after it
    return at + 1 < cps.size() && std::u32string_view(U".,:/×x-").find(cps[at]) != std::u32string_view::npos &&
           is_unit_character(cps[at + 1]);
  };
  std::size_t end = i;
  while (end < cps.size() && (is_digit(cps[end]) || (joins(end) && is_digit(cps[end + 1])))) end += is_digit(cps[end]) ? 1 : 2;
  if (end + 1 < cps.size() && cps[end] == ' ' && is_unit_character(cps[end + 1]) && !is_digit(cps[end + 1])) ++end;
  while (end < cps.size() && (is_unit_character(cps[end]) || joins(end))) end += is_unit_character(cps[end]) ? 1 : 2;
  while (end > i && cps[end - 1] == ' ') --end;
  return end;
}

// The text for ICU with each number and its unit, and each standard's name with its version, set
// apart as a left-to-right isolate, so that "65°C" reads the same at the end of an Arabic line,
// at its start or between two words, and "Wi-Fi 6" never reads "6 Wi-Fi"; the isolates'
// positions map to the bytes where they stand.
Utf16 with_numbers_isolated(std::string_view text) {
  constexpr UChar32 kLeftToRightIsolate = 0x2066, kPopIsolate = 0x2069;
  std::u32string cps;
  std::vector<std::size_t> at;
  for (std::size_t pos = 0; pos < text.size();) {
    at.push_back(pos);
    cps.push_back(utf8::next(text, pos));
  }
  at.push_back(text.size());
  Utf16 out;
  const auto put = [&](UChar32 c, std::size_t byte) {
    out.text.append(c);
    out.byte_at.push_back(byte);
    if (c > 0xFFFF) out.byte_at.push_back(byte);
  };
  const std::vector<std::pair<std::size_t, std::size_t>> standards = standard_name_ranges(text);
  auto standard = standards.begin();
  for (std::size_t i = 0; i < cps.size();) {
    while (standard != standards.end() && standard->first < i) ++standard;
    const bool starts_number = is_digit(cps[i]) && (i == 0 || !is_unit_character(cps[i - 1]));
    const std::size_t end = standard != standards.end() && standard->first == i ? standard->second
                            : starts_number                         ? number_run_end(cps, i)
                                                                    : i;
    if (end <= i) {
      put(static_cast<UChar32>(cps[i]), at[i]);
      ++i;
      continue;
    }
    put(kLeftToRightIsolate, at[i]);
    for (; i < end; ++i) put(static_cast<UChar32>(cps[i]), at[i]);
    put(kPopIsolate, at[end]);
  }
  out.byte_at.push_back(text.size());
  return out;
}

}  // namespace

Utf16 to_utf16(std::string_view text) {
  Utf16 out;
  out.byte_at.reserve(text.size() + 1);
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t cp = utf8::next(text, pos);
    out.text.append(static_cast<UChar32>(cp));
    out.byte_at.push_back(start);
    if (cp > 0xFFFF) out.byte_at.push_back(start);
  }
  out.byte_at.push_back(text.size());
  return out;
}

// Left-to-right text in a left-to-right paragraph is one run without asking ICU.
std::vector<BidiRun> bidi_runs(std::string_view text, Direction base) {
  if (base == Direction::ltr && !has_right_to_left(text)) return {{0, text.size(), false}};
  const Utf16 u = with_numbers_isolated(text);
  UErrorCode status = U_ZERO_ERROR;
  const UBiDiPtr bidi(ubidi_openSized(u.text.length(), 0, &status));
  if (U_SUCCESS(status))
    ubidi_setPara(bidi.get(), u.text.getBuffer(), u.text.length(), base == Direction::rtl ? UBIDI_RTL : UBIDI_LTR,
                  nullptr, &status);
  std::vector<BidiRun> runs = visual_runs(bidi.get(), u, status);
  if (U_FAILURE(status)) throw std::runtime_error(std::string("bidirectional layout failed: ") + u_errorName(status));
  return runs;
}

}  // namespace text_detail

Direction paragraph_direction(std::string_view paragraph) {
  if (!text_detail::has_right_to_left(paragraph)) return Direction::ltr;
  const text_detail::Utf16 u = text_detail::to_utf16(paragraph);
  return ubidi_getBaseDirection(u.text.getBuffer(), u.text.length()) == UBIDI_RTL ? Direction::rtl : Direction::ltr;
}

}  // namespace pictora
