#include "image/infographic.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <utility>

#include "core/utils/unicode.h"
#include "core/utils/utf8.h"
#include "image/ops.h"
#include "image/templates.h"

namespace pictora {
namespace {

constexpr int kSmallestSize = 14;

bool is_digit_at(std::string_view text, std::size_t pos) {
  return pos < text.size() && text[pos] >= '0' && text[pos] <= '9';
}

// Byte ranges of `text` cut where `is_cut(text, pos, cp)` says, each cut character dropped.
template <typename Cut>
std::vector<std::pair<std::size_t, std::size_t>> pieces(std::string_view text, Cut is_cut) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t start = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t here = pos;
    const char32_t cp = utf8::next(text, pos);
    if (!is_cut(here, pos, cp)) continue;
    out.emplace_back(start, here);
    start = pos;
  }
  out.emplace_back(start, text.size());
  return out;
}

// Where the lead phrase of an item ends (after ":" or "："; before " – "), or 0 when it has none.
// A colon between digits is a time or a ratio, not the end of a phrase.
std::size_t head_end(std::string_view item) {
  for (std::size_t pos = 0; pos < item.size();) {
    const std::size_t here = pos;
    const char32_t cp = utf8::next(item, pos);
    if (cp == U'：' && here > 0) return pos;
    if (cp == U':' && here > 0 && !(is_digit_at(item, here - 1) && is_digit_at(item, pos))) return pos;
    if (cp == U'–' && here > 0 && item[here - 1] == ' ' && pos < item.size() && item[pos] == ' ' && here > 1)
      return here - 1;
  }
  return 0;
}

FeatureItem split_item(std::string item) {
  const std::size_t end = head_end(item);
  if (end == 0 || uni::strip(item.substr(end)).empty()) return {"", std::move(item)};
  return {item.substr(0, end), item.substr(end)};
}

// Keywords that tie a figure to a side. Latin ones match as whole words, the others anywhere.
const char* const kHeightWords[] = {"height", "high",   "tall", "h",    "höhe", "hauteur", "altura",   "altezza",
                                    "hoogte", "высота", "高",   "높이", "세로", "ارتفاع",  "الارتفاع", "גובה"};
const char* const kWidthWords[] = {"width",   "wide",        "w",       "diameter", "dia",   "ø",        "⌀",
                                   "breite",  "durchmesser", "largeur", "diamètre", "ancho", "diámetro", "larghezza",
                                   "breedte", "ширина",      "диаметр", "宽",       "寬",    "直径",     "直徑",
                                   "幅",      "너비",        "폭",      "가로",     "지름",  "عرض",      "العرض",
                                   "قطر",     "רוחב",        "קוטר"};
const char* const kLengthWords[] = {"length", "long", "l",  "länge", "longueur", "longitud", "lunghezza", "lengte",
                                    "длина",  "长",   "長", "길이",  "طول",      "الطول",    "אורך"};

// Words of scripts written with spaces between words match whole ("h" is not in "inch"); CJK,
// Hangul, Arabic and Hebrew ones anywhere, as they attach to figures and particles.
bool matches_whole(std::u32string_view word) { return !word.empty() && word[0] < 0x0590; }

bool letter_at(const std::u32string& text, std::size_t i) {
  return i < text.size() && uni::is_word(text[i]) && !uni::is_decimal(text[i]);
}

bool names(const std::string& lowered, const char* const* words, std::size_t count) {
  const std::u32string text = utf8::decode(lowered);
  for (std::size_t k = 0; k < count; ++k) {
    const std::u32string word = utf8::decode(words[k]);
    const bool whole = matches_whole(word);
    for (std::size_t at = text.find(word); at != std::u32string::npos; at = text.find(word, at + 1)) {
      if (!whole) return true;
      const bool before = at > 0 && letter_at(text, at - 1);
      if (!before && !letter_at(text, at + word.size())) return true;
    }
  }
  return false;
}

template <std::size_t N>
bool names(const std::string& lowered, const char* const (&words)[N]) {
  return names(lowered, words, N);
}

bool has_digit(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();)
    if (uni::is_decimal(utf8::next(text, pos))) return true;
  return false;
}

Rgba parse_hex(const std::string& hex) {
  if (hex.size() != 7 || hex[0] != '#')
    throw std::runtime_error("image templates: accent '" + hex + "' is not #RRGGBB");
  const auto byte = [&](int i) { return static_cast<std::uint8_t>(std::stoi(hex.substr(1 + 2 * i, 2), nullptr, 16)); };
  return {byte(0), byte(1), byte(2), 255};
}

// A filled disc of diameter `d` centred at (cx, cy), its edge antialiased by coverage.
void fill_disc(Image& canvas, double cx, double cy, double d, Rgba ink) {
  const double r = d / 2;
  const int x0 = std::max(0, static_cast<int>(std::floor(cx - r - 1))),
            x1 = std::min(canvas.width, static_cast<int>(std::ceil(cx + r + 1)));
  const int y0 = std::max(0, static_cast<int>(std::floor(cy - r - 1))),
            y1 = std::min(canvas.height, static_cast<int>(std::ceil(cy + r + 1)));
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const double dist = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      const double cover = std::clamp(r + 0.5 - dist, 0.0, 1.0);
      if (cover <= 0) continue;
      std::uint8_t* p = canvas.row(y) + x * 4;
      p[0] = static_cast<std::uint8_t>(std::lround(p[0] + (ink.r - p[0]) * cover));
      p[1] = static_cast<std::uint8_t>(std::lround(p[1] + (ink.g - p[1]) * cover));
      p[2] = static_cast<std::uint8_t>(std::lround(p[2] + (ink.b - p[2]) * cover));
    }
}

void fill_box(Image& canvas, double x0, double y0, double x1, double y1, Rgba ink) {
  fill_rect(canvas, static_cast<int>(std::lround(x0)), static_cast<int>(std::lround(y0)),
            static_cast<int>(std::lround(x1)), static_cast<int>(std::lround(y1)), ink);
}

int pitch_of(int size) { return line_pitch(size); }

// Blank between two items of the list: half a line.
int item_gap(int size) { return pitch_of(size) / 2; }

// The bullet's diameter and the text's indent behind it.
double bullet_size(int size) { return 0.36 * size; }
double bullet_indent(int size) { return 1.1 * size; }

// Draws a laid-out caption's lines from `top`, each left-, right- or centre-aligned in `box`.
void draw_lines(Image& canvas, const CaptionLayout& layout, const Box& box, double top, bool centre, Rgba ink) {
  const int pitch = pitch_of(layout.size);
  for (std::size_t k = 0; k < layout.lines.size(); ++k) {
    if (layout.lines[k].empty()) continue;
    const Direction d = layout.directions[k];
    const double advance = layout.face->advance(layout.lines[k], d);
    const double x = centre ? box.x + (box.w - advance) / 2 : d == Direction::rtl ? box.x + box.w - advance : box.x;
    layout.face->draw(canvas, x, top + static_cast<double>(k) * pitch, layout.lines[k], ink, d);
  }
}

// A text's paragraphs measured once at one size, to tell without wrapping how many lines it
// needs at least at any size: advances scale with the size (hinting is off).
struct Measured {
  std::vector<double> paragraphs;
  double blanks = 0;  // the most a break can drop, a few blanks' width
  int size = 0;
};

Measured measured(const Face& face, std::string_view text) {
  Measured m;
  m.size = face.size();
  m.blanks = 4 * face.advance(" ");
  for (const std::string_view p : paragraphs(text)) m.paragraphs.push_back(face.advance(p, paragraph_direction(p)));
  return m;
}

// n lines of `width` hold at most n x width, and each of the n - 1 breaks drops at most the
// blanks there, so a paragraph of advance A needs n >= (A + blanks) / (width + blanks) lines.
// The 2 % covers the rounding of scaled advances.
std::size_t fewest_lines(const Measured& m, int size, double width) {
  const double k = static_cast<double>(size) / m.size, blanks = m.blanks * k;
  std::size_t lines = 0;
  for (const double a : m.paragraphs)
    lines += std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil((0.98 * a * k + blanks) / (width + blanks))));
  return lines;
}

double block_height(std::size_t lines, int size) {
  return lines == 0 ? 0 : static_cast<double>(lines - 1) * pitch_of(size) + size;
}

}  // namespace

std::vector<FeatureItem> feature_items(std::string_view features) {
  utf8::require_valid(features, "features");
  const auto cuts = pieces(features, [](std::size_t, std::size_t, char32_t cp) {
    return is_line_boundary(cp) || cp == U';' || cp == U'；' || cp == U'؛';
  });
  std::vector<FeatureItem> items;
  for (const auto& [from, to] : cuts) {
    if (uni::strip(features.substr(from, to - from)).empty()) continue;
    if (items.size() + 1 == MAX_FEATURE_ITEMS) {
      items.push_back(split_item(uni::strip(features.substr(from))));
      break;
    }
    items.push_back(split_item(uni::strip(features.substr(from, to - from))));
  }
  return items;
}

DimensionFigures dimension_figures(std::string_view dimensions) {
  utf8::require_valid(dimensions, "dimensions");
  const auto cuts = pieces(dimensions, [&](std::size_t here, std::size_t next, char32_t cp) {
    if (cp == U',') return !(here > 0 && is_digit_at(dimensions, here - 1) && is_digit_at(dimensions, next));
    // " / " parts two languages' versions of a figure; "km/h" and "1/2" stay whole.
    if (cp == U'/')
      return here > 0 && dimensions[here - 1] == ' ' && next < dimensions.size() && dimensions[next] == ' ';
    return is_line_boundary(cp) || cp == U';' || cp == U'；' || cp == U'؛' || cp == U'，' || cp == U'、' || cp == U'،';
  });
  std::vector<std::string> figures;
  for (const auto& [from, to] : cuts)
    if (std::string f = uni::strip(dimensions.substr(from, to - from)); !f.empty()) figures.push_back(std::move(f));
  DimensionFigures out;
  std::size_t height = figures.size(), width = figures.size(), length = figures.size();
  for (std::size_t i = 0; i < figures.size(); ++i) {
    if (!has_digit(figures[i])) continue;
    const std::string lowered = uni::lower(figures[i]);
    const bool h = names(lowered, kHeightWords), w = names(lowered, kWidthWords), l = names(lowered, kLengthWords);
    // A figure naming two sides ("24 × 7 cm (H × W)") cannot be set beside one line.
    if (h + w + l != 1) continue;
    if (h && height == figures.size()) height = i;
    if (w && width == figures.size()) width = i;
    if (l && length == figures.size()) length = i;
  }
  if (width == figures.size()) width = length;
  for (std::size_t i = 0; i < figures.size(); ++i) {
    if (i == height)
      out.height = figures[i];
    else if (i == width)
      out.width = figures[i];
    else
      out.rest.push_back(figures[i]);
  }
  return out;
}

std::shared_ptr<const FontSource> find_bold_font_source(std::shared_ptr<const FontSource> regular) {
  if (const char* env = std::getenv("IMAGE_FONT"); env && *env) return regular;
  static const char* const kBold[] = {
      "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc",
      "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
      "C:/Windows/Fonts/msyhbd.ttc",
      "C:/Windows/Fonts/arialbd.ttf",
  };
  std::vector<std::string> existing;
  std::error_code ec;
  for (const char* path : kBold)
    if (std::filesystem::is_regular_file(path, ec)) existing.emplace_back(path);
  return existing.empty() ? regular : find_font_source(existing);
}

Rgba accent_colour(const std::string& style) {
  const Json templates = config();
  const auto accents = templates.find("accents");
  if (accents == templates.end() || !accents->contains(style)) return CAPTION_INK;
  return parse_hex(accents->at(style).get<std::string>());
}

int scaled_size(double fraction, int w, int h) { return static_cast<int>(std::lround(fraction * std::min(w, h))); }

CaptionLayout fitted_caption(const Draw& draw, std::string_view text, const Box& box, int max_size) {
  if (max_size <= kSmallestSize) return layout_caption(draw, text, box, max_size);
  const Measured m = measured(*draw.font(max_size, caption_language(text)), text);
  int size = max_size;
  while (size > kSmallestSize && static_cast<double>(fewest_lines(m, size, box.w)) * pitch_of(size) > box.h) --size;
  return layout_caption(draw, text, box, size);
}

FeatureListLayout layout_feature_list(Image& scratch, const Typefaces& faces, const std::vector<FeatureItem>& items,
                                      const Box& box, int max_size) {
  std::string all;
  for (const FeatureItem& item : items) all += item.head + item.body;
  const CaptionLanguage language = caption_language(all);
  // An item with a bold lead phrase is wrapped in the bold face, the wider one, so that each of
  // its lines fits whichever part of it is bold; the others in the regular face.
  const auto face = [&](const FeatureItem& item, int size) {
    return (item.head.empty() ? faces.regular : faces.bold).get(size, language);
  };
  std::vector<Measured> measures;
  if (max_size > kSmallestSize)
    for (const FeatureItem& item : items) measures.push_back(measured(*face(item, max_size), item.head + item.body));
  // Sizes at which the list cannot fit even in the fewest lines are not laid out.
  const auto too_tall = [&](int size) {
    double height = -(pitch_of(size) - size) + static_cast<double>(items.size() - 1) * item_gap(size);
    for (const Measured& m : measures)
      height += static_cast<double>(fewest_lines(m, size, box.w - bullet_indent(size))) * pitch_of(size);
    return !measures.empty() && height > box.h;
  };
  int first = max_size;
  while (first > kSmallestSize && too_tall(first)) --first;
  for (int size = first; size >= kSmallestSize; --size) {
    FeatureListLayout layout;
    layout.size = size;
    const double width = box.w - bullet_indent(size);
    bool fits = width > 0;
    std::size_t lines = 0;
    for (const FeatureItem& item : items) {
      if (!fits) break;
      FeatureListLayout::Item laid{item.head + item.body, item.head.size(), {}, {}};
      const std::shared_ptr<const Face> wrapping = face(item, size);
      const Draw draw{scratch, item.head.empty() ? &faces.regular : &faces.bold};
      laid.lines = wrapped(draw, laid.text, width, *wrapping, &laid.directions);
      for (std::size_t k = 0; k < laid.lines.size(); ++k)
        fits = fits && wrapping->advance(laid.lines[k], laid.directions[k]) <= width;
      lines += laid.lines.size();
      layout.items.push_back(std::move(laid));
    }
    if (!fits) continue;
    layout.height = static_cast<double>(lines) * pitch_of(size) - (pitch_of(size) - size) +
                    static_cast<double>(items.size() - 1) * item_gap(size);
    if (!items.empty() && layout.height > box.h) continue;
    layout.regular = faces.regular.get(size, language);
    const bool any_head = std::any_of(items.begin(), items.end(), [](const FeatureItem& i) { return !i.head.empty(); });
    layout.bold = any_head ? faces.bold.get(size, language) : layout.regular;
    return layout;
  }
  throw CaptionDoesNotFit();
}

void draw_feature_list(Image& canvas, const Typefaces& faces, const std::vector<FeatureItem>& items, const Box& box,
                       int max_size, Rgba accent) {
  const FeatureListLayout layout = layout_feature_list(canvas, faces, items, box, max_size);
  const int size = layout.size, pitch = pitch_of(size);
  double top = box.y + (box.h - layout.height) / 2;
  for (const FeatureListLayout::Item& item : layout.items) {
    const bool rtl = !item.directions.empty() && item.directions.front() == Direction::rtl;
    // The bullet sits on the middle of the first line's lower-case letters.
    const double bullet_y = top + layout.regular->ascender() - 0.3 * size;
    const double bullet_x =
        rtl ? box.x + box.w - bullet_indent(size) / 2 : box.x + bullet_indent(size) / 2 - 0.15 * size;
    fill_disc(canvas, bullet_x, bullet_y, bullet_size(size), accent);
    const double left = rtl ? box.x : box.x + bullet_indent(size),
                 right = rtl ? box.x + box.w - bullet_indent(size) : box.x + box.w;
    std::size_t from = 0;
    for (std::size_t k = 0; k < item.lines.size(); ++k, top += pitch) {
      const std::string& line = item.lines[k];
      if (line.empty()) continue;
      const std::size_t at = item.text.find(line, from);
      from = at == std::string::npos ? from : at + line.size();
      const std::size_t bold =
          at == std::string::npos || at >= item.head_bytes ? 0 : std::min(line.size(), item.head_bytes - at);
      const std::string head = line.substr(0, bold), body = line.substr(bold);
      const Direction d = item.directions[k];
      const double head_w = head.empty() ? 0 : layout.bold->advance(head, d);
      const double body_w = body.empty() ? 0 : layout.regular->advance(body, d);
      // Logical order runs with the paragraph: the lead phrase first on the left, or on the right.
      const double head_x = d == Direction::rtl ? right - head_w : left;
      const double body_x = d == Direction::rtl ? head_x - body_w : left + head_w;
      if (!head.empty()) layout.bold->draw(canvas, head_x, top, head, CAPTION_INK, d);
      if (!body.empty()) layout.regular->draw(canvas, body_x, top, body, CAPTION_INK, d);
    }
    top += item_gap(size);
  }
}

double centred_top(const Box& box, std::size_t lines, int size) {
  return box.y + (box.h - block_height(lines, size)) / 2;
}

void draw_caption_centred(Image& canvas, FaceCache& faces, std::string_view text, const Box& box, int max_size,
                          bool centre, Rgba ink) {
  const Draw draw{canvas, &faces};
  const CaptionLayout layout = fitted_caption(draw, text, box, max_size);
  draw_lines(canvas, layout, box, centred_top(box, layout.lines.size(), layout.size), centre, ink);
}

DimensionsPlan plan_dimensions(std::string_view dimensions, int w, int h) {
  DimensionsPlan plan;
  plan.figures = dimension_figures(dimensions);
  const bool tall = !plan.figures.height.empty(), wide = !plan.figures.width.empty();
  // Room for the height figure to the right and the width figure below: the product moves left
  // and up only for the figure it has to make room for.
  const double px = tall ? 0.08 : 0.15, pw = tall ? 0.60 : 0.70;
  const double py = 0.22, ph = wide ? 0.50 : 0.57;
  plan.product = {px * w, py * h, pw * w, ph * h};
  plan.max_size = scaled_size(0.03, w, h);  // the features' size
  // The lines keep this distance from the solid body; the figures as much again from the lines.
  const double gap = 0.025 * std::min(w, h);
  const double right = plan.product.x + plan.product.w + 2 * gap;
  plan.height_label_room = {right, plan.product.y, 0.96 * w - right, plan.product.h};
  const double below = plan.product.y + plan.product.h + 2 * gap;
  const double label_h = wide ? 0.075 * h : 0.0;
  plan.width_label_room = {0.15 * w, below, 0.70 * w, label_h};
  const double centre = plan.product.x + plan.product.w / 2;
  const double half = std::min(centre - 0.04 * w, 0.96 * w - centre);
  const double caption_top = wide ? below + label_h + 0.01 * h : plan.product.y + plan.product.h + 0.03 * h;
  plan.caption = {centre - half, caption_top, 2 * half, 0.97 * h - caption_top};
  return plan;
}

namespace {

std::string rest_text(const DimensionFigures& f) {
  std::string text;
  for (const std::string& r : f.rest) text += (text.empty() ? "" : "\n") + r;
  return text;
}

}  // namespace

void check_dimensions(Image& scratch, FaceCache& faces, const DimensionsPlan& plan) {
  const Draw draw{scratch, &faces};
  if (!plan.figures.height.empty()) fitted_caption(draw, plan.figures.height, plan.height_label_room, plan.max_size);
  if (!plan.figures.width.empty()) fitted_caption(draw, plan.figures.width, plan.width_label_room, plan.max_size);
  if (!plan.figures.rest.empty()) fitted_caption(draw, rest_text(plan.figures), plan.caption, plan.max_size);
}

void draw_dimensions(Image& canvas, FaceCache& faces, const DimensionsPlan& plan, const SolidBox& solid, Rgba accent) {
  const Draw draw{canvas, &faces};
  const int w = canvas.width, h = canvas.height;
  const double gap = 0.025 * std::min(w, h), stroke = std::max(2.0, std::round(std::min(w, h) / 400.0));
  const double tick = 0.02 * std::min(w, h);
  // The caption's room is planned for the lowest the product can reach; it follows the product up.
  double above_caption = solid.y1;
  if (!plan.figures.height.empty()) {
    const double x = solid.x1 + gap;
    fill_box(canvas, x - stroke / 2, solid.y0, x + stroke / 2, solid.y1, accent);
    fill_box(canvas, x - tick / 2, solid.y0, x + tick / 2, solid.y0 + stroke, accent);
    fill_box(canvas, x - tick / 2, solid.y1 - stroke, x + tick / 2, solid.y1, accent);
    const CaptionLayout layout = fitted_caption(draw, plan.figures.height, plan.height_label_room, plan.max_size);
    double widest = 0;
    for (std::size_t k = 0; k < layout.lines.size(); ++k)
      widest = std::max(widest, layout.face->advance(layout.lines[k], layout.directions[k]));
    const double block = block_height(layout.lines.size(), layout.size);
    const double top = std::clamp((solid.y0 + solid.y1 - block) / 2, 0.0, h - block);
    draw_lines(canvas, layout, {x + gap, top, widest, block}, top, false, CAPTION_INK);
  }
  if (!plan.figures.width.empty()) {
    const double y = solid.y1 + gap;
    fill_box(canvas, solid.x0, y - stroke / 2, solid.x1, y + stroke / 2, accent);
    fill_box(canvas, solid.x0, y - tick / 2, solid.x0 + stroke, y + tick / 2, accent);
    fill_box(canvas, solid.x1 - stroke, y - tick / 2, solid.x1, y + tick / 2, accent);
    const CaptionLayout layout = fitted_caption(draw, plan.figures.width, plan.width_label_room, plan.max_size);
    const double room = plan.width_label_room.w;
    const double left = std::clamp((solid.x0 + solid.x1 - room) / 2, 0.04 * w, 0.96 * w - room);
    draw_lines(canvas, layout, {left, y + gap, room, plan.width_label_room.h}, y + gap, true, CAPTION_INK);
    above_caption = y + gap + block_height(layout.lines.size(), layout.size);
  }
  if (!plan.figures.rest.empty()) {
    const CaptionLayout layout = fitted_caption(draw, rest_text(plan.figures), plan.caption, plan.max_size);
    // Centred under the solid body as the width figure is, its planned width kept inside the canvas.
    Box under = plan.caption;
    under.x = std::clamp((solid.x0 + solid.x1 - under.w) / 2, 0.04 * w, std::max(0.04 * w, 0.96 * w - under.w));
    draw_lines(canvas, layout, under, std::min(plan.caption.y, above_caption + 0.03 * h), true, CAPTION_INK);
  }
}

}  // namespace pictora
