// Drawing: a shaped line's glyphs rendered by FreeType (outlines without hinting, colour
// pictures scaled) and blended over the canvas at their fractional positions.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <array>
#include <cmath>

#include "image/text/detail.h"

namespace pictora {
namespace {

using text_detail::FaceSlot;
using text_detail::Glyph;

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

// The picture pixels under one canvas pixel: [sx0, sx1) x [sy0, sy1) in picture pixels.
struct Footprint {
  double sx0, sx1, sy0, sy1;
};

// The b, g, r, a sums of the picture over `f`, each picture pixel weighted by the part covered.
std::array<double, 4> covered_sum(const FT_Bitmap& bm, const Footprint& f) {
  std::array<double, 4> sum{0, 0, 0, 0};
  for (int sy = static_cast<int>(f.sy0); sy < f.sy1; ++sy) {
    const double wy = std::min<double>(sy + 1, f.sy1) - std::max<double>(sy, f.sy0);
    const unsigned char* src = bm.buffer + static_cast<std::ptrdiff_t>(sy) * bm.pitch;
    for (int sx = static_cast<int>(f.sx0); sx < f.sx1; ++sx) {
      const double w = wy * (std::min<double>(sx + 1, f.sx1) - std::max<double>(sx, f.sx0));
      for (int c = 0; c < 4; ++c) sum[c] += w * src[sx * 4 + c];
    }
  }
  return sum;
}

// Lays the premultiplied average `sum / area` over the canvas pixel `p` (r, g, b, a).
void blend_average(std::uint8_t* p, const std::array<double, 4>& sum, double area) {
  const double a = sum[3] / area;
  if (a <= 0) return;
  const double keep = 1 - a / 255;
  p[0] = static_cast<std::uint8_t>(std::lround(std::min(255.0, p[0] * keep + sum[2] / area)));
  p[1] = static_cast<std::uint8_t>(std::lround(std::min(255.0, p[1] * keep + sum[1] / area)));
  p[2] = static_cast<std::uint8_t>(std::lround(std::min(255.0, p[2] * keep + sum[0] / area)));
  p[3] = static_cast<std::uint8_t>(std::lround(std::min(255.0, a + p[3] * keep)));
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
      blend_average(row + static_cast<std::size_t>(x) * 4, covered_sum(bm, {sx0, sx1, sy0, sy1}), area);
    }
  }
}

// A colour glyph: its picture scaled from the face's picture size to the caption's.
void draw_picture(Image& canvas, const FaceSlot& face, const Glyph& g, double gx, double gy) {
  FT_GlyphSlot slot = face.face->glyph;
  if (FT_Load_Glyph(face.face.get(), g.id, FT_LOAD_COLOR) != 0) return;
  if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return;
  if (slot->bitmap.pixel_mode == FT_PIXEL_MODE_BGRA)
    blend_picture(canvas, slot->bitmap, gx + slot->bitmap_left * face.scale, gy - slot->bitmap_top * face.scale,
                  face.scale);
}

// An outline glyph, rendered as coverage in the ink colour.
void draw_outline(Image& canvas, const FaceSlot& face, const Glyph& g, double gx, double gy, Rgba ink) {
  FT_GlyphSlot slot = face.face->glyph;
  const double ix = std::floor(gx), iy = std::floor(gy);
  if (FT_Load_Glyph(face.face.get(), g.id, text_detail::kLoadFlags) != 0) return;
  if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
    // Shift the outline by the sub-pixel remainder so fractional positions are kept.
    FT_Outline_Translate(&slot->outline, static_cast<FT_Pos>(std::lround((gx - ix) * 64)),
                         -static_cast<FT_Pos>(std::lround((gy - iy) * 64)));
  }
  if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return;
  blend_mask(canvas, slot->bitmap, static_cast<int>(ix) + slot->bitmap_left, static_cast<int>(iy) - slot->bitmap_top,
             ink);
}

}  // namespace

void Face::draw(Image& canvas, double x, double top, std::string_view text, Rgba ink, Direction base) const {
  std::vector<Glyph> glyphs;
  impl_->shape(text, &glyphs, base);
  const double baseline = top + impl_->ascender;
  for (const Glyph& g : glyphs) {
    const FaceSlot& face = impl_->slots[static_cast<std::size_t>(g.slot)];
    const double gx = x + g.x, gy = baseline + g.y;
    if (face.color)
      draw_picture(canvas, face, g, gx, gy);
    else
      draw_outline(canvas, face, g, gx, gy, ink);
  }
}

}  // namespace pictora
