// Captions: typeface lookup, line breaking and fitting a caption into a box. Measuring and
// drawing share one layout (HarfBuzz shaping per face and script run, FreeType outlines,
// hinting off), so a caption that measures as fitting is drawn exactly as measured. Characters
// the caption face lacks come from the installed face fontconfig names for them (colour emoji
// included); characters no face has are left out rather than drawn as boxes. A tab is a blank.
#pragma once

#include <exception>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "image/image.h"

namespace pictora {

// A face loaded at one pixel size. Not thread-safe: use one per thread.
class Face {
 public:
  ~Face();
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;

  int size() const noexcept;         // the size loaded (the built-in face: its own size)
  double ascender() const noexcept;  // pixels from the top anchor down to the baseline

  // Advance width of the whole string as shaped, in fractional pixels (not the ink extent).
  double advance(std::string_view text) const;

  // The characters of `text` that neither this face nor any installed face can draw, each once,
  // in order (blanks, joiners and marks that attach to a drawable character are not counted).
  std::u32string undrawable(std::string_view text) const;

  // Draws `text` left-aligned with its ascender line at `top`; coverage blends `ink` over the
  // canvas, and fractional positions are honoured.
  void draw(Image& canvas, double x, double top, std::string_view text, Rgba ink) const;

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

// A face from `source` at `size` pixels (the built-in face ignores the size and keeps its own).
// Throws FontError when the file is not a loadable font.
std::shared_ptr<const Face> open_face(const std::shared_ptr<const FontSource>& source, int size);

// The caption face at `size` pixels: the first existing file among IMAGE_FONT, Noto Sans CJK,
// DejaVu Sans and two Windows fonts (first face of a collection); the built-in DejaVu Sans at
// its own size when none exists. A candidate that exists but does not load throws FontError.
std::shared_ptr<const Face> font(int size);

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
  std::shared_ptr<const Face> get(int size);

 private:
  std::shared_ptr<const FontSource> source_;
  std::exception_ptr source_error_;
  std::map<int, std::shared_ptr<const Face>> faces_;
};

// A drawing context: the canvas drawn on, and optionally a face cache for one render.
struct Draw {
  Image& canvas;
  FaceCache* faces = nullptr;
  std::shared_ptr<const Face> font(int size) const { return faces ? faces->get(size) : pictora::font(size); }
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

// Breaks `text` into lines no wider than `width` where tokens allow: paragraphs at line
// boundaries, tokens are ASCII words (with joined "-", "'", "’" groups), blank/tab runs, or
// single other characters; a token is never split. No line starts with a mark that line-breaking
// rules keep off a line's start (closing brackets and quotes, commas, stops, "%"...) and none
// ends with an opening bracket: the neighbouring token moves down with the mark instead, and
// where no such break exists the line overflows.
std::vector<std::string> wrapped(const Draw& draw, std::string_view text, double width, const Face& face);

// The size and lines a caption is drawn with: the largest size from `max_size` down to 14 at
// which the wrapped lines fit the box. Throws CaptionDoesNotFit when none does.
struct CaptionLayout {
  std::shared_ptr<const Face> face;
  int size;
  std::vector<std::string> lines;
};
CaptionLayout layout_caption(const Draw& draw, std::string_view text, const Box& box, int max_size = 54);

// Draws the caption at the largest size from `max_size` down to 14 whose lines fit the box
// (pitch floor(1.5 x size)), left-aligned from the box's top. Throws CaptionDoesNotFit, having
// drawn nothing, when even 14 does not fit.
void fit_text(Draw& draw, std::string_view text, const Box& box, int max_size = 54, Rgba color = CAPTION_INK);

// floor(1.5 x size)
constexpr int line_pitch(int size) { return size * 3 / 2; }

}  // namespace pictora
