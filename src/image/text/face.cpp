// Faces: a font file loaded at a caption's size for its language, the faces a render reuses, the
// language a caption is written in, and the characters no face can draw.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <cmath>
#include <cstdio>

#include "core/utils/unicode.h"
#include "core/utils/utf8.h"
#include "image/text/detail.h"

namespace pictora {
namespace {

using text_detail::FaceSlot;

// Turns a font source, a size and a language into a ready face, and works out from a text which
// language to ask for. Opening goes one way: FreeType starts, the caption face is loaded as slot
// 0, and its ascender is read once it has been sized. Character queries then go through the slot
// lookup, which may append further slots to the same face. FontError reports a FreeType failure or
// a size that is not positive. A built-in source takes the size below whatever the caller asked
// for.
constexpr int kBuiltinSize = 10;

std::string ft_error(FT_Error err) {
  // Null when FreeType was built without its error texts, so the number is reported instead.
  const char* s = FT_Error_String(err);
  return s ? s : "FreeType error " + std::to_string(err);
}

// HarfBuzz's name of each caption language (none for `other`).
const char* hb_language_name(CaptionLanguage language) {
  switch (language) {
    case CaptionLanguage::simplified_chinese: return "zh-Hans";
    case CaptionLanguage::traditional_chinese: return "zh-Hant";
    case CaptionLanguage::japanese: return "ja";
    case CaptionLanguage::korean: return "ko";
    case CaptionLanguage::other: break;
  }
  return nullptr;
}

// A colour bitmap face (emoji) has pictures in a few sizes only: the nearest to the caption's is
// selected and scaled to it.
void select_picture_size(FaceSlot& slot, int pixel_size) {
  FT_Face face = slot.face.get();
  // Index 0 is read without a check, so the face must have at least one fixed size; add_slot tests
  // that first. On a tie the earlier size stays.
  int best = 0;
  for (int i = 1; i < face->num_fixed_sizes; ++i)
    if (std::abs(static_cast<double>(face->available_sizes[i].y_ppem) / 64.0 - pixel_size) <
        std::abs(static_cast<double>(face->available_sizes[best].y_ppem) / 64.0 - pixel_size))
      best = i;
  if (FT_Error err = FT_Select_Size(face, best))
    throw FontError("cannot size font " + slot.source->name + ": " + ft_error(err));
  slot.color = true;
  // With 128-pixel pictures and a caption size of 32 the scale is 32 / 128 = 0.25. The 1.0 avoids
  // a division by zero when the face reports no size.
  slot.scale = pixel_size / (face->size->metrics.y_ppem > 0 ? face->size->metrics.y_ppem : 1.0);
}

std::string undrawable_text(const std::u32string& characters) {
  std::string list;
  for (const char32_t cp : characters) {
    char code[16];
    // At least four hex digits, more when needed: U+0041, but U+1F600.
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
    if (!list.empty()) list += ", ";
    list += utf8::encode(cp) + " (" + code + ")";
  }
  return "No font here can draw: " + list + ". Remove or replace these characters / 本机没有能显示这些字符的字体：" +
         list + "。请删除或替换这些字符。";
}

}  // namespace

int Face::Impl::add_slot(std::shared_ptr<const FontSource> source, int index, int pixel_size) const {
  FaceSlot slot;
  // FreeType reads the font bytes in place and does not copy them, so the slot holds the source
  // for as long as its face lives.
  slot.source = std::move(source);
  FT_Face face = nullptr;
  if (FT_Error err =
          FT_New_Memory_Face(library.get(), slot.source->data, static_cast<FT_Long>(slot.source->size), index, &face))
    throw FontError("cannot load font " + slot.source->name + ": " + ft_error(err));
  slot.face.reset(face);
  slots.push_back(std::move(slot));
  // This reference lasts only until another slot is appended, since the vector may move its
  // elements; callers therefore get an index.
  FaceSlot& added = slots.back();
  // A colour face that also has outlines is sized like an ordinary one and drawn in the ink
  // colour.
  const bool colour_pictures = FT_HAS_COLOR(face) && !FT_IS_SCALABLE(face) && face->num_fixed_sizes > 0;
  if (colour_pictures) {
    select_picture_size(added, pixel_size);
  } else if (FT_Error err = FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixel_size))) {
    throw FontError("cannot size font " + added.source->name + ": " + ft_error(err));
  }
  // HarfBuzz takes its scale from the face's current size, so the size must be set before this.
  // The font holds its own reference to the face.
  added.hb_font.reset(hb_ft_font_create_referenced(face));
  // The ordinary flags exclude bitmaps, and a face with nothing but pictures would then load no
  // glyph to measure.
  hb_ft_font_set_load_flags(added.hb_font.get(), added.color ? FT_LOAD_COLOR : text_detail::kLoadFlags);
  return static_cast<int>(slots.size()) - 1;
}

Face::Face(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the pointer needs the complete Impl.
Face::~Face() = default;
int Face::size() const noexcept { return impl_->size; }
double Face::ascender() const noexcept { return impl_->ascender; }
CaptionLanguage Face::language() const noexcept { return impl_->language; }

std::string Face::family_of(char32_t cp) const {
  // The lookup may append a slot, so the slots are indexed only afterwards.
  const int slot = impl_->slot_for(cp, 0);
  if (slot < 0) return {};
  const char* family = impl_->slots[static_cast<std::size_t>(slot)].face->family_name;
  return family ? family : "";
}

std::u32string Face::undrawable(std::string_view text) const {
  std::u32string out;
  for (const char32_t cp : utf8::decode(text)) {
    if (uni::is_space(cp) || cp == '\t' || cp == '\n' || cp == '\r' || text_detail::attaches(cp) ||
        u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_DEFAULT_IGNORABLE_CODE_POINT))
      continue;
    // Each character is listed once, in order of first appearance.
    if (impl_->slot_for(cp) < 0 && out.find(cp) == std::u32string::npos) out.push_back(cp);
  }
  return out;
}

UndrawableCharacters::UndrawableCharacters(const std::u32string& characters)
    : std::runtime_error(undrawable_text(characters)) {}

std::shared_ptr<const Face> open_face(const std::shared_ptr<const FontSource>& source, int size,
                                      CaptionLanguage language) {
  // Tested before the built-in size is put in, so a bad size is refused for every source.
  if (size <= 0) throw FontError("font size must be positive");
  const int pixel_size = source->builtin ? kBuiltinSize : size;
  auto impl = std::make_unique<Face::Impl>();
  FT_Library library = nullptr;
  if (FT_Error err = FT_Init_FreeType(&library)) throw FontError("cannot start FreeType: " + ft_error(err));
  // Owned from here on, so a throw while adding the slot still releases the library.
  impl->library.reset(library);
  impl->size = pixel_size;
  impl->language = language;
  if (const char* name = hb_language_name(language)) impl->hb_language = hb_language_from_string(name, -1);
  // The language's enum value is the index into the face table, so a new language needs an entry
  // there too. This must be the first slot added, as slot 0 is the caption face.
  impl->add_slot(source, source->faces[static_cast<std::size_t>(language)], pixel_size);
  // FreeType gives 26.6 fixed point: 704 / 64 = 11 pixels.
  impl->ascender = static_cast<double>(impl->slots[0].face->size->metrics.ascender) / 64.0;
  return std::make_shared<const Face>(std::move(impl));
}

std::shared_ptr<const Face> font(int size, CaptionLanguage language) {
  return open_face(find_font_source(), size, language);
}

std::shared_ptr<const Face> FaceCache::get(int size, CaptionLanguage language) {
  if (source_error_) std::rethrow_exception(source_error_);
  // The key holds the size asked for. If opening throws, the entry stays null and the next call
  // tries again.
  auto& slot = faces_[{size, language}];
  if (!slot) slot = open_face(source_, size, language);
  return slot;
}

CaptionLanguage caption_language(std::string_view text) {
  bool hangul = false;
  std::string han;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const auto cp = static_cast<UChar32>(utf8::next(text, pos));
    UErrorCode status = U_ZERO_ERROR;
    switch (uscript_getScript(cp, &status)) {
      case USCRIPT_HIRAGANA:
      // One kana settles it, even after Han or Hangul; Hangul only sets a flag because kana may
      // still follow.
      case USCRIPT_KATAKANA: return CaptionLanguage::japanese;
      case USCRIPT_HANGUL: hangul = true; break;
      case USCRIPT_HAN: han.append(text.substr(start, pos - start)); break;
      default: break;
    }
  }
  if (hangul) return CaptionLanguage::korean;
  if (han.empty()) return CaptionLanguage::other;
  // Characters each conversion changes are written in the other set; ties read as Simplified.
  const auto changed = [&](const std::string& converted) {
    const std::u32string a = utf8::decode(han), b = utf8::decode(converted);
    if (a.size() != b.size()) return 1;
    int n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
  };
  // For 漢字, conversion to Simplified changes one character and to Traditional none, so 1 > 0 gives
  // Traditional. 中文 gives 0 and 0, hence Simplified.
  return changed(uni::to_simplified(han)) > changed(uni::to_traditional(han)) ? CaptionLanguage::traditional_chinese
                                                                              : CaptionLanguage::simplified_chinese;
}

}  // namespace pictora
