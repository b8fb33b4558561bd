// Captions: typeface lookup, line breaking and fitting a caption into a box. Measuring and
// drawing share one layout (Unicode BiDi runs, HarfBuzz shaping per face and script run,
// FreeType outlines, hinting off), so a caption that measures as fitting is drawn exactly as
// measured. Characters the caption face lacks come from the installed face fontconfig names for
// them; emoji presentation sequences (keycaps included) come whole from the colour emoji face;
// characters no face has are left out rather than drawn as boxes. A tab is a blank.
#pragma once

#include <exception>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "image/image.h"

namespace pictora {

// A line break of the text's own: LF, CR, VT, FF, the separators and NEL.
bool is_line_boundary(char32_t cp);
// The text's paragraphs, split at its line breaks (CR LF as one); one, empty, for an empty text.
std::vector<std::string_view> paragraphs(std::string_view text);

// The language a caption's Han characters are drawn for: their shapes differ between Simplified
// and Traditional Chinese, Japanese and Korean, and so does the place of "：" and "；".
enum class CaptionLanguage { other, simplified_chinese, traditional_chinese, japanese, korean };

// Japanese when the text has kana, Korean when it has Hangul, Chinese when it has Han characters:
// Traditional when more of them are Traditional-only than Simplified-only, Simplified otherwise.
CaptionLanguage caption_language(std::string_view text);

// Right-to-left lines keep each number with its unit ("65°C", "5V/2A") as a left-to-right isolate,
// so it reads the same wherever it falls on a line.
enum class Direction { ltr, rtl };

// The direction of a paragraph: that of its first strong character (Arabic, Hebrew: right to
// left), left to right when it has none.
Direction paragraph_direction(std::string_view paragraph);

// A face loaded at one pixel size. Not thread-safe: use one per thread.
class Face {
 public:
  ~Face();
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;

  int size() const noexcept;         // the size loaded (the built-in face: its own size)
  double ascender() const noexcept;  // pixels from the top anchor down to the baseline

  CaptionLanguage language() const noexcept;

  // Advance width of the whole string as shaped, in fractional pixels (not the ink extent), as
  // a line of a paragraph of direction `base`.
  double advance(std::string_view text, Direction base = Direction::ltr) const;

  // The family of the face that draws `cp` on its own ("Noto Sans Thai"); empty when none can.
  std::string family_of(char32_t cp) const;

  // The characters of `text` that neither this face nor any installed face can draw, each once,
  // in order (blanks, joiners and marks that attach to a drawable character are not counted).
  std::u32string undrawable(std::string_view text) const;

  // Draws `text` (a line of a paragraph of direction `base`, its runs in visual order) from `x`
  // rightwards with its ascender line at `top`; coverage blends `ink` over the canvas, and
  // fractional positions are honoured.
  void draw(Image& canvas, double x, double top, std::string_view text, Rgba ink,
            Direction base = Direction::ltr) const;

  struct Impl;
  explicit Face(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// The font file a face is loaded from: the first existing candidate, mapped read-only, or the
// built-in face. Faces keep their source alive; one source may serve many faces and threads.
class FontSource;

// Finds the caption font: IMAGE_FONT, Noto Sans CJK, DejaVu Sans and two Windows fonts, the
// first that names an existing regular file; the built-in face when none exists.
// Throws FontError when the chosen file cannot be read.
std::shared_ptr<const FontSource> find_font_source();
// The same over an explicit candidate list (IMAGE_FONT is not consulted).
std::shared_ptr<const FontSource> find_font_source(const std::vector<std::string>& candidates);

// A face from `source` at `size` pixels (the built-in face ignores the size and keeps its own):
// of a collection with faces per language (Noto Sans CJK), the one for `language`, else the first.
// Throws FontError when the file is not a loadable font.
std::shared_ptr<const Face> open_face(const std::shared_ptr<const FontSource>& source, int size,
                                      CaptionLanguage language = CaptionLanguage::other);

// The caption face at `size` pixels: the first existing file among IMAGE_FONT, Noto Sans CJK,
// DejaVu Sans and two Windows fonts (first face of a collection); the built-in DejaVu Sans at
// its own size when none exists. A candidate that exists but does not load throws FontError.
std::shared_ptr<const Face> font(int size, CaptionLanguage language = CaptionLanguage::other);

class FontError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reuses faces within one render: the same file at the same size gives the same face. One
// cache per thread (faces are not thread-safe); the source may be shared between caches.
class FaceCache {
 public:
  // `source_error`, when set, is the failure of find_font_source(), raised at the first caption.
  explicit FaceCache(std::shared_ptr<const FontSource> source, std::exception_ptr source_error = nullptr)
      : source_(std::move(source)), source_error_(std::move(source_error)) {}
  std::shared_ptr<const Face> get(int size, CaptionLanguage language = CaptionLanguage::other);

 private:
  std::shared_ptr<const FontSource> source_;
  std::exception_ptr source_error_;
  std::map<std::pair<int, CaptionLanguage>, std::shared_ptr<const Face>> faces_;
};

// A drawing context: the canvas drawn on, and optionally a face cache for one render.
struct Draw {
  Image& canvas;
  FaceCache* faces = nullptr;
  std::shared_ptr<const Face> font(int size, CaptionLanguage language = CaptionLanguage::other) const {
    return faces ? faces->get(size, language) : pictora::font(size, language);
  }
};

struct Box {
  double x, y, w, h;
};

// Characters of a caption no installed face can draw: refused before anything is drawn or paid
// for, rather than left out of the picture. The text names them ("No font here can draw: …").
class UndrawableCharacters : public std::runtime_error {
 public:
  explicit UndrawableCharacters(const std::u32string& characters);
};

inline constexpr const char* CAPTION_DOES_NOT_FIT = "Caption does not fit. Shorten the title or feature text.";

class CaptionDoesNotFit : public std::runtime_error {
 public:
  CaptionDoesNotFit() : std::runtime_error(CAPTION_DOES_NOT_FIT) {}
};

// Breaks `text` into lines no wider than `width`: paragraphs at line boundaries, then lines only
// where ICU's line breaker allows (dictionary breaks for Thai, Lao, Khmer and Burmese; between
// ideographs; after blanks), never leaving a line to start with a mark that may not start one
// (closing brackets and quotes, commas, stops, "%"...) or to end with an opening bracket or
// quote, never inside a number or between a number and its unit or sign ("40 mm", "16.9 fl oz",
// "± 0.5", "24小时"), and after a hyphen only inside a compound too wide for a line. Korean breaks
// between words, Chinese between the words of ICU's dictionary (a lone prefix such as 防 joined to
// the next), Japanese between ICU's phrases, and a standard's name keeps its version ("Wi-Fi 6",
// "USB-C 3.2 Gen 2"): each broken inside only when wider than a line. Blanks at a
// break vanish. A piece that cannot fit overflows its line (the caption is then fitted smaller).
// A CJK paragraph whose last line would hold one character carries one more down to it.
// `directions`, when given, receives each line's paragraph direction.
std::vector<std::string> wrapped(const Draw& draw, std::string_view text, double width, const Face& face,
                                 std::vector<Direction>* directions = nullptr);

// The size and lines a caption is drawn with: the largest size from `max_size` down to 14 at
// which the wrapped lines fit the box. Throws CaptionDoesNotFit when none does.
struct CaptionLayout {
  std::shared_ptr<const Face> face;  // the face for the caption's language
  int size;
  std::vector<std::string> lines;
  std::vector<Direction> directions;  // per line: right-to-left lines are right-aligned
};
CaptionLayout layout_caption(const Draw& draw, std::string_view text, const Box& box, int max_size = 54);

// Draws the caption at the largest size from `max_size` down to 14 whose lines fit the box
// (pitch floor(1.5 x size)) from the box's top, left-aligned (right-aligned in right-to-left
// paragraphs). Throws CaptionDoesNotFit, having
// drawn nothing, when even 14 does not fit.
void fit_text(Draw& draw, std::string_view text, const Box& box, int max_size = 54, Rgba color = CAPTION_INK);

// floor(1.5 x size)
constexpr int line_pitch(int size) { return size * 3 / 2; }

}  // namespace pictora
