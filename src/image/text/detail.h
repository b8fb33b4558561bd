// What the caption sources of this folder share with each other and with no one else: the font
// file behind a face, a face's slots and the stages of its layout. Not installed, not included
// outside src/image/text/.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>
#include <unicode/unistr.h>

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/utils/c_handle.h"
#include "image/text.h"

namespace pictora {

// The faces of a collection per caption language, by their family names' endings; 0 (the first
// face) for a language the file has no face for.
using LanguageFaces = std::array<int, 5>;

class FontSource {
 public:
  FontSource(std::string name, const unsigned char* data, std::size_t size, bool builtin, void* mapping,
             LanguageFaces faces = {})
      : name(std::move(name)), data(data), size(size), builtin(builtin), faces(faces), mapping_(mapping) {}
  FontSource(const FontSource&) = delete;
  FontSource& operator=(const FontSource&) = delete;
  ~FontSource();
  const std::string name;
  const unsigned char* const data;
  const std::size_t size;
  const bool builtin;
  const LanguageFaces faces;  // the face of the file per caption language

 private:
  void* mapping_;
};

namespace text_detail {

inline constexpr FT_Int32 kLoadFlags = FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;

using FtLibrary = c_ptr<FT_LibraryRec_, FT_Done_FreeType>;
using FtFace = c_ptr<FT_FaceRec_, FT_Done_Face>;
using HbFont = c_ptr<hb_font_t, hb_font_destroy>;

// The mapping of a font file, shared by every face that draws from it (font_file.cpp).
std::shared_ptr<const FontSource> shared_font_file(const std::string& path);

// A face file fontconfig names for a character the caption face lacks.
struct FontFile {
  std::string path;
  int index = 0;
};

// The installed face that has `cp`, as fontconfig ranks them for `language`; with `colour`,
// only a colour face (fallback.cpp).
std::optional<FontFile> fallback_font_for(char32_t cp, CaptionLanguage language, bool colour = false,
                                         bool bold = false);

// Joiners, variation selectors, combining marks and skin-tone modifiers: drawn from the face of
// the character before them.
bool attaches(char32_t cp);

// A text in UTF-16 for ICU, with the UTF-8 offset of every UTF-16 position (and of the end).
struct Utf16 {
  icu::UnicodeString text;
  std::vector<std::size_t> byte_at;
};
Utf16 to_utf16(std::string_view text);

// A run of one direction, in the order it stands on the line from left to right (bidi.cpp).
struct BidiRun {
  std::size_t begin, end;
  bool rtl;
};
std::vector<BidiRun> bidi_runs(std::string_view text, Direction base);

// Whether the piece between bytes `begin` and `end` of a paragraph (a hyphenated compound, a
// word, a standard's name) is wider than a line.
using CompoundTooWide = std::function<bool(std::size_t begin, std::size_t end)>;

// Where a line of `paragraph` may break, as byte offsets, ascending (breaks.cpp).
std::vector<std::size_t> line_breaks(std::string_view paragraph, const CompoundTooWide& too_wide);

// Standards' names with their versions in `text` ("Wi-Fi 6", "USB-C 3.2 Gen 2"), as code point ranges
// [first, second), ascending (breaks.cpp).
std::vector<std::pair<std::size_t, std::size_t>> standard_name_ranges(std::string_view text);

// One character of a CJK script alone (apart from punctuation) on a line.
bool holds_one_cjk_character(std::u32string_view line);

// A glyph placed on a line: pen position relative to the origin on the baseline, in pixels.
struct Glyph {
  hb_codepoint_t id;
  double x, y;
  int slot = 0;  // the face it comes from
};

// One face a caption draws from: the caption face itself, or a face found for characters it
// lacks (an emoji face among them, whose colour pictures come in fixed sizes).
struct FaceSlot {
  std::shared_ptr<const FontSource> source;  // the face reads the file's bytes as it draws
  FtFace face;
  HbFont hb_font;    // references `face`: declared after it, so destroyed before it
  double scale = 1;  // face pixels to caption pixels
  bool color = false;
};

}  // namespace text_detail

struct Face::Impl {
  text_detail::FtLibrary library;  // declared first: every slot's face goes before it
  // [0]: the caption face; faces for missing characters are added as they are first needed
  // (a face is used by one thread only).
  mutable std::vector<text_detail::FaceSlot> slots;
  int size = 0;
  double ascender = 0;
  CaptionLanguage language = CaptionLanguage::other;
  hb_language_t hb_language = nullptr;
  // Measurements repeat a lot while fitting; the key ends with the paragraph direction.
  mutable std::unordered_map<std::string, double> advances;
  mutable std::unordered_map<char32_t, int> slot_of;  // -1: no face has the character
  mutable std::map<std::string, int> slot_of_file;
  mutable std::optional<int> emoji;  // the colour emoji face; -1 when there is none

  // Adds a face of `source` at the caption's size; FontError when it does not load (face.cpp).
  int add_slot(std::shared_ptr<const FontSource> source, int index, int pixel_size) const;

  bool has(int slot, char32_t cp) const {
    return FT_Get_Char_Index(slots[static_cast<std::size_t>(slot)].face.get(), cp) != 0;
  }

  // The face that draws `cp` (followed by `next`); -1 when none has it (fallback.cpp).
  int slot_for(char32_t cp) const;
  int slot_for(char32_t cp, char32_t next) const;

  // Shapes a line in visual order; returns its advance, and the glyphs when asked (shape.cpp).
  double shape(std::string_view text, std::vector<text_detail::Glyph>* glyphs, Direction base) const;
};

}  // namespace pictora
