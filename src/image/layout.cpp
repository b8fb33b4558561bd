#include "image/layout.h"

#include <vips/vips8>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "core/utils/media.h"
#include "core/utils/numeric.h"
#include "image/ops.h"

namespace pictora {
namespace {

constexpr double kShadowSigma = 20.0;
// Amplitude at which the Gaussian mask is cut: far below what an 8-bit alpha of 65 can show.
constexpr double kShadowMinAmplitude = 1e-3;
constexpr std::uint8_t kShadowAlpha = 65;

int mask_radius() {
  static const int radius = [] {
    ensure_vips();
    const vips::VImage mask =
        vips::VImage::gaussmat(kShadowSigma, kShadowMinAmplitude,
                               vips::VImage::option()->set("separable", true)->set("precision", VIPS_PRECISION_FLOAT));
    return mask.width() / 2 + 1;
  }();
  return radius;
}

}  // namespace

std::array<int, 2> fit_size(int w, int h, int bw, int bh) {
  const double product_ratio = static_cast<double>(w) / h;
  const double box_ratio = static_cast<double>(bw) / bh;
  if (product_ratio > box_ratio) return {bw, static_cast<int>(round_half_even(static_cast<double>(h) / w * bw))};
  if (product_ratio < box_ratio) return {static_cast<int>(round_half_even(static_cast<double>(w) / h * bh)), bh};
  return {bw, bh};
}

ShadowLayer make_shadow(int canvas_w, int canvas_h, const Placed& placed) {
  const auto [px, py, w, h] = placed;
  const int ex0 = px, ey0 = py + h - 20, ex1 = px + w, ey1 = py + h + 30;
  // The blur reaches one mask radius beyond the ellipse; outside that the layer stays clear.
  const int r = mask_radius();
  ShadowLayer s;
  s.x = std::max(0, ex0 - r);
  s.y = std::max(0, ey0 - r);
  const int x_end = std::min(canvas_w, ex1 + 1 + r), y_end = std::min(canvas_h, ey1 + 1 + r);
  s.width = std::max(0, x_end - s.x);
  s.height = std::max(0, y_end - s.y);
  if (s.width == 0 || s.height == 0) return s;

  // Ellipse through the pixel centres of both corner pixels' outer edges.
  std::vector<std::uint8_t> layer(static_cast<std::size_t>(s.width) * s.height, 0);
  const double cx = (ex0 + ex1 + 1) / 2.0, cy = (ey0 + ey1 + 1) / 2.0;
  const double rx = (ex1 - ex0 + 1) / 2.0, ry = (ey1 - ey0 + 1) / 2.0;
  for (int y = std::max(ey0, s.y); y <= std::min(ey1, y_end - 1); ++y) {
    const double dy = (y + 0.5 - cy) / ry;
    for (int x = std::max(ex0, s.x); x <= std::min(ex1, x_end - 1); ++x) {
      const double dx = (x + 0.5 - cx) / rx;
      if (dx * dx + dy * dy <= 1.0) layer[static_cast<std::size_t>(y - s.y) * s.width + (x - s.x)] = kShadowAlpha;
    }
  }
  // Only alpha matters: the layer's colour is black everywhere.
  ensure_vips();
  const vips::VImage in =
      vips::VImage::new_from_memory(layer.data(), layer.size(), s.width, s.height, 1, VIPS_FORMAT_UCHAR);
  const vips::VImage blurred =
      in.gaussblur(kShadowSigma,
                   vips::VImage::option()->set("min_ampl", kShadowMinAmplitude)->set("precision", VIPS_PRECISION_FLOAT))
          .round(VIPS_OPERATION_ROUND_RINT)
          .cast(VIPS_FORMAT_UCHAR);
  std::size_t size = 0;
  void* data = blurred.write_to_memory(&size);
  s.alpha.assign(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
  g_free(data);
  return s;
}

void apply_shadow(Image& canvas, const ShadowLayer& shadow) {
  Image black(shadow.width, shadow.height, Rgba{0, 0, 0, 0});
  for (std::size_t i = 0; i < shadow.alpha.size(); ++i) black.pixels[i * 4 + 3] = shadow.alpha[i];
  composite_over(canvas, black, shadow.x, shadow.y);
}

Placed place(Image& canvas, const Image& product, const Box& box, bool shadow, const Image* premul) {
  const int x = static_cast<int>(box.x), y = static_cast<int>(box.y);
  const int w = static_cast<int>(box.w), h = static_cast<int>(box.h);
  if (product.empty() || w <= 0 || h <= 0) throw std::invalid_argument("cannot place the product in an empty box");
  const auto [sw, sh] = fit_size(product.width, product.height, w, h);
  Image fitted;
  if (premul) {
    fitted = resample_premultiplied(
        *premul, sw, sh, Region{0, 0, static_cast<double>(premul->width), static_cast<double>(premul->height)});
    unpremultiply(fitted);
  } else {
    fitted = resample(product, sw, sh);
  }
  const int px = x + static_cast<int>(std::floor((w - sw) / 2.0));
  const int py = y + static_cast<int>(std::floor((h - sh) / 2.0));
  const Placed placed{px, py, sw, sh};
  if (shadow) apply_shadow(canvas, make_shadow(canvas.width, canvas.height, placed));
  composite_over(canvas, fitted, px, py);
  return placed;
}

}  // namespace pictora
