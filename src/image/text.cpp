#include "image/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <hb-ft.h>
#include <hb.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>

#include "core/utils/unicode.h"
#include "core/utils/utf8.h"

extern "C" const unsigned char pictora_builtin_font[];
extern "C" const unsigned char pictora_builtin_font_end[];

namespace pictora {
namespace {

constexpr int kBuiltinSize = 10;
constexpr int kSmallestSize = 14;
constexpr FT_Int32 kLoadFlags = FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;

const char* const kCandidates[] = {
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "C:/Windows/Fonts/msyh.ttc",
    "C:/Windows/Fonts/arial.ttf",
};

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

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

// The installed face that has `cp`, as fontconfig ranks them; none when no face has it. Answers
// are kept for the process (fonts are not installed while a pack is drawn).
std::optional<FontFile> fallback_font_for(char32_t cp) {
  static std::mutex mutex;
  static std::unordered_map<char32_t, std::optional<FontFile>> known;
  static FcConfig* config = nullptr;
  const std::lock_guard lock(mutex);
  if (const auto it = known.find(cp); it != known.end()) return it->second;
  if (!config) config = FcInitLoadConfigAndFonts();
  std::optional<FontFile> found;
  if (config) {
    FcPattern* pattern = FcPatternCreate();
    FcCharSet* wanted = FcCharSetCreate();
    FcCharSetAddChar(wanted, static_cast<FcChar32>(cp));
    FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    if (FcFontSet* fonts = FcFontSort(config, pattern, FcFalse, nullptr, &result)) {
      for (int i = 0; i < fonts->nfont && !found; ++i) {
        FcCharSet* has = nullptr;
        FcChar8* file = nullptr;
        int index = 0;
        if (FcPatternGetCharSet(fonts->fonts[i], FC_CHARSET, 0, &has) == FcResultMatch &&
            FcCharSetHasChar(has, static_cast<FcChar32>(cp)) &&
            FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) == FcResultMatch) {
          FcPatternGetInteger(fonts->fonts[i], FC_INDEX, 0, &index);
          found = FontFile{reinterpret_cast<const char*>(file), index};
        }
      }
      FcFontSetDestroy(fonts);
    }
    FcCharSetDestroy(wanted);
    FcPatternDestroy(pattern);
  }
  known.emplace(cp, found);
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

}  // namespace

class FontSource {
 public:
  FontSource(std::string name, const unsigned char* data, std::size_t size, bool builtin, void* mapping)
      : name(std::move(name)), data(data), size(size), builtin(builtin), mapping_(mapping) {}
  FontSource(const FontSource&) = delete;
  FontSource& operator=(const FontSource&) = delete;
  ~FontSource() {
    if (mapping_) ::munmap(mapping_, size);
  }
  const std::string name;
  const unsigned char* const data;
  const std::size_t size;
  const bool builtin;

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
  FT_Face face = nullptr;
  hb_font_t* hb_font = nullptr;
  double scale = 1;  // face pixels to caption pixels
  bool color = false;
};

struct Face::Impl {
  FT_Library library = nullptr;
  // [0]: the caption face; faces for missing characters are added as they are first needed
  // (a face is used by one thread only).
  mutable std::vector<FaceSlot> slots;
  int size = 0;
  double ascender = 0;
  mutable std::unordered_map<std::string, double> advances;  // measurements repeat a lot while fitting
  mutable std::unordered_map<char32_t, int> slot_of;         // -1: no face has the character
  mutable std::map<std::string, int> slot_of_file;

  ~Impl() {
    for (FaceSlot& slot : slots) {
      if (slot.hb_font) hb_font_destroy(slot.hb_font);
      if (slot.face) FT_Done_Face(slot.face);
    }
    if (library) FT_Done_FreeType(library);
  }

  // Adds a face of `source` at the caption's size; FontError when it does not load.
  int add_slot(std::shared_ptr<const FontSource> source, int index, int pixel_size) const {
    FaceSlot slot;
    slot.source = std::move(source);
    if (FT_Error err =
            FT_New_Memory_Face(library, slot.source->data, static_cast<FT_Long>(slot.source->size), index, &slot.face))
      throw FontError("cannot load font " + slot.source->name + ": " + ft_error(err));
    slots.push_back(slot);
    FaceSlot& added = slots.back();
    if (FT_HAS_COLOR(added.face) && !FT_IS_SCALABLE(added.face) && added.face->num_fixed_sizes > 0) {
      // A colour bitmap face: draw its nearest picture size scaled to the caption's.
      int best = 0;
      for (int i = 1; i < added.face->num_fixed_sizes; ++i)
        if (std::abs(added.face->available_sizes[i].y_ppem / 64.0 - pixel_size) <
            std::abs(added.face->available_sizes[best].y_ppem / 64.0 - pixel_size))
          best = i;
      if (FT_Error err = FT_Select_Size(added.face, best))
        throw FontError("cannot size font " + added.source->name + ": " + ft_error(err));
      added.color = true;
      added.scale = pixel_size / (added.face->size->metrics.y_ppem > 0 ? added.face->size->metrics.y_ppem : 1.0);
    } else if (FT_Error err = FT_Set_Pixel_Sizes(added.face, 0, static_cast<FT_UInt>(pixel_size))) {
      throw FontError("cannot size font " + added.source->name + ": " + ft_error(err));
    }
    added.hb_font = hb_ft_font_create_referenced(added.face);
    hb_ft_font_set_load_flags(added.hb_font, added.color ? FT_LOAD_COLOR : kLoadFlags);
    return static_cast<int>(slots.size()) - 1;
  }

  // The face that draws `cp`: the caption face when it has it, otherwise the installed face
  // fontconfig names; -1 when none has it, and the character is then left out.
  int slot_for(char32_t cp) const {
    if (const auto it = slot_of.find(cp); it != slot_of.end()) return it->second;
    int slot = 0;
    if (FT_Get_Char_Index(slots[0].face, cp) == 0 && !uni::is_space(cp) &&
        !u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) {
      slot = -1;
      if (const std::optional<FontFile> file = fallback_font_for(cp)) {
        const std::string key = file->path + "#" + std::to_string(file->index);
        const auto known = slot_of_file.find(key);
        try {
          const int s =
              known != slot_of_file.end() ? known->second : add_slot(shared_font_file(file->path), file->index, size);
          slot_of_file.emplace(key, s);
          // A file that did not load before (-1) stays unused.
          if (s >= 0 && FT_Get_Char_Index(slots[static_cast<std::size_t>(s)].face, cp) != 0) slot = s;
        } catch (const FontError&) {
          slot_of_file.emplace(key, -1);
        }
      }
    }
    slot_of.emplace(cp, slot);
    return slot;
  }

  // Shapes per face and script run, since HarfBuzz assumes one script per buffer; returns the
  // advance. A tab is shaped as a blank.
  double shape(std::string_view original, std::vector<Glyph>* glyphs) const {
    std::string tabless;
    std::string_view text = original;
    if (original.find('\t') != std::string_view::npos) {
      tabless = original;
      std::replace(tabless.begin(), tabless.end(), '\t', ' ');
      text = tabless;
    }
    struct Run {
      std::size_t begin, end;
      hb_script_t script;
      int slot;
    };
    const auto neutral = [](hb_script_t s) {
      return s == HB_SCRIPT_COMMON || s == HB_SCRIPT_INHERITED || s == HB_SCRIPT_UNKNOWN;
    };
    hb_unicode_funcs_t* ufuncs = hb_unicode_funcs_get_default();
    std::vector<Run> runs;
    bool open = false;  // a left-out character closes the run
    for (std::size_t pos = 0; pos < text.size();) {
      const std::size_t start = pos;
      const char32_t cp = utf8::next(text, pos);
      const int slot = open && attaches(cp) ? runs.back().slot : slot_for(cp);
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
    double pen = 0;
    hb_buffer_t* buf = hb_buffer_create();
    for (const Run& run : runs) {
      const FaceSlot& face = slots[static_cast<std::size_t>(run.slot)];
      hb_buffer_clear_contents(buf);
      hb_buffer_add_utf8(buf, text.data(), static_cast<int>(text.size()), static_cast<unsigned>(run.begin),
                         static_cast<int>(run.end - run.begin));
      hb_buffer_set_script(buf, run.script == HB_SCRIPT_COMMON ? HB_SCRIPT_LATIN : run.script);
      hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
      hb_buffer_set_language(buf, hb_language_get_default());
      hb_shape(face.hb_font, buf, nullptr, 0);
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
    hb_buffer_destroy(buf);
    return pen;
  }
};

Face::Face(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Face::~Face() = default;
int Face::size() const noexcept { return impl_->size; }
double Face::ascender() const noexcept { return impl_->ascender; }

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

double Face::advance(std::string_view text) const {
  const auto it = impl_->advances.find(std::string(text));
  if (it != impl_->advances.end()) return it->second;
  const double width = impl_->shape(text, nullptr);
  impl_->advances.emplace(std::string(text), width);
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

void Face::draw(Image& canvas, double x, double top, std::string_view text, Rgba ink) const {
  std::vector<Glyph> glyphs;
  impl_->shape(text, &glyphs);
  const double baseline = top + impl_->ascender;
  for (const Glyph& g : glyphs) {
    const FaceSlot& face = impl_->slots[static_cast<std::size_t>(g.slot)];
    FT_GlyphSlot slot = face.face->glyph;
    const double gx = x + g.x, gy = baseline + g.y;
    if (face.color) {
      if (FT_Load_Glyph(face.face, g.id, FT_LOAD_COLOR) != 0) continue;
      if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) continue;
      if (slot->bitmap.pixel_mode == FT_PIXEL_MODE_BGRA)
        blend_picture(canvas, slot->bitmap, gx + slot->bitmap_left * face.scale, gy - slot->bitmap_top * face.scale,
                      face.scale);
      continue;
    }
    const double ix = std::floor(gx), iy = std::floor(gy);
    if (FT_Load_Glyph(face.face, g.id, kLoadFlags) != 0) continue;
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
    return std::make_shared<const FontSource>(path, static_cast<const unsigned char*>(map),
                                              static_cast<std::size_t>(st.st_size), false, map);
  }
  return std::make_shared<const FontSource>("(built-in)", pictora_builtin_font,
                                            static_cast<std::size_t>(pictora_builtin_font_end - pictora_builtin_font),
                                            true, nullptr);
}

std::shared_ptr<const Face> open_face(const std::shared_ptr<const FontSource>& source, int size) {
  if (size <= 0) throw FontError("font size must be positive");
  const int pixel_size = source->builtin ? kBuiltinSize : size;
  auto impl = std::make_unique<Face::Impl>();
  if (FT_Error err = FT_Init_FreeType(&impl->library)) throw FontError("cannot start FreeType: " + ft_error(err));
  impl->size = pixel_size;
  impl->add_slot(source, 0, pixel_size);  // index 0: the first face of a collection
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

std::shared_ptr<const Face> font(int size) { return open_face(find_font_source(), size); }

std::shared_ptr<const Face> FaceCache::get(int size) {
  if (source_error_) std::rethrow_exception(source_error_);
  auto& slot = faces_[size];
  if (!slot) slot = open_face(source_, size);
  return slot;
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

bool ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Length in bytes of the token at `pos`.
std::size_t token_length(std::string_view s, std::size_t pos) {
  const auto alnum_run = [&](std::size_t p) {
    std::size_t e = p;
    while (e < s.size() && ascii_alnum(s[e])) ++e;
    return e;
  };
  if (ascii_alnum(s[pos])) {
    std::size_t end = alnum_run(pos);
    for (;;) {
      std::size_t joiner = 0;
      if (end < s.size() && (s[end] == '-' || s[end] == '\''))
        joiner = 1;
      else if (s.substr(end, 3) == "\u2019")
        joiner = 3;
      if (joiner == 0 || end + joiner >= s.size() || !ascii_alnum(s[end + joiner])) break;
      end = alnum_run(end + joiner);
    }
    return end - pos;
  }
  if (s[pos] == ' ' || s[pos] == '\t') {
    std::size_t end = pos;
    while (end < s.size() && (s[end] == ' ' || s[end] == '\t')) ++end;
    return end - pos;
  }
  std::size_t end = pos;
  utf8::next(s, end);
  return end - pos;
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

// The first (or last) character of the tokens that is not white space; 0 when there is none.
char32_t first_visible(std::span<const std::string> tokens) {
  for (const std::string& t : tokens)
    for (std::size_t pos = 0; pos < t.size();)
      if (const char32_t cp = utf8::next(t, pos); !uni::is_space(cp)) return cp;
  return 0;
}

char32_t last_visible(std::span<const std::string> tokens) {
  char32_t last = 0;
  for (const std::string& t : tokens)
    for (std::size_t pos = 0; pos < t.size();)
      if (const char32_t cp = utf8::next(t, pos); !uni::is_space(cp)) last = cp;
  return last;
}

// Where a full line breaks when `line` (its tokens, the next token last) overflows: before the
// next token, unless the new line would start with a mark that may not start one or the old
// line end with an opening bracket; then before as few earlier tokens as it takes. 0 when no
// break is allowed: the token then stays on this line.
std::size_t break_before(const std::vector<std::string>& line) {
  for (std::size_t k = line.size() - 1; k > 0; --k) {
    const std::span<const std::string> kept(line.data(), k), moved(line.data() + k, line.size() - k);
    const char32_t first = first_visible(moved), last = last_visible(kept);
    if ((first == 0 || may_start_line(first)) && (last == 0 || may_end_line(last))) return k;
  }
  return 0;
}

std::string joined(std::span<const std::string> tokens) {
  std::string out;
  for (const std::string& t : tokens) out += t;
  return out;
}

}  // namespace

std::vector<std::string> wrapped(const Draw&, std::string_view text, double width, const Face& face) {
  utf8::require_valid(text, "caption");
  std::vector<std::string> lines;
  for (std::string_view para : paragraphs(text)) {
    std::vector<std::string> line;  // the current line's tokens
    std::string current;            // and their text
    for (std::size_t pos = 0; pos < para.size();) {
      const std::size_t len = token_length(para, pos);
      const std::string_view token = para.substr(pos, len);
      pos += len;
      const bool overflows = !current.empty() && face.advance(current + std::string(token)) > width;
      line.emplace_back(token);
      if (!overflows) {
        current += token;
        continue;
      }
      const std::size_t k = break_before(line);
      if (k == 0) {
        current += token;
        continue;
      }
      lines.push_back(uni::rstrip(joined(std::span(line).first(k))));
      line.erase(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(k));
      // The blanks at a break vanish.
      while (!line.empty() && uni::lstrip(line.front()).empty()) line.erase(line.begin());
      if (!line.empty()) line.front() = uni::lstrip(line.front());
      current = joined(line);
    }
    lines.push_back(uni::rstrip(current));
  }
  return lines;
}

CaptionLayout layout_caption(const Draw& draw, std::string_view text, const Box& box, int max_size) {
  // Each size loads its face and wraps afresh: a smaller size can break lines differently.
  for (int size = max_size; size >= kSmallestSize; --size) {
    std::shared_ptr<const Face> face = draw.font(size);
    std::vector<std::string> lines = wrapped(draw, text, box.w, *face);
    if (static_cast<double>(lines.size()) * line_pitch(size) > box.h) continue;
    const bool narrow_enough =
        std::all_of(lines.begin(), lines.end(), [&](const std::string& l) { return face->advance(l) <= box.w; });
    if (narrow_enough) return {std::move(face), size, std::move(lines)};
  }
  throw CaptionDoesNotFit();
}

void fit_text(Draw& draw, std::string_view text, const Box& box, int max_size, Rgba color) {
  const CaptionLayout layout = layout_caption(draw, text, box, max_size);
  const int pitch = line_pitch(layout.size);
  for (std::size_t k = 0; k < layout.lines.size(); ++k)
    if (!layout.lines[k].empty())
      layout.face->draw(draw.canvas, box.x, box.y + static_cast<double>(k) * pitch, layout.lines[k], color);
}

}  // namespace pictora
