// Fitting: a caption cut into paragraphs, each wrapped greedily at the breaks allowed, at the
// largest size whose lines fit the box; then drawn line by line.
#include <algorithm>
#include <iterator>
#include <unordered_map>

#include "core/utils/unicode.h"
#include "core/utils/utf8.h"
#include "image/text/detail.h"

namespace pictora {

bool is_line_boundary(char32_t cp) {
  switch (cp) {
    case U'\n':
    case U'\r':
    case 0x0B:
    case 0x0C:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x85:
    case 0x2028:
    case 0x2029: return true;
    default: return false;
  }
}

std::vector<std::string_view> paragraphs(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t here = pos;
    const char32_t cp = utf8::next(text, pos);
    if (!is_line_boundary(cp)) continue;
    out.push_back(text.substr(start, here - start));
    if (cp == U'\r' && pos < text.size() && text[pos] == '\n') ++pos;
    start = pos;
  }
  if (start < text.size() || out.empty()) out.push_back(text.substr(start));
  return out;
}

namespace {

constexpr int kSmallestSize = 14;

// One paragraph being wrapped at one width in one face.
struct Paragraph {
  std::string_view text;
  double width;
  const Face& face;
  Direction direction;

  // The text from byte `from` to `to` as a line holds it: without the blanks at its end.
  std::string line(std::size_t from, std::size_t to) const { return uni::rstrip(text.substr(from, to - from)); }
  double advance(std::size_t from, std::size_t to) const { return face.advance(line(from, to), direction); }
};

// The allowed breaks of the paragraph, then its end. A compound, a word or a standard's name is broken
// only when it is wider than a line, measured once per piece.
std::vector<std::size_t> breaks_of(const Paragraph& p) {
  std::unordered_map<std::size_t, bool> wide;  // by begin and end as one number
  const text_detail::CompoundTooWide too_wide = [&](std::size_t begin, std::size_t end) {
    const auto [it, fresh] = wide.try_emplace(begin * (p.text.size() + 1) + end, false);
    if (fresh) it->second = p.face.advance(p.text.substr(begin, end - begin), p.direction) > p.width;
    return it->second;
  };
  std::vector<std::size_t> breaks = text_detail::line_breaks(p.text, too_wide);
  breaks.push_back(p.text.size());
  return breaks;
}

// Where each line starts: greedy, each line as long as fits.
std::vector<std::size_t> line_starts(const Paragraph& p, const std::vector<std::size_t>& breaks) {
  std::vector<std::size_t> starts{0};
  std::size_t end = 0;  // of what the current line holds so far
  for (const std::size_t b : breaks) {
    if (end > starts.back() && p.advance(starts.back(), b) > p.width) starts.push_back(end);
    end = b;
  }
  return starts;
}

// A CJK paragraph's last line holding one character takes the previous line's last piece too,
// when the two still fit.
void carry_to_last_line(const Paragraph& p, const std::vector<std::size_t>& breaks, std::vector<std::size_t>& starts) {
  if (starts.size() < 2) return;
  const std::size_t last = starts.back(), previous = starts[starts.size() - 2];
  if (!text_detail::holds_one_cjk_character(utf8::decode(p.text.substr(last)))) return;
  const auto it = std::lower_bound(breaks.begin(), breaks.end(), last);
  if (it != breaks.begin() && *std::prev(it) > previous && p.advance(*std::prev(it), p.text.size()) <= p.width)
    starts.back() = *std::prev(it);
}

void wrap_paragraph(const Paragraph& p, std::vector<std::string>& lines) {
  const std::vector<std::size_t> breaks = breaks_of(p);
  std::vector<std::size_t> starts = line_starts(p, breaks);
  carry_to_last_line(p, breaks, starts);
  for (std::size_t k = 0; k < starts.size(); ++k)
    lines.push_back(p.line(starts[k], k + 1 < starts.size() ? starts[k + 1] : p.text.size()));
}

bool lines_fit(const CaptionLayout& layout, const Box& box) {
  if (static_cast<double>(layout.lines.size()) * line_pitch(layout.size) > box.h) return false;
  for (std::size_t k = 0; k < layout.lines.size(); ++k)
    if (layout.face->advance(layout.lines[k], layout.directions[k]) > box.w) return false;
  return true;
}

}  // namespace

std::vector<std::string> wrapped(const Draw&, std::string_view text, double width, const Face& face,
                                 std::vector<Direction>* directions) {
  utf8::require_valid(text, "caption");
  std::vector<std::string> lines;
  for (std::string_view para : paragraphs(text)) {
    const Direction direction = paragraph_direction(para);
    const std::size_t before = lines.size();
    wrap_paragraph({para, width, face, direction}, lines);
    if (directions) directions->insert(directions->end(), lines.size() - before, direction);
  }
  return lines;
}

CaptionLayout layout_caption(const Draw& draw, std::string_view text, const Box& box, int max_size) {
  const CaptionLanguage language = caption_language(text);
  // Each size loads its face and wraps afresh: a smaller size can break lines differently.
  for (int size = max_size; size >= kSmallestSize; --size) {
    CaptionLayout layout{draw.font(size, language), size, {}, {}};
    layout.lines = wrapped(draw, text, box.w, *layout.face, &layout.directions);
    if (lines_fit(layout, box)) return layout;
  }
  throw CaptionDoesNotFit();
}

void fit_text(Draw& draw, std::string_view text, const Box& box, int max_size, Rgba color) {
  const CaptionLayout layout = layout_caption(draw, text, box, max_size);
  const int pitch = line_pitch(layout.size);
  for (std::size_t k = 0; k < layout.lines.size(); ++k) {
    if (layout.lines[k].empty()) continue;
    const Direction direction = layout.directions[k];
    const double x =
        direction == Direction::rtl ? box.x + box.w - layout.face->advance(layout.lines[k], direction) : box.x;
    layout.face->draw(draw.canvas, x, box.y + static_cast<double>(k) * pitch, layout.lines[k], color, direction);
  }
}

}  // namespace pictora
