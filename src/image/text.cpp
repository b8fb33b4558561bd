#include "image/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <fcntl.h>
#include <hb-ft.h>
#include <hb.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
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
  double x, y;  // pen position relative to the origin on the baseline, pixels
};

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

struct Face::Impl {
  std::shared_ptr<const FontSource> source;  // the face reads the file's bytes as it draws
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  hb_font_t* hb_font = nullptr;
  int size = 0;
  double ascender = 0;
  mutable std::unordered_map<std::string, double> advances;  // measurements repeat a lot while fitting

  ~Impl() {
    if (hb_font) hb_font_destroy(hb_font);
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }

  // Shapes per script run, since HarfBuzz assumes one script per buffer; returns the advance.
  double shape(std::string_view text, std::vector<Glyph>* glyphs) const {
    hb_unicode_funcs_t* ufuncs = hb_unicode_funcs_get_default();
    std::vector<std::pair<std::size_t, hb_script_t>> runs;  // byte start, script
    hb_script_t current = HB_SCRIPT_COMMON;
    for (std::size_t pos = 0; pos < text.size();) {
      const std::size_t start = pos;
      const hb_script_t s = hb_unicode_script(ufuncs, utf8::next(text, pos));
      const bool neutral = s == HB_SCRIPT_COMMON || s == HB_SCRIPT_INHERITED || s == HB_SCRIPT_UNKNOWN;
      if (runs.empty()) {
        runs.emplace_back(start, s);
        current = s;
      } else if (!neutral && s != current) {
        if (current == HB_SCRIPT_COMMON || current == HB_SCRIPT_INHERITED || current == HB_SCRIPT_UNKNOWN)
          runs.back().second = s;  // leading neutrals join the first real script
        else
          runs.emplace_back(start, s);
        current = s;
      }
    }
    double pen = 0;
    hb_buffer_t* buf = hb_buffer_create();
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const std::size_t begin = runs[i].first;
      const std::size_t end = i + 1 < runs.size() ? runs[i + 1].first : text.size();
      hb_buffer_clear_contents(buf);
      hb_buffer_add_utf8(buf, text.data(), static_cast<int>(text.size()), static_cast<unsigned>(begin),
                         static_cast<int>(end - begin));
      const hb_script_t script = runs[i].second == HB_SCRIPT_COMMON ? HB_SCRIPT_LATIN : runs[i].second;
      hb_buffer_set_script(buf, script);
      hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
      hb_buffer_set_language(buf, hb_language_get_default());
      hb_shape(hb_font, buf, nullptr, 0);
      unsigned n = 0;
      const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
      const hb_glyph_position_t* position = hb_buffer_get_glyph_positions(buf, &n);
      for (unsigned g = 0; g < n; ++g) {
        if (glyphs)
          glyphs->push_back({info[g].codepoint, pen + position[g].x_offset / 64.0, -position[g].y_offset / 64.0});
        pen += position[g].x_advance / 64.0;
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

double Face::advance(std::string_view text) const {
  const auto it = impl_->advances.find(std::string(text));
  if (it != impl_->advances.end()) return it->second;
  const double width = impl_->shape(text, nullptr);
  impl_->advances.emplace(std::string(text), width);
  return width;
}

void Face::draw(Image& canvas, double x, double top, std::string_view text, Rgba ink) const {
  std::vector<Glyph> glyphs;
  impl_->shape(text, &glyphs);
  const double baseline = top + impl_->ascender;
  FT_GlyphSlot slot = impl_->face->glyph;
  for (const Glyph& g : glyphs) {
    const double gx = x + g.x, gy = baseline + g.y;
    const double ix = std::floor(gx), iy = std::floor(gy);
    if (FT_Load_Glyph(impl_->face, g.id, kLoadFlags) != 0) continue;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
      // Shift the outline by the sub-pixel remainder so fractional positions are kept.
      FT_Outline_Translate(&slot->outline, static_cast<FT_Pos>(std::lround((gx - ix) * 64)),
                           -static_cast<FT_Pos>(std::lround((gy - iy) * 64)));
    }
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) continue;
    const FT_Bitmap& bm = slot->bitmap;
    const int left = static_cast<int>(ix) + slot->bitmap_left;
    const int row0 = static_cast<int>(iy) - slot->bitmap_top;
    for (unsigned r = 0; r < bm.rows; ++r) {
      const int cy = row0 + static_cast<int>(r);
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
  impl->source = source;
  if (FT_Error err = FT_Init_FreeType(&impl->library)) throw FontError("cannot start FreeType: " + ft_error(err));
  // Index 0: the first face of a collection.
  if (FT_Error err =
          FT_New_Memory_Face(impl->library, source->data, static_cast<FT_Long>(source->size), 0, &impl->face))
    throw FontError("cannot load font " + source->name + ": " + ft_error(err));
  if (FT_Error err = FT_Set_Pixel_Sizes(impl->face, 0, static_cast<FT_UInt>(pixel_size)))
    throw FontError("cannot size font " + source->name + ": " + ft_error(err));
  impl->hb_font = hb_ft_font_create_referenced(impl->face);
  hb_ft_font_set_load_flags(impl->hb_font, kLoadFlags);
  impl->size = pixel_size;
  impl->ascender = impl->face->size->metrics.ascender / 64.0;
  return std::make_shared<const Face>(std::move(impl));
}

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

std::vector<std::string> wrapped(const Draw&, std::string_view text, double width, const Face& face) {
  utf8::require_valid(text, "caption");
  std::vector<std::string> lines;
  for (std::string_view para : paragraphs(text)) {
    std::string current;
    for (std::size_t pos = 0; pos < para.size();) {
      const std::size_t len = token_length(para, pos);
      const std::string_view token = para.substr(pos, len);
      pos += len;
      if (!current.empty() && face.advance(current + std::string(token)) > width) {
        lines.push_back(uni::rstrip(current));
        current = uni::lstrip(token);
      } else {
        current += token;
      }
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
