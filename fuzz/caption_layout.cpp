// Caption layout and drawing over any text (every script, marks, emoji sequences, right-to-left
// runs, long strings) at any width: lines never lose or invent characters apart from the
// blanks at breaks, and a caption either fits its box or is refused.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/utils/unicode.h"
#include "core/utils/utf8.h"
#include "image/text.h"

namespace {

std::string without_blanks(const std::string& s) {
  std::string out;
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t start = pos;
    const char32_t cp = pictora::utf8::next(s, pos);
    if (!pictora::uni::is_space(cp) && cp != '\n' && cp != '\r') out.append(s, start, pos - start);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pictora;
  FuzzedDataProvider in(data, size);
  const double width = in.ConsumeFloatingPointInRange(1.0, 1600.0);
  const double height = in.ConsumeFloatingPointInRange(1.0, 600.0);
  const int max_size = in.ConsumeIntegralInRange(14, 64);
  const std::string text = utf8::drop_invalid(in.ConsumeRemainingBytesAsString());
  static FaceCache faces(find_font_source());
  static Image canvas(1700, 700, WHITE);
  Draw draw{canvas, &faces};
  const auto face = faces.get(max_size, caption_language(text));
  std::string joined;
  for (const std::string& line : wrapped(draw, text, width, *face)) joined += line;
  // Only blanks and line boundaries vanish at breaks.
  std::string paragraphs_only;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t cp = utf8::next(text, pos);
    if (cp != 0x0B && cp != 0x0C && cp != 0x1C && cp != 0x1D && cp != 0x1E && cp != 0x85 && cp != 0x2028 &&
        cp != 0x2029)
      paragraphs_only.append(text, start, pos - start);
  }
  if (without_blanks(joined) != without_blanks(paragraphs_only)) __builtin_trap();
  try {
    fit_text(draw, text, Box{10, 10, width, height}, max_size);
  } catch (const CaptionDoesNotFit&) {
  } catch (const UndrawableCharacters&) {
  }
  return 0;
}
