#include "image/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <fontconfig/fontconfig.h>
#include <hb-ft.h>
#include <hb.h>
#include <unicode/brkiter.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <tuple>
#include <unordered_map>

#include "core/utils/c_handle.h"
#include "core/utils/files.h"
#include "core/utils/per_thread.h"
#include "core/utils/unicode.h"
#include "core/utils/utf8.h"

// The built-in face and its length in bytes, both laid down by the assembler (builtin_font.S).
extern "C" const unsigned char pictora_builtin_font[];
extern "C" const std::uint64_t pictora_builtin_font_size;

namespace pictora {
namespace {

constexpr int kBuiltinSize = 10;
constexpr int kSmallestSize = 14;
constexpr FT_Int32 kLoadFlags = FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;

using FtLibrary = c_ptr<FT_LibraryRec_, FT_Done_FreeType>;
using FtFace = c_ptr<FT_FaceRec_, FT_Done_Face>;
using HbFont = c_ptr<hb_font_t, hb_font_destroy>;
using HbBuffer = c_ptr<hb_buffer_t, hb_buffer_destroy>;
using FcPatternPtr = c_ptr<FcPattern, FcPatternDestroy>;
using FcCharSetPtr = c_ptr<FcCharSet, FcCharSetDestroy>;
using FcFontSetPtr = c_ptr<FcFontSet, FcFontSetDestroy>;
using UBiDiPtr = c_ptr<UBiDi, ubidi_close>;

const char* const kCandidates[] = {
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "C:/Windows/Fonts/msyh.ttc",
    "C:/Windows/Fonts/arial.ttf",
};

bool is_regular_file(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path_from_text(path), ec);
}

// A font file mapped read-only, whole; the mapping outlives the file's handle.
struct MappedFile {
  void* data = nullptr;
  std::size_t size = 0;
  std::int64_t modified = 0;
};

#ifdef _WIN32
MappedFile map_font_file(const std::string& path) {
  const auto fail = [&](const char* what) {
    return FontError(std::string(what) + " font " + path + ": Windows error " + std::to_string(::GetLastError()));
  };
  const HANDLE file = ::CreateFileW(path_from_text(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw fail("cannot open");
  LARGE_INTEGER size{};
  FILETIME written{};
  if (!::GetFileSizeEx(file, &size) || size.QuadPart <= 0 || !::GetFileTime(file, nullptr, nullptr, &written)) {
    ::CloseHandle(file);
    throw FontError("cannot load font " + path + ": empty or unreadable");
  }
  const HANDLE mapping = ::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ::CloseHandle(file);
  if (!mapping) throw fail("cannot map");
  void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  ::CloseHandle(mapping);
  if (!view) throw fail("cannot map");
  return {view, static_cast<std::size_t>(size.QuadPart),
          static_cast<std::int64_t>((std::uint64_t{written.dwHighDateTime} << 32) | written.dwLowDateTime)};
}
void unmap_font_file(void* data, std::size_t) { ::UnmapViewOfFile(data); }
#else
MappedFile map_font_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw FontError("cannot open font " + path + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) {
    ::close(fd);
    throw FontError("cannot load font " + path + ": empty or unreadable");
  }
  void* map = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) throw FontError("cannot map font " + path + ": " + std::strerror(errno));
  return {map, static_cast<std::size_t>(st.st_size), static_cast<std::int64_t>(st.st_mtime)};
}
void unmap_font_file(void* data, std::size_t size) { ::munmap(data, size); }
#endif

std::string ft_error(FT_Error err) {
  const char* s = FT_Error_String(err);
  return s ? s : "FreeType error " + std::to_string(err);
}

struct Glyph {
  hb_codepoint_t id;
  double x, y;   // pen position relative to the origin on the baseline, pixels
  int slot = 0;  // the face it comes from
};

// A face file fontconfig names for a character the caption face lacks.
struct FontFile {
  std::string path;
  int index = 0;
};

// fontconfig's and HarfBuzz's names of each caption language (none for `other`).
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

// The installed face that has `cp`, as fontconfig ranks them for `language` (a Han character
// takes its language's shapes); none when no face has it. With `colour`, only a colour face.
// Answers are kept for the process (fonts are not installed while a pack is drawn).
std::optional<FontFile> fallback_font_for(char32_t cp, CaptionLanguage language, bool colour = false) {
  static std::mutex mutex;
  static std::map<std::tuple<char32_t, CaptionLanguage, bool>, std::optional<FontFile>> known;
  static FcConfig* config = nullptr;
  const std::lock_guard lock(mutex);
  if (const auto it = known.find({cp, language, colour}); it != known.end()) return it->second;
  if (!config) config = FcInitLoadConfigAndFonts();
  std::optional<FontFile> found;
  if (config) {
    const FcPatternPtr pattern(FcPatternCreate());
    const FcCharSetPtr wanted(FcCharSetCreate());
    FcCharSetAddChar(wanted.get(), static_cast<FcChar32>(cp));
    FcPatternAddCharSet(pattern.get(), FC_CHARSET, wanted.get());
    if (const char* lang = fc_language(language))
      FcPatternAddString(pattern.get(), FC_LANG, reinterpret_cast<const FcChar8*>(lang));
    if (colour) FcPatternAddBool(pattern.get(), FC_COLOR, FcTrue);
    FcConfigSubstitute(config, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    if (const FcFontSetPtr fonts{FcFontSort(config, pattern.get(), FcFalse, nullptr, &result)}) {
      for (int i = 0; i < fonts->nfont && !found; ++i) {
        FcCharSet* has = nullptr;
        FcChar8* file = nullptr;
        int index = 0;
        FcBool is_colour = FcFalse;
        if (colour && (FcPatternGetBool(fonts->fonts[i], FC_COLOR, 0, &is_colour) != FcResultMatch || !is_colour))
          continue;
        if (FcPatternGetCharSet(fonts->fonts[i], FC_CHARSET, 0, &has) == FcResultMatch &&
            FcCharSetHasChar(has, static_cast<FcChar32>(cp)) &&
            FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) == FcResultMatch) {
          FcPatternGetInteger(fonts->fonts[i], FC_INDEX, 0, &index);
          found = FontFile{reinterpret_cast<const char*>(file), index};
        }
      }
    }
  }
  known.emplace(std::tuple{cp, language, colour}, found);
  return found;
}

// Characters that belong to the one before them: joiners, variation selectors, combining marks
// and skin-tone modifiers are drawn from the face of their base.
bool attaches(char32_t cp) {
  const auto c = static_cast<UChar32>(cp);
  const int type = u_charType(c);
  return u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) || type == U_NON_SPACING_MARK ||
         type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK || u_hasBinaryProperty(c, UCHAR_EMOJI_MODIFIER);
}

constexpr char32_t kTextPresentation = 0xFE0E, kEmojiPresentation = 0xFE0F, kKeycap = 0x20E3;

// A character drawn as an emoji picture: asked for by U+FE0F or a keycap mark after it, or an
// emoji by default (not turned into text by U+FE0E).
bool wants_emoji(char32_t cp, char32_t next) {
  if (next == kEmojiPresentation || next == kKeycap) return true;
  return next != kTextPresentation && u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_EMOJI_PRESENTATION);
}

// The faces of a collection per language, by their family names' endings; 0 (the first face)
// for a language the file has no face for.
using LanguageFaces = std::array<int, 5>;

// Face `index` of the file in memory; empty when it does not load.
FtFace memory_face(FT_Library library, const unsigned char* data, std::size_t size, long index) {
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(library, data, static_cast<FT_Long>(size), index, &face) != 0) return nullptr;
  return FtFace(face);
}

// How many faces the file holds (face -1 loads none but tells), 0 when it is no font.
long face_count(FT_Library library, const unsigned char* data, std::size_t size) {
  const FtFace probe = memory_face(library, data, size, -1);
  return probe ? probe->num_faces : 0;
}

LanguageFaces language_faces(const unsigned char* data, std::size_t size) {
  LanguageFaces out{};
  FT_Library raw = nullptr;
  if (FT_Init_FreeType(&raw) != 0) return out;
  const FtLibrary library(raw);
  const long count = face_count(library.get(), data, size);
  const std::pair<CaptionLanguage, std::string_view> endings[] = {{CaptionLanguage::simplified_chinese, " SC"},
                                                                  {CaptionLanguage::traditional_chinese, " TC"},
                                                                  {CaptionLanguage::japanese, " JP"},
                                                                  {CaptionLanguage::korean, " KR"}};
  std::array<bool, 5> found{};
  for (long i = 0; i < count && i < 64; ++i) {
    const FtFace face = memory_face(library.get(), data, size, i);
    if (!face) continue;
    const std::string family = face->family_name ? face->family_name : "";
    if (family.find("Mono") != std::string::npos) continue;  // the proportional face, as index 0 is
    for (const auto& [language, ending] : endings) {
      const auto k = static_cast<std::size_t>(language);
      if (!found[k] && family.ends_with(ending)) out[k] = static_cast<int>(i), found[k] = true;
    }
  }
  return out;
}

// The same, kept per file (path, size and time) for the process: every render opens its caption
// face's file, and a collection has ten faces to look through.
LanguageFaces known_language_faces(const std::string& path, const MappedFile& file) {
  static std::mutex mutex;
  static std::map<std::tuple<std::string, std::size_t, std::int64_t>, LanguageFaces> known;
  const std::tuple key{path, file.size, file.modified};
  {
    const std::lock_guard lock(mutex);
    if (const auto it = known.find(key); it != known.end()) return it->second;
  }
  const LanguageFaces faces = language_faces(static_cast<const unsigned char*>(file.data), file.size);
  const std::lock_guard lock(mutex);
  known.emplace(key, faces);
  return faces;
}

// A text in UTF-16 for ICU, with the UTF-8 offset of every UTF-16 position (and of the end).
struct Utf16 {
  icu::UnicodeString text;
  std::vector<std::size_t> byte_at;
};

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

// A run of one direction, in the order it stands on the line from left to right.
struct BidiRun {
  std::size_t begin, end;
  bool rtl;
};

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

// The line's runs by the Unicode bidirectional algorithm; left-to-right text in a left-to-right
// paragraph is one run without asking ICU.
std::vector<BidiRun> bidi_runs(std::string_view text, Direction base) {
  if (base == Direction::ltr && !has_right_to_left(text)) return {{0, text.size(), false}};
  const Utf16 u = to_utf16(text);
  UErrorCode status = U_ZERO_ERROR;
  const UBiDiPtr bidi(ubidi_openSized(u.text.length(), 0, &status));
  if (U_SUCCESS(status))
    ubidi_setPara(bidi.get(), u.text.getBuffer(), u.text.length(), base == Direction::rtl ? UBIDI_RTL : UBIDI_LTR,
                  nullptr, &status);
  std::vector<BidiRun> runs;
  const int32_t count = U_SUCCESS(status) ? ubidi_countRuns(bidi.get(), &status) : 0;
  for (int32_t i = 0; U_SUCCESS(status) && i < count; ++i) {
    int32_t start = 0, length = 0;
    const UBiDiDirection direction = ubidi_getVisualRun(bidi.get(), i, &start, &length);
    runs.push_back({u.byte_at[static_cast<std::size_t>(start)], u.byte_at[static_cast<std::size_t>(start + length)],
                    direction == UBIDI_RTL});
  }
  if (U_FAILURE(status)) throw std::runtime_error(std::string("bidirectional layout failed: ") + u_errorName(status));
  return runs;
}

}  // namespace

class FontSource {
 public:
  FontSource(std::string name, const unsigned char* data, std::size_t size, bool builtin, void* mapping,
             LanguageFaces faces = {})
      : name(std::move(name)), data(data), size(size), builtin(builtin), faces(faces), mapping_(mapping) {}
  FontSource(const FontSource&) = delete;
  FontSource& operator=(const FontSource&) = delete;
  ~FontSource() {
    if (mapping_) unmap_font_file(mapping_, size);
  }
  const std::string name;
  const unsigned char* const data;
  const std::size_t size;
  const bool builtin;
  const LanguageFaces faces;  // the face of the file per caption language

 private:
  void* mapping_;
};

namespace {
// The mapping of a font file, shared by every face that draws from it.
std::shared_ptr<const FontSource> shared_font_file(const std::string& path);
}  // namespace

// One face a caption draws from: the caption face itself, or a face found for characters it
// lacks (an emoji face among them, whose colour pictures come in fixed sizes).
struct FaceSlot {
  std::shared_ptr<const FontSource> source;  // the face reads the file's bytes as it draws
  FtFace face;
  HbFont hb_font;  // references `face`: declared after it, so destroyed before it
  double scale = 1;  // face pixels to caption pixels
  bool color = false;
};

struct Face::Impl {
  FtLibrary library;  // declared first: every slot's face goes before it
  // [0]: the caption face; faces for missing characters are added as they are first needed
  // (a face is used by one thread only).
  mutable std::vector<FaceSlot> slots;
  int size = 0;
  double ascender = 0;
  CaptionLanguage language = CaptionLanguage::other;
  hb_language_t hb_language = nullptr;
  // Measurements repeat a lot while fitting; the key ends with the paragraph direction.
  mutable std::unordered_map<std::string, double> advances;
  mutable std::unordered_map<char32_t, int> slot_of;  // -1: no face has the character
  mutable std::map<std::string, int> slot_of_file;
  mutable std::optional<int> emoji;  // the colour emoji face; -1 when there is none

  // Adds a face of `source` at the caption's size; FontError when it does not load.
  int add_slot(std::shared_ptr<const FontSource> source, int index, int pixel_size) const {
    FaceSlot slot;
    slot.source = std::move(source);
    FT_Face face = nullptr;
    if (FT_Error err =
            FT_New_Memory_Face(library.get(), slot.source->data, static_cast<FT_Long>(slot.source->size), index, &face))
      throw FontError("cannot load font " + slot.source->name + ": " + ft_error(err));
    slot.face.reset(face);
    slots.push_back(std::move(slot));
    FaceSlot& added = slots.back();
    if (FT_HAS_COLOR(face) && !FT_IS_SCALABLE(face) && face->num_fixed_sizes > 0) {
      // A colour bitmap face: draw its nearest picture size scaled to the caption's.
      int best = 0;
      for (int i = 1; i < added.face->num_fixed_sizes; ++i)
        if (std::abs(added.face->available_sizes[i].y_ppem / 64.0 - pixel_size) <
            std::abs(added.face->available_sizes[best].y_ppem / 64.0 - pixel_size))
          best = i;
      if (FT_Error err = FT_Select_Size(face, best))
        throw FontError("cannot size font " + added.source->name + ": " + ft_error(err));
      added.color = true;
      added.scale = pixel_size / (added.face->size->metrics.y_ppem > 0 ? added.face->size->metrics.y_ppem : 1.0);
    } else if (FT_Error err = FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixel_size))) {
      throw FontError("cannot size font " + added.source->name + ": " + ft_error(err));
    }
    added.hb_font.reset(hb_ft_font_create_referenced(face));
    hb_ft_font_set_load_flags(added.hb_font.get(), added.color ? FT_LOAD_COLOR : kLoadFlags);
    return static_cast<int>(slots.size()) - 1;
  }

  bool has(int slot, char32_t cp) const {
    return FT_Get_Char_Index(slots[static_cast<std::size_t>(slot)].face.get(), cp) != 0;
  }

  // The slot of an installed face file, added when first needed; -1 when it does not load.
  int slot_of_font(const FontFile& file) const {
    const std::string key = file.path + "#" + std::to_string(file.index);
    if (const auto known = slot_of_file.find(key); known != slot_of_file.end()) return known->second;
    int s = -1;
    try {
      s = add_slot(shared_font_file(file.path), file.index, size);
    } catch (const FontError&) {
      // A file that does not load stays unused.
    }
    slot_of_file.emplace(key, s);
    return s;
  }

  // The face that draws `cp`: the caption face when it has it, otherwise the installed face
  // fontconfig names; -1 when none has it, and the character is then left out.
  int slot_for(char32_t cp) const {
    if (const auto it = slot_of.find(cp); it != slot_of.end()) return it->second;
    int slot = 0;
    if (!has(0, cp) && !uni::is_space(cp) &&
        !u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) {
      slot = -1;
      if (const std::optional<FontFile> file = fallback_font_for(cp, language)) {
        const int s = slot_of_font(*file);
        if (s >= 0 && has(s, cp)) slot = s;
      }
    }
    slot_of.emplace(cp, slot);
    return slot;
  }

  // The colour face fontconfig names for emoji; -1 when none is installed.
  int emoji_slot() const {
    if (!emoji) {
      emoji = -1;
      if (const std::optional<FontFile> file = fallback_font_for(0x1F600, CaptionLanguage::other, true)) {
        const int s = slot_of_font(*file);
        if (s >= 0 && slots[static_cast<std::size_t>(s)].color) emoji = s;
      }
    }
    return *emoji;
  }

  // The face for `cp` followed by `next`: an emoji presentation sequence comes whole from the
  // emoji face when it has the character (a keycap's digit, a heart with U+FE0F).
  int slot_for(char32_t cp, char32_t next) const {
    if (wants_emoji(cp, next)) {
      const int e = emoji_slot();
      if (e >= 0 && has(e, cp)) return e;
    }
    return slot_for(cp);
  }

  struct Run {
    std::size_t begin, end;
    hb_script_t script;
    int slot;
  };

  // Splits [begin, end) into runs of one face and one script, since HarfBuzz assumes one script
  // per buffer. Blanks stay in the run before them when its face has them.
  std::vector<Run> face_runs(std::string_view text, std::size_t begin, std::size_t end) const {
    const auto neutral = [](hb_script_t s) {
      return s == HB_SCRIPT_COMMON || s == HB_SCRIPT_INHERITED || s == HB_SCRIPT_UNKNOWN;
    };
    hb_unicode_funcs_t* ufuncs = hb_unicode_funcs_get_default();
    std::vector<Run> runs;
    bool open = false;  // a left-out character closes the run
    for (std::size_t pos = begin; pos < end;) {
      const std::size_t start = pos;
      const char32_t cp = utf8::next(text, pos);
      std::size_t peek = pos;
      const char32_t next = pos < end ? utf8::next(text, peek) : 0;
      int slot;
      if (open && attaches(cp))
        slot = runs.back().slot;
      else if (open && uni::is_space(cp) && runs.back().slot != 0 && !slots[runs.back().slot].color &&
               has(runs.back().slot, cp))
        slot = runs.back().slot;
      else
        slot = slot_for(cp, next);
      if (slot < 0) {
        open = false;
        continue;
      }
      const hb_script_t s = hb_unicode_script(ufuncs, cp);
      if (!open || runs.back().slot != slot) {
        runs.push_back({start, pos, s, slot});
        open = true;
        continue;
      }
      Run& run = runs.back();
      if (!neutral(s) && s != run.script) {
        if (neutral(run.script))
          run.script = s;  // leading neutrals join the first real script
        else
          runs.push_back({start, pos, s, slot});
      }
      runs.back().end = pos;
    }
    return runs;
  }

  // Shapes the line in visual order: BiDi runs (left to right on the line), each split into face
  // and script runs shaped in its direction; returns the advance. A tab is shaped as a blank.
  double shape(std::string_view original, std::vector<Glyph>* glyphs, Direction base) const {
    std::string tabless;
    std::string_view text = original;
    if (original.find('\t') != std::string_view::npos) {
      tabless = original;
      std::replace(tabless.begin(), tabless.end(), '\t', ' ');
      text = tabless;
    }
    double pen = 0;
    const HbBuffer buffer(hb_buffer_create());
    hb_buffer_t* buf = buffer.get();
    for (const BidiRun& bidi : bidi_runs(text, base)) {
      std::vector<Run> runs = face_runs(text, bidi.begin, bidi.end);
      if (bidi.rtl) std::reverse(runs.begin(), runs.end());
      for (const Run& run : runs) {
        const FaceSlot& face = slots[static_cast<std::size_t>(run.slot)];
        hb_buffer_clear_contents(buf);
        hb_buffer_add_utf8(buf, text.data(), static_cast<int>(text.size()), static_cast<unsigned>(run.begin),
                           static_cast<int>(run.end - run.begin));
        hb_buffer_set_script(buf, run.script == HB_SCRIPT_COMMON ? HB_SCRIPT_LATIN : run.script);
        hb_buffer_set_direction(buf, bidi.rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
        hb_buffer_set_language(buf, hb_language ? hb_language : hb_language_get_default());
        hb_shape(face.hb_font.get(), buf, nullptr, 0);
        unsigned n = 0;
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
        const hb_glyph_position_t* position = hb_buffer_get_glyph_positions(buf, &n);
        const double unit = face.scale / 64.0;
        for (unsigned g = 0; g < n; ++g) {
          if (glyphs)
            glyphs->push_back(
                {info[g].codepoint, pen + position[g].x_offset * unit, -position[g].y_offset * unit, run.slot});
          pen += position[g].x_advance * unit;
        }
      }
    }
    return pen;
  }
};

Face::Face(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Face::~Face() = default;
int Face::size() const noexcept { return impl_->size; }
double Face::ascender() const noexcept { return impl_->ascender; }
CaptionLanguage Face::language() const noexcept { return impl_->language; }

std::string Face::family_of(char32_t cp) const {
  const int slot = impl_->slot_for(cp, 0);
  if (slot < 0) return {};
  const char* family = impl_->slots[static_cast<std::size_t>(slot)].face->family_name;
  return family ? family : "";
}

std::u32string Face::undrawable(std::string_view text) const {
  std::u32string out;
  for (const char32_t cp : utf8::decode(text)) {
    if (uni::is_space(cp) || cp == '\t' || cp == '\n' || cp == '\r' || attaches(cp) ||
        u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_DEFAULT_IGNORABLE_CODE_POINT))
      continue;
    if (impl_->slot_for(cp) < 0 && out.find(cp) == std::u32string::npos) out.push_back(cp);
  }
  return out;
}

namespace {

std::string undrawable_text(const std::u32string& characters) {
  std::string list;
  for (const char32_t cp : characters) {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
    if (!list.empty()) list += ", ";
    list += utf8::encode(cp) + " (" + code + ")";
  }
  return "No font here can draw: " + list + ". Remove or replace these characters / 本机没有能显示这些字符的字体：" +
         list + "。请删除或替换这些字符。";
}

}  // namespace

UndrawableCharacters::UndrawableCharacters(const std::u32string& characters)
    : std::runtime_error(undrawable_text(characters)) {}

double Face::advance(std::string_view text, Direction base) const {
  std::string key(text);
  key += base == Direction::rtl ? 'R' : 'L';
  const auto it = impl_->advances.find(key);
  if (it != impl_->advances.end()) return it->second;
  const double width = impl_->shape(text, nullptr, base);
  impl_->advances.emplace(std::move(key), width);
  return width;
}

namespace {

// Blends a coverage mask in the ink colour over the canvas at whole-pixel position (left, top).
void blend_mask(Image& canvas, const FT_Bitmap& bm, int left, int top, Rgba ink) {
  for (unsigned r = 0; r < bm.rows; ++r) {
    const int cy = top + static_cast<int>(r);
    if (cy < 0 || cy >= canvas.height) continue;
    const unsigned char* src = bm.buffer + static_cast<std::ptrdiff_t>(r) * bm.pitch;
    std::uint8_t* dst = canvas.row(cy);
    for (unsigned c = 0; c < bm.width; ++c) {
      const int cx = left + static_cast<int>(c);
      const unsigned m = src[c];
      if (m == 0 || cx < 0 || cx >= canvas.width) continue;
      std::uint8_t* p = dst + static_cast<std::size_t>(cx) * 4;
      const unsigned inv = 255 - m;
      p[0] = static_cast<std::uint8_t>((p[0] * inv + ink.r * m + 127) / 255);
      p[1] = static_cast<std::uint8_t>((p[1] * inv + ink.g * m + 127) / 255);
      p[2] = static_cast<std::uint8_t>((p[2] * inv + ink.b * m + 127) / 255);
      p[3] = static_cast<std::uint8_t>(m + (p[3] * inv + 127) / 255);
    }
  }
}

// Blends a colour picture (premultiplied BGRA) scaled by `scale` with its top-left corner at
// (x0, y0); each canvas pixel takes the area average of the picture pixels it covers.
void blend_picture(Image& canvas, const FT_Bitmap& bm, double x0, double y0, double scale) {
  const double inv = 1 / scale, area = inv * inv;
  const int left = static_cast<int>(std::floor(x0)), right = static_cast<int>(std::ceil(x0 + bm.width * scale));
  const int top = static_cast<int>(std::floor(y0)), bottom = static_cast<int>(std::ceil(y0 + bm.rows * scale));
  for (int y = std::max(top, 0); y < std::min(bottom, canvas.height); ++y) {
    const double sy0 = std::max(0.0, (y - y0) * inv), sy1 = std::min<double>(bm.rows, (y + 1 - y0) * inv);
    if (sy1 <= sy0) continue;
    std::uint8_t* row = canvas.row(y);
    for (int x = std::max(left, 0); x < std::min(right, canvas.width); ++x) {
      const double sx0 = std::max(0.0, (x - x0) * inv), sx1 = std::min<double>(bm.width, (x + 1 - x0) * inv);
      if (sx1 <= sx0) continue;
      double sum[4] = {0, 0, 0, 0};  // b, g, r, a
      for (int sy = static_cast<int>(sy0); sy < sy1; ++sy) {
        const double wy = std::min<double>(sy + 1, sy1) - std::max<double>(sy, sy0);
        const unsigned char* src = bm.buffer + static_cast<std::ptrdiff_t>(sy) * bm.pitch;
        for (int sx = static_cast<int>(sx0); sx < sx1; ++sx) {
          const double w = wy * (std::min<double>(sx + 1, sx1) - std::max<double>(sx, sx0));
          for (int c = 0; c < 4; ++c) sum[c] += w * src[sx * 4 + c];
        }
      }
      const double a = sum[3] / area;
      if (a <= 0) continue;
      std::uint8_t* p = row + static_cast<std::size_t>(x) * 4;
      const double keep = 1 - a / 255;
      p[0] = static_cast<std::uint8_t>(std::lround(std::min(255.0, p[0] * keep + sum[2] / area)));
      p[1] = static_cast<std::uint8_t>(std::lround(std::min(255.0, p[1] * keep + sum[1] / area)));
      p[2] = static_cast<std::uint8_t>(std::lround(std::min(255.0, p[2] * keep + sum[0] / area)));
      p[3] = static_cast<std::uint8_t>(std::lround(std::min(255.0, a + p[3] * keep)));
    }
  }
}

}  // namespace

void Face::draw(Image& canvas, double x, double top, std::string_view text, Rgba ink, Direction base) const {
  std::vector<Glyph> glyphs;
  impl_->shape(text, &glyphs, base);
  const double baseline = top + impl_->ascender;
  for (const Glyph& g : glyphs) {
    const FaceSlot& face = impl_->slots[static_cast<std::size_t>(g.slot)];
    FT_GlyphSlot slot = face.face->glyph;
    const double gx = x + g.x, gy = baseline + g.y;
    if (face.color) {
      if (FT_Load_Glyph(face.face.get(), g.id, FT_LOAD_COLOR) != 0) continue;
      if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) continue;
      if (slot->bitmap.pixel_mode == FT_PIXEL_MODE_BGRA)
        blend_picture(canvas, slot->bitmap, gx + slot->bitmap_left * face.scale, gy - slot->bitmap_top * face.scale,
                      face.scale);
      continue;
    }
    const double ix = std::floor(gx), iy = std::floor(gy);
    if (FT_Load_Glyph(face.face.get(), g.id, kLoadFlags) != 0) continue;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
      // Shift the outline by the sub-pixel remainder so fractional positions are kept.
      FT_Outline_Translate(&slot->outline, static_cast<FT_Pos>(std::lround((gx - ix) * 64)),
                           -static_cast<FT_Pos>(std::lround((gy - iy) * 64)));
    }
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) continue;
    blend_mask(canvas, slot->bitmap, static_cast<int>(ix) + slot->bitmap_left, static_cast<int>(iy) - slot->bitmap_top,
               ink);
  }
}

std::shared_ptr<const FontSource> find_font_source() {
  std::vector<std::string> candidates;
  if (const char* env = std::getenv("IMAGE_FONT"); env && *env) candidates.emplace_back(env);
  candidates.insert(candidates.end(), std::begin(kCandidates), std::end(kCandidates));
  return find_font_source(candidates);
}

std::shared_ptr<const FontSource> find_font_source(const std::vector<std::string>& candidates) {
  for (const std::string& path : candidates) {
    if (!is_regular_file(path)) continue;
    // The first existing candidate is final: a file that cannot be read fails the caption.
    const MappedFile file = map_font_file(path);
    return std::make_shared<const FontSource>(path, static_cast<const unsigned char*>(file.data), file.size, false,
                                              file.data, known_language_faces(path, file));
  }
  return std::make_shared<const FontSource>("(built-in)", pictora_builtin_font,
                                            static_cast<std::size_t>(pictora_builtin_font_size), true, nullptr);
}

std::shared_ptr<const Face> open_face(const std::shared_ptr<const FontSource>& source, int size,
                                      CaptionLanguage language) {
  if (size <= 0) throw FontError("font size must be positive");
  const int pixel_size = source->builtin ? kBuiltinSize : size;
  auto impl = std::make_unique<Face::Impl>();
  FT_Library library = nullptr;
  if (FT_Error err = FT_Init_FreeType(&library)) throw FontError("cannot start FreeType: " + ft_error(err));
  impl->library.reset(library);
  impl->size = pixel_size;
  impl->language = language;
  if (const char* name = hb_language_name(language)) impl->hb_language = hb_language_from_string(name, -1);
  impl->add_slot(source, source->faces[static_cast<std::size_t>(language)], pixel_size);
  impl->ascender = impl->slots[0].face->size->metrics.ascender / 64.0;
  return std::make_shared<const Face>(std::move(impl));
}

namespace {
std::shared_ptr<const FontSource> shared_font_file(const std::string& path) {
  static std::mutex mutex;
  static std::map<std::string, std::weak_ptr<const FontSource>> open;
  const std::lock_guard lock(mutex);
  if (std::shared_ptr<const FontSource> known = open[path].lock()) return known;
  std::shared_ptr<const FontSource> source = find_font_source(std::vector<std::string>{path});
  if (source->builtin) throw FontError("cannot open font " + path);
  open[path] = source;
  return source;
}
}  // namespace

std::shared_ptr<const Face> font(int size, CaptionLanguage language) {
  return open_face(find_font_source(), size, language);
}

std::shared_ptr<const Face> FaceCache::get(int size, CaptionLanguage language) {
  if (source_error_) std::rethrow_exception(source_error_);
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
  return changed(uni::to_simplified(han)) > changed(uni::to_traditional(han)) ? CaptionLanguage::traditional_chinese
                                                                              : CaptionLanguage::simplified_chinese;
}

Direction paragraph_direction(std::string_view paragraph) {
  if (!has_right_to_left(paragraph)) return Direction::ltr;
  const Utf16 u = to_utf16(paragraph);
  return ubidi_getBaseDirection(u.text.getBuffer(), u.text.length()) == UBIDI_RTL ? Direction::rtl : Direction::ltr;
}

namespace {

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

// Where ICU's line breaker allows a paragraph to break (byte offsets, ascending, after the start
// and before the end). Dictionary breaking for Thai, Lao, Khmer and Burmese is ICU's own. Kept per
// thread: fitting asks for the same paragraphs at every size.
const std::vector<std::size_t>& icu_breaks(std::string_view paragraph) {
  auto& breaker = per_thread<std::unique_ptr<icu::BreakIterator>, struct LineBreaker>();
  auto& known = per_thread<std::unordered_map<std::string, std::vector<std::size_t>>, struct LineBreaks>();
  if (const auto it = known.find(std::string(paragraph)); it != known.end()) return it->second;
  if (!breaker) {
    UErrorCode status = U_ZERO_ERROR;
    breaker.reset(icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status))
      throw std::runtime_error(std::string("ICU line breaking unavailable: ") + u_errorName(status));
  }
  if (known.size() > 256) known.clear();
  const Utf16 u = to_utf16(paragraph);
  breaker->setText(u.text);
  std::vector<std::size_t> breaks;
  for (int32_t b = breaker->next(); b != icu::BreakIterator::DONE && b < u.text.length(); b = breaker->next())
    breaks.push_back(u.byte_at[static_cast<std::size_t>(b)]);
  return known.emplace(std::string(paragraph), std::move(breaks)).first->second;
}

}  // namespace

namespace {

// Marks that line-breaking rules (UAX #14) keep off the start of a line: closing brackets and
// quotes, commas, stops, "!" and "?", small kana, "%" and the like, combining marks.
bool may_start_line(char32_t cp) {
  switch (u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_LINE_BREAK)) {
    case U_LB_CLOSE_PUNCTUATION:
    case U_LB_CLOSE_PARENTHESIS:
    case U_LB_EXCLAMATION:
    case U_LB_INFIX_NUMERIC:
    case U_LB_BREAK_SYMBOLS:
    case U_LB_NONSTARTER:
    case U_LB_CONDITIONAL_JAPANESE_STARTER:
    case U_LB_INSEPARABLE:
    case U_LB_POSTFIX_NUMERIC:
    case U_LB_COMBINING_MARK:
    case U_LB_ZWJ:
    case U_LB_E_MODIFIER: return false;
    default: return u_charType(static_cast<UChar32>(cp)) != U_FINAL_PUNCTUATION;
  }
}

// Opening brackets and quotes belong with what follows them.
bool may_end_line(char32_t cp) {
  return u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_LINE_BREAK) != U_LB_OPEN_PUNCTUATION &&
         u_charType(static_cast<UChar32>(cp)) != U_INITIAL_PUNCTUATION;
}

bool is_number(char32_t cp) {
  const int type = u_charType(static_cast<UChar32>(cp));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_OTHER_NUMBER;
}

bool is_cjk(char32_t cp) {
  UErrorCode status = U_ZERO_ERROR;
  switch (uscript_getScript(static_cast<UChar32>(cp), &status)) {
    case USCRIPT_HAN:
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA:
    case USCRIPT_HANGUL:
    case USCRIPT_BOPOMOFO: return true;
    default: return false;
  }
}

bool is_straight_quote(char32_t cp) { return cp == '"' || cp == '\''; }

// Words that say what the number before them measures or counts. Compared in lower case; a
// compound ("km/h", "m²") is a unit when each part is.
bool is_unit(std::u32string_view word) {
  static const std::vector<std::u32string> units = [] {
    std::vector<std::u32string> list;
    const char* const words[] = {
        // length, area, volume, mass
        "mm", "cm", "dm", "m", "km", "µm", "μm", "um", "nm", "in", "inch", "inches", "ft", "feet", "foot", "yd", "yard",
        "yards", "mi", "mile", "miles", "g", "kg", "mg", "µg", "lb", "lbs", "oz", "ozs", "fl", "t", "ton", "tons", "ml",
        "l", "cl", "dl", "ltr", "liter", "liters", "litre", "litres", "gal", "gallon", "gallons", "qt", "pt", "cc",
        "sq", "cu", "gsm",
        // power, sound, light, data, speed
        "w", "kw", "mw", "v", "kv", "mv", "a", "ma", "mah", "ah", "wh", "kwh", "hz", "khz", "mhz", "ghz", "db", "dba",
        "lm", "lx", "lux", "k", "mb", "gb", "tb", "kb", "mbps", "gbps", "kbps", "ppi", "dpi", "fps", "rpm", "psi",
        "bar", "pa", "kpa", "mpa", "n", "nm", "cfm", "mph", "kmh", "mp", "x",
        // time and counts
        "s", "sec", "secs", "second", "seconds", "min", "mins", "minute", "minutes", "h", "hr", "hrs", "hour", "hours",
        "ms", "d", "day", "days", "pcs", "pc", "pieces", "pack", "packs", "pairs",
        // German, Russian, Vietnamese, Spanish, French, Portuguese, Italian
        "std", "stunden", "stück", "stk", "sek", "tage", "мм", "см", "дм", "м", "км", "г", "кг", "мг", "мл", "л", "вт",
        "квт", "в", "мач", "гц", "кгц", "мгц", "ггц", "дб", "лм", "ч", "час", "часа", "часов", "мин", "сек", "с", "шт",
        "дюйм", "дюйма", "дюймов", "об", "giờ", "phút", "giây", "cái", "chiếc", "lít", "horas", "heures", "litros",
        "ore", "minutos", "มล", "มม", "ซม", "กก", "กรัม", "ลิตร", "ชั่วโมง", "นาที", "วัตต์", "مل", "مم", "سم", "كجم", "كغ",
        "غ", "لتر", "ساعة", "ساعات", "دقيقة", "واط"};
    for (const char* w : words) list.push_back(utf8::decode(w));
    return list;
  }();
  if (word.empty()) return false;
  // A symbol of its own: "°C", "%", "‰", "″", "℃", "€".
  const auto first = static_cast<UChar32>(word.front());
  if (word.front() == U'°' || word.front() == U'%' || word.front() == U'‰' || word.front() == U'″' ||
      word.front() == U'′' || word.front() == U'℃' || word.front() == U'℉' || u_charType(first) == U_CURRENCY_SYMBOL)
    return true;
  for (std::size_t begin = 0; begin <= word.size();) {
    std::size_t end = word.find_first_of(U"/·", begin);
    if (end == std::u32string_view::npos) end = word.size();
    std::u32string part(word.substr(begin, end - begin));
    while (!part.empty() && (part.back() == U'²' || part.back() == U'³' || part.back() == '2' || part.back() == '3'))
      part.pop_back();
    for (char32_t& c : part) c = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
    if (std::find(units.begin(), units.end(), part) == units.end()) return false;
    begin = end + 1;
  }
  return true;
}

// A sign or operator standing before a number: "± 0.5", "< 5", "20 x 30".
bool is_sign(std::u32string_view word) {
  return word.size() == 1 && std::u32string_view(U"+-−±~≈<>≤≥×xX$€£¥").find(word.front()) != std::u32string_view::npos;
}

// The words of a paragraph as code points with their byte offsets, for looking around a break.
struct Chars {
  std::u32string cps;
  std::vector<std::size_t> at;  // byte offset of each code point, and of the end
  // For each code point, where the run of non-blanks holding it (or, for a blank, the run before
  // it) begins, and where the run holding it (or, for a blank, after it) ends: found once, so
  // that looking around every break of a long word costs nothing more.
  std::vector<std::size_t> run_begin, run_end;

  explicit Chars(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
      at.push_back(pos);
      cps.push_back(utf8::next(text, pos));
    }
    at.push_back(text.size());
    const std::size_t n = cps.size();
    run_begin.resize(n + 1);
    run_end.resize(n + 1);
    for (std::size_t i = 0; i <= n; ++i) run_begin[i] = i > 0 && !uni::is_space(cps[i - 1]) ? run_begin[i - 1] : i;
    for (std::size_t i = n + 1; i-- > 0;) run_end[i] = i < n && !uni::is_space(cps[i]) ? run_end[i + 1] : i;
  }
  std::size_t index_of(std::size_t byte) const {
    return static_cast<std::size_t>(std::lower_bound(at.begin(), at.end(), byte) - at.begin());
  }
  // The non-blank run ending just before code point `end` (blanks before `end` skipped first).
  std::u32string_view word_before(std::size_t end) const {
    while (end > 0 && uni::is_space(cps[end - 1])) --end;
    return std::u32string_view(cps).substr(run_begin[end], end - run_begin[end]);
  }
  std::u32string_view word_after(std::size_t begin) const {
    return std::u32string_view(cps).substr(begin, run_end[begin] - begin);
  }
};

// The word without the punctuation that closes a sentence or a bracket after it.
std::u32string_view without_trailing_marks(std::u32string_view word) {
  while (!word.empty() && std::u32string_view(U".,;:!?)]}）】」』》").find(word.back()) != std::u32string_view::npos)
    word.remove_suffix(1);
  return word;
}

bool ends_in_number(std::u32string_view word) { return !word.empty() && is_number(word.back()); }

// Whether the compound between code points `begin` and `end` is wider than a line; asked for
// every hyphen of a compound, measured once per compound.
using CompoundTooWide = std::function<bool(std::size_t begin, std::size_t end)>;

// Whether a line may break at code point `i` of the paragraph (an ICU break opportunity).
bool may_break_at(const Chars& chars, std::size_t i, const CompoundTooWide& too_wide) {
  const std::u32string& cps = chars.cps;
  const char32_t first = cps[i];
  std::size_t last_at = i;  // the last visible character before the break
  while (last_at > 0 && uni::is_space(cps[last_at - 1])) --last_at;
  if (last_at == 0) return true;  // only blanks before: the first line is empty
  const char32_t last = cps[last_at - 1];
  const bool blank = last_at < i;
  if (!may_start_line(first) || !may_end_line(last)) return false;
  // Straight quotes by context: one after a blank (or a line's start, or an opening bracket)
  // opens, one before a blank closes.
  if (!blank && is_straight_quote(last) &&
      (last_at == 1 || uni::is_space(cps[last_at - 2]) || !may_end_line(cps[last_at - 2])))
    return false;
  if (is_straight_quote(first) && (i + 1 == cps.size() || uni::is_space(cps[i + 1]))) return false;
  if (blank) {
    const std::u32string_view before = chars.word_before(i), after = without_trailing_marks(chars.word_after(i));
    // A number keeps its unit ("40 mm"), a unit the one it belongs with ("16.9 fl oz"), a sign
    // its number ("± 0.5").
    if (ends_in_number(before) && !after.empty() && is_cjk(after.front())) return false;  // "24 小时"
    if (is_unit(after)) {
      if (ends_in_number(before)) return false;
      if (is_unit(before) && ends_in_number(chars.word_before(last_at - before.size()))) return false;
    }
    if (is_sign(before) && !after.empty() && is_number(after.front())) return false;
    return true;
  }
  // "500毫升", "24小时": a number keeps the character it counts.
  if (is_number(last) && is_cjk(first)) return false;
  // After a hyphen inside a compound only when the compound is too wide for a line.
  if (last == '-' || last == U'‐') return too_wide(chars.run_begin[last_at], chars.run_end[i]);
  return true;
}

// One character of a CJK script alone (apart from punctuation) on a line.
bool holds_one_cjk_character(std::u32string_view line) {
  int letters = 0;
  bool cjk = false;
  for (const char32_t cp : line) {
    const int type = u_charType(static_cast<UChar32>(cp));
    if (uni::is_space(cp) || (type >= U_DASH_PUNCTUATION && type <= U_OTHER_PUNCTUATION) ||
        type == U_INITIAL_PUNCTUATION || type == U_FINAL_PUNCTUATION)
      continue;
    ++letters;
    cjk = is_cjk(cp);
  }
  return letters == 1 && cjk;
}

// The lines of one paragraph: greedy, each as long as fits, at the breaks allowed.
void wrap_paragraph(std::string_view para, double width, const Face& face, Direction direction,
                    std::vector<std::string>& lines) {
  const Chars chars(para);
  std::unordered_map<std::size_t, bool> wide;  // by the compound's first code point
  const CompoundTooWide too_wide = [&](std::size_t begin, std::size_t end) {
    const auto [it, fresh] = wide.try_emplace(begin, false);
    if (fresh)
      it->second = face.advance(para.substr(chars.at[begin], chars.at[end] - chars.at[begin]), direction) > width;
    return it->second;
  };
  std::vector<std::size_t> breaks;  // allowed, as byte offsets, then the end
  for (const std::size_t b : icu_breaks(para))
    if (may_break_at(chars, chars.index_of(b), too_wide)) breaks.push_back(b);
  breaks.push_back(para.size());
  const auto text = [&](std::size_t from, std::size_t to) { return uni::rstrip(para.substr(from, to - from)); };
  std::vector<std::size_t> starts{0};  // of each line
  std::size_t end = 0;                 // of what the current line holds so far
  for (const std::size_t b : breaks) {
    if (end > starts.back() && face.advance(text(starts.back(), b), direction) > width) starts.push_back(end);
    end = b;
  }
  // A CJK paragraph's last line holding one character takes the previous line's last piece too.
  if (starts.size() > 1) {
    const std::size_t last = starts.back(), previous = starts[starts.size() - 2];
    if (holds_one_cjk_character(utf8::decode(para.substr(last)))) {
      const auto it = std::lower_bound(breaks.begin(), breaks.end(), last);
      if (it != breaks.begin() && *std::prev(it) > previous &&
          face.advance(text(*std::prev(it), para.size()), direction) <= width)
        starts.back() = *std::prev(it);
    }
  }
  for (std::size_t k = 0; k < starts.size(); ++k)
    lines.push_back(text(starts[k], k + 1 < starts.size() ? starts[k + 1] : para.size()));
}

}  // namespace

std::vector<std::string> wrapped(const Draw&, std::string_view text, double width, const Face& face,
                                 std::vector<Direction>* directions) {
  utf8::require_valid(text, "caption");
  std::vector<std::string> lines;
  for (std::string_view para : paragraphs(text)) {
    const Direction direction = paragraph_direction(para);
    const std::size_t before = lines.size();
    wrap_paragraph(para, width, face, direction, lines);
    if (directions) directions->insert(directions->end(), lines.size() - before, direction);
  }
  return lines;
}

CaptionLayout layout_caption(const Draw& draw, std::string_view text, const Box& box, int max_size) {
  const CaptionLanguage language = caption_language(text);
  // Each size loads its face and wraps afresh: a smaller size can break lines differently.
  for (int size = max_size; size >= kSmallestSize; --size) {
    std::shared_ptr<const Face> face = draw.font(size, language);
    std::vector<Direction> directions;
    std::vector<std::string> lines = wrapped(draw, text, box.w, *face, &directions);
    if (static_cast<double>(lines.size()) * line_pitch(size) > box.h) continue;
    bool narrow_enough = true;
    for (std::size_t k = 0; k < lines.size() && narrow_enough; ++k)
      narrow_enough = face->advance(lines[k], directions[k]) <= box.w;
    if (narrow_enough) return {std::move(face), size, std::move(lines), std::move(directions)};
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
