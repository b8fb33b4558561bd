// Faces for the characters the caption face lacks: the installed face fontconfig names for each,
// and the colour emoji face for emoji presentation sequences.
#include <fontconfig/fontconfig.h>
#include <unicode/uchar.h>

#include <map>
#include <mutex>
#include <tuple>

#include "core/utils/unicode.h"
#include "image/text/detail.h"

namespace pictora {
namespace text_detail {
namespace {

using FcPatternPtr = c_ptr<FcPattern, FcPatternDestroy>;
using FcCharSetPtr = c_ptr<FcCharSet, FcCharSetDestroy>;
using FcFontSetPtr = c_ptr<FcFontSet, FcFontSetDestroy>;

// fontconfig's name of each caption language (none for `other`).
const char* fc_language(CaptionLanguage language) {
  switch (language) {
    case CaptionLanguage::simplified_chinese: return "zh-cn";
    case CaptionLanguage::traditional_chinese: return "zh-tw";
    case CaptionLanguage::japanese: return "ja";
    case CaptionLanguage::korean: return "ko";
    case CaptionLanguage::other: break;
  }
  return nullptr;
}

// What to ask fontconfig for: a face with `cp`, for `language`, a colour one with `colour`, a
// bold one with `bold`, with the configuration's and the default substitutions applied.
FcPatternPtr fallback_pattern(FcConfig* config, char32_t cp, CaptionLanguage language, bool colour, bool bold) {
  FcPatternPtr pattern(FcPatternCreate());
  const FcCharSetPtr wanted(FcCharSetCreate());
  FcCharSetAddChar(wanted.get(), static_cast<FcChar32>(cp));
  FcPatternAddCharSet(pattern.get(), FC_CHARSET, wanted.get());  // the pattern keeps its own copy
  if (const char* lang = fc_language(language))
    FcPatternAddString(pattern.get(), FC_LANG, reinterpret_cast<const FcChar8*>(lang));
  if (colour) FcPatternAddBool(pattern.get(), FC_COLOR, FcTrue);
  if (bold) FcPatternAddInteger(pattern.get(), FC_WEIGHT, FC_WEIGHT_BOLD);
  FcConfigSubstitute(config, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  return pattern;
}

// The file of `font` when it really has `cp` (and is a colour face, with `colour`).
std::optional<FontFile> file_with(FcPattern* font, char32_t cp, bool colour) {
  FcCharSet* has = nullptr;
  FcChar8* file = nullptr;
  int index = 0;
  FcBool is_colour = FcFalse;
  if (colour && (FcPatternGetBool(font, FC_COLOR, 0, &is_colour) != FcResultMatch || !is_colour)) return std::nullopt;
  const bool has_character = FcPatternGetCharSet(font, FC_CHARSET, 0, &has) == FcResultMatch &&
                             FcCharSetHasChar(has, static_cast<FcChar32>(cp));
  if (!has_character || FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) return std::nullopt;
  FcPatternGetInteger(font, FC_INDEX, 0, &index);
  return FontFile{reinterpret_cast<const char*>(file), index};
}

// The first face in fontconfig's ranking that has `cp`.
std::optional<FontFile> find_fallback(FcConfig* config, char32_t cp, CaptionLanguage language, bool colour,
                                      bool bold) {
  const FcPatternPtr pattern = fallback_pattern(config, cp, language, colour, bold);
  FcResult result = FcResultNoMatch;
  const FcFontSetPtr fonts(FcFontSort(config, pattern.get(), FcFalse, nullptr, &result));
  if (!fonts) return std::nullopt;
  for (int i = 0; i < fonts->nfont; ++i)
    if (std::optional<FontFile> found = file_with(fonts->fonts[i], cp, colour)) return found;
  return std::nullopt;
}

constexpr char32_t kTextPresentation = 0xFE0E, kEmojiPresentation = 0xFE0F, kKeycap = 0x20E3;

// A character drawn as an emoji picture: asked for by U+FE0F or a keycap mark after it, or an
// emoji by default (not turned into text by U+FE0E).
bool wants_emoji(char32_t cp, char32_t next) {
  if (next == kEmojiPresentation || next == kKeycap) return true;
  return next != kTextPresentation && u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_EMOJI_PRESENTATION);
}

// The slot of an installed face file, added when first needed; -1 when it does not load.
int slot_of_font(const Face::Impl& impl, const FontFile& file) {
  const std::string key = file.path + "#" + std::to_string(file.index);
  if (const auto known = impl.slot_of_file.find(key); known != impl.slot_of_file.end()) return known->second;
  int s = -1;
  try {
    s = impl.add_slot(shared_font_file(file.path), file.index, impl.size);
  } catch (const FontError&) {
    // A file that does not load stays unused.
  }
  impl.slot_of_file.emplace(key, s);
  return s;
}

// The colour face fontconfig names for emoji; -1 when none is installed.
int emoji_slot(const Face::Impl& impl) {
  if (!impl.emoji) {
    impl.emoji = -1;
    if (const std::optional<FontFile> file = fallback_font_for(0x1F600, CaptionLanguage::other, true)) {
      const int s = slot_of_font(impl, *file);
      if (s >= 0 && impl.slots[static_cast<std::size_t>(s)].color) impl.emoji = s;
    }
  }
  return *impl.emoji;
}

}  // namespace

// A Han character takes its language's shapes. Answers are kept for the process (fonts are not
// installed while a pack is drawn).
std::optional<FontFile> fallback_font_for(char32_t cp, CaptionLanguage language, bool colour, bool bold) {
  static std::mutex mutex;
  static std::map<std::tuple<char32_t, CaptionLanguage, bool, bool>, std::optional<FontFile>> known;
  static FcConfig* config = nullptr;  // made once and kept until the process ends
  const std::lock_guard lock(mutex);
  if (const auto it = known.find({cp, language, colour, bold}); it != known.end()) return it->second;
  if (!config) config = FcInitLoadConfigAndFonts();
  const std::optional<FontFile> found = config ? find_fallback(config, cp, language, colour, bold) : std::nullopt;
  known.emplace(std::tuple{cp, language, colour, bold}, found);
  return found;
}

bool attaches(char32_t cp) {
  const auto c = static_cast<UChar32>(cp);
  const int type = u_charType(c);
  return u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) || type == U_NON_SPACING_MARK ||
         type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK || u_hasBinaryProperty(c, UCHAR_EMOJI_MODIFIER);
}

}  // namespace text_detail

// The caption face when it has `cp`, otherwise the installed face fontconfig names; -1 when none
// has it, and the character is then left out.
int Face::Impl::slot_for(char32_t cp) const {
  if (const auto it = slot_of.find(cp); it != slot_of.end()) return it->second;
  const bool needs_a_face = !has(0, cp) && !uni::is_space(cp) &&
                            !u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
  int slot = 0;
  if (needs_a_face) {
    slot = -1;
    // A bold caption face asks for bold faces beside it, so a lead phrase is bold in every script.
    const bool bold = (slots[0].face->style_flags & FT_STYLE_FLAG_BOLD) != 0;
    if (const std::optional<text_detail::FontFile> file = text_detail::fallback_font_for(cp, language, false, bold)) {
      const int s = text_detail::slot_of_font(*this, *file);
      if (s >= 0 && has(s, cp)) slot = s;
    }
  }
  slot_of.emplace(cp, slot);
  return slot;
}

// An emoji presentation sequence comes whole from the emoji face when it has the character (a
// keycap's digit, a heart with U+FE0F).
int Face::Impl::slot_for(char32_t cp, char32_t next) const {
  if (text_detail::wants_emoji(cp, next)) {
    const int e = text_detail::emoji_slot(*this);
    if (e >= 0 && has(e, cp)) return e;
  }
  return slot_for(cp);
}

}  // namespace pictora
