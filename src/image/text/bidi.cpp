// Direction: a paragraph's base direction and a line's runs in visual order, by the Unicode
// bidirectional algorithm (ICU).
#include <unicode/ubidi.h>
#include <unicode/uchar.h>

#include <stdexcept>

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
    runs.push_back({u.byte_at[static_cast<std::size_t>(start)], u.byte_at[static_cast<std::size_t>(start) + static_cast<std::size_t>(length)],
                    direction == UBIDI_RTL});
  }
  return runs;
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
  const Utf16 u = to_utf16(text);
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
