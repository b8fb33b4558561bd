#include "image/layout.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/utils/numeric.h"
#include "image/ops.h"

namespace pictora {
namespace {

constexpr double kShadowSigma = 20.0;
// Amplitude at which the Gaussian is cut: far below what an 8-bit alpha of 65 can show.
constexpr double kShadowMinAmplitude = 1e-3;
constexpr std::uint8_t kShadowAlpha = 65;

// The image library's separable Gaussian for sigma 20 (the same taps as its gaussmat, cut where
// they fall below the minimum amplitude), normalised to sum 1.
struct Gaussian {
  int radius = 0;
  std::vector<float> taps;     // taps[j + radius] for j in [-radius, radius]
  std::vector<double> prefix;  // prefix[i] = taps[0] + ... + taps[i - 1]
};

const Gaussian& shadow_gaussian() {
  static const Gaussian g = [] {
    const double sig2 = 2.0 * kShadowSigma * kShadowSigma;
    int x = 0;
    while (x < 8 * kShadowSigma && std::exp(-static_cast<double>(x) * x / sig2) >= kShadowMinAmplitude) ++x;
    Gaussian k;
    k.radius = std::max(x - 1, 0);
    double sum = 0;
    std::vector<double> raw;
    for (int j = -k.radius; j <= k.radius; ++j) {
      raw.push_back(std::exp(-static_cast<double>(j) * j / sig2));
      sum += raw.back();
    }
    k.prefix.push_back(0);
    for (double v : raw) {
      k.taps.push_back(static_cast<float>(v / sum));
      k.prefix.push_back(k.prefix.back() + v / sum);
    }
    return k;
  }();
  return g;
}

// Where the blur reaches beyond the ellipse.
int mask_radius() { return shadow_gaussian().radius + 1; }

}  // namespace

std::array<int, 2> fit_size(int w, int h, int bw, int bh) {
  const double product_ratio = static_cast<double>(w) / h;
  const double box_ratio = static_cast<double>(bw) / bh;
  if (product_ratio > box_ratio) return {bw, static_cast<int>(round_half_even(static_cast<double>(h) / w * bw))};
  if (product_ratio < box_ratio) return {static_cast<int>(round_half_even(static_cast<double>(w) / h * bh)), bh};
  return {bw, bh};
}

namespace {

// The shadow's ellipse under a product, by its outermost pixels (inclusive).
struct Ellipse {
  int x0, y0, x1, y1;
};

// Sum of the taps j in [lo, hi] (clipped to the kernel).
double taps_between(const Gaussian& g, long lo, long hi) {
  const int R = g.radius;
  lo = std::max<long>(lo, -R);
  hi = std::min<long>(hi, R);
  return hi < lo ? 0.0 : g.prefix[static_cast<std::size_t>(hi + R + 1)] - g.prefix[static_cast<std::size_t>(lo + R)];
}

// The first and last column of row `y` inside the ellipse, among columns [from, to]; last <
// first when there is none. The ellipse passes through the pixel centres of both corner pixels'
// outer edges.
std::pair<int, int> ellipse_run(const Ellipse& e, int y, int from, int to) {
  const double cx = (e.x0 + e.x1 + 1) / 2.0, cy = (e.y0 + e.y1 + 1) / 2.0;
  const double rx = (e.x1 - e.x0 + 1) / 2.0, ry = (e.y1 - e.y0 + 1) / 2.0;
  const double dy = (y + 0.5 - cy) / ry;
  int a = -1, b = -2;
  for (int x = from; x <= to; ++x) {
    const double dx = (x + 0.5 - cx) / rx;
    if (dx * dx + dy * dy <= 1.0) {
      if (a < 0) a = x;
      b = x;
    }
  }
  return {a, b};
}

// Rows row0..row1 of the layer, each the ellipse's run of alpha blurred across. A run touching
// the layer's edge continues beyond it.
std::vector<float> blurred_across(const ShadowLayer& s, const Ellipse& e, int row0, int row1, int x_end) {
  const Gaussian& g = shadow_gaussian();
  const int rows = std::max(0, row1 - row0 + 1);
  std::vector<float> across(static_cast<std::size_t>(rows) * s.width, 0.0f);
  for (int y = row0; y <= row1; ++y) {
    const auto [a, b] = ellipse_run(e, y, std::max(e.x0, s.x), std::min(e.x1, x_end - 1));
    if (b < a) continue;
    const long la = a - s.x == 0 ? -(1L << 30) : a - s.x, lb = b - s.x == s.width - 1 ? (1L << 30) : b - s.x;
    const int row = y - row0;
    float* out = across.data() + static_cast<std::size_t>(row) * s.width;
    for (int x = 0; x < s.width; ++x) out[x] = static_cast<float>(kShadowAlpha * taps_between(g, la - x, lb - x));
  }
  return across;
}

// The blur down the columns, into the layer's alpha: only the ellipse's rows contribute.
void blur_down(ShadowLayer& s, const std::vector<float>& across, int row0, int row1) {
  const Gaussian& g = shadow_gaussian();
  const int R = g.radius;
  s.alpha.assign(static_cast<std::size_t>(s.width) * s.height, 0);
  std::vector<float> acc(static_cast<std::size_t>(s.width));
  for (int y = 0; y < s.height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    bool any = false;
    for (int j = -R; j <= R; ++j) {
      const int src = std::clamp(y + j, 0, s.height - 1) + s.y;
      if (src < row0 || src > row1) continue;
      const int tap = j + R;
      const float k = g.taps[static_cast<std::size_t>(tap)];
      const int row = src - row0;
      const float* in = across.data() + static_cast<std::size_t>(row) * s.width;
      for (int x = 0; x < s.width; ++x) acc[x] += k * in[x];
      any = true;
    }
    if (!any) continue;
    std::uint8_t* out = s.alpha.data() + static_cast<std::size_t>(y) * s.width;
    for (int x = 0; x < s.width; ++x)
      out[x] = static_cast<std::uint8_t>(std::clamp(std::nearbyint(acc[x]), 0.0f, 255.0f));
  }
}

}  // namespace

ShadowLayer make_shadow(int canvas_w, int canvas_h, const Placed& placed) {
  const auto [px, py, w, h] = placed;
  const Ellipse e{px, py + h - 20, px + w, py + h + 30};
  // The blur reaches one mask radius beyond the ellipse; outside that the layer stays clear.
  const int r = mask_radius();
  ShadowLayer s;
  s.x = std::max(0, e.x0 - r);
  s.y = std::max(0, e.y0 - r);
  const int x_end = std::min(canvas_w, e.x1 + 1 + r), y_end = std::min(canvas_h, e.y1 + 1 + r);
  s.width = std::max(0, x_end - s.x);
  s.height = std::max(0, y_end - s.y);
  if (s.width == 0 || s.height == 0) return s;

  // On each of the ellipse's rows one run of alpha 65. Blurring a run across needs only the
  // Gaussian's running sums, and down a column only the ellipse's rows contribute, so the blur
  // costs a fraction of a general convolution. Outside the canvas the layer continues its edge,
  // as the library's convolution extends an image.
  const int row0 = std::max(e.y0, s.y), row1 = std::min(e.y1, y_end - 1);
  blur_down(s, blurred_across(s, e, row0, row1, x_end), row0, row1);
  return s;
}

void apply_shadow(Image& canvas, const ShadowLayer& shadow) {
  Image black(shadow.width, shadow.height, Rgba{0, 0, 0, 0});
  for (std::size_t i = 0; i < shadow.alpha.size(); ++i) black.pixels[i * 4 + 3] = shadow.alpha[i];
  composite_over(canvas, black, shadow.x, shadow.y);
}

namespace {

// 1 at v inside [lo, hi) (the box's span), easing to 0 at the ends of [0, n): a faint rest of
// the product past its box fades out across the margin, so nothing is cut straight and the
// canvas's edge stays clean.
float edge_fade(int v, int lo, int hi, int n) {
  const float c = static_cast<float>(v) + 0.5f;
  float t = 1.0f;
  if (v < lo) t = c / static_cast<float>(lo);
  else if (v >= hi) t = (static_cast<float>(n) - c) / static_cast<float>(std::max(1, n - hi));
  t = std::clamp(t, 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// The product scaled to sw x sh, its top left corner at (px, py), composited over the canvas;
// with a `fade` box given, what lies outside it fades out as edge_fade says.
void draw_scaled(Image& canvas, const Image& product, const Image* premul, int px, int py, int sw, int sh,
                 const Placed* fade = nullptr) {
  const bool fades = fade && (px < (*fade)[0] || py < (*fade)[1] || px + sw > (*fade)[0] + (*fade)[2] ||
                              py + sh > (*fade)[1] + (*fade)[3]);
  if (!fades && !premul && sw == product.width && sh == product.height) {
    composite_over(canvas, product, px, py);  // nothing to resample: the product as it is
    return;
  }
  Image local;
  if (!premul) premul = &(local = premultiplied(product));
  std::vector<float> across;
  if (fades)
    for (int x = 0; x < sw; ++x) across.push_back(edge_fade(px + x, (*fade)[0], (*fade)[0] + (*fade)[2], canvas.width));
  // Each resampled row goes straight onto the canvas: the fitted product is never whole in memory.
  for_each_resampled_row(*premul, sw, sh,
                         Region{0, 0, static_cast<double>(premul->width), static_cast<double>(premul->height)},
                         [&](int row, std::uint8_t* pixels) {
                           unpremultiply(pixels, static_cast<std::size_t>(sw));
                           if (fades) {
                             const float down = edge_fade(py + row, (*fade)[1], (*fade)[1] + (*fade)[3], canvas.height);
                             for (int x = 0; x < sw; ++x) {
                               std::uint8_t& a = pixels[x * 4 + 3];
                               a = static_cast<std::uint8_t>(std::nearbyint(static_cast<float>(a) * std::min(down, across[x])));
                             }
                           }
                           composite_row_over(canvas, pixels, sw, px, py + row);
                         });
}

int scaled(int v, double scale) { return static_cast<int>(round_half_even(v * scale)); }

}  // namespace

Placed place(Image& canvas, const Image& product, const Box& box, bool shadow, const Image* premul) {
  const int x = static_cast<int>(box.x), y = static_cast<int>(box.y);
  const int w = static_cast<int>(box.w), h = static_cast<int>(box.h);
  if (product.empty() || w <= 0 || h <= 0) throw std::invalid_argument("cannot place the product in an empty box");
  const auto [sw, sh] = fit_size(product.width, product.height, w, h);
  const int px = x + static_cast<int>(std::floor((w - sw) / 2.0));
  const int py = y + static_cast<int>(std::floor((h - sh) / 2.0));
  const Placed placed{px, py, sw, sh};
  if (shadow) apply_shadow(canvas, make_shadow(canvas.width, canvas.height, placed));
  draw_scaled(canvas, product, premul, px, py, sw, sh);
  return placed;
}

ProductPlacement plan_placement(int product_w, int product_h, const ProductBody& given, const Box& box, Stand stand) {
  const int x = static_cast<int>(box.x), y = static_cast<int>(box.y);
  const int w = static_cast<int>(box.w), h = static_cast<int>(box.h);
  if (product_w <= 0 || product_h <= 0 || w <= 0 || h <= 0)
    throw std::invalid_argument("cannot place the product in an empty box");
  const bool has_body = given.w > 0 && given.h > 0;
  const ProductBody body = has_body ? given : ProductBody{0, 0, product_w, product_h, given.baked_shadow};
  // A cutout that is all body is sized exactly as fit_size says.
  const bool whole = body.x == 0 && body.y == 0 && body.w == product_w && body.h == product_h;
  const auto [bw, bh] = fit_size(body.w, body.h, w, h);
  const bool by_width = static_cast<double>(body.w) / body.h >= static_cast<double>(w) / h;
  const double scale = by_width ? static_cast<double>(bw) / body.w : static_cast<double>(bh) / body.h;
  const int pw = whole ? bw : scaled(product_w, scale), ph = whole ? bh : scaled(product_h, scale);
  const int bx = x + static_cast<int>(std::floor((w - bw) / 2.0));
  const int by = stand == Stand::Ground ? y + h - bh : y + static_cast<int>(std::floor((h - bh) / 2.0));
  const int px = bx - (whole ? 0 : scaled(body.x, scale)), py = by - (whole ? 0 : scaled(body.y, scale));
  return {Placed{px, py, pw, ph}, Placed{bx, by, bw, bh}};
}

ProductPlacement place_product(Image& canvas, const Image& product, const ProductBody& body, const Box& box,
                               Stand stand, bool shadow, const Image* premul) {
  if (product.empty()) throw std::invalid_argument("cannot place an empty product");
  const ProductPlacement at = plan_placement(product.width, product.height, body, box, stand);
  // A product that brings its own shadow gets no second one; the contact shadow lies under the
  // solid body, not under a faint fringe below it.
  if (shadow && !body.baked_shadow) apply_shadow(canvas, make_shadow(canvas.width, canvas.height, at.body));
  const auto [px, py, pw, ph] = at.picture;
  const Placed inside{static_cast<int>(box.x), static_cast<int>(box.y), static_cast<int>(box.w), static_cast<int>(box.h)};
  draw_scaled(canvas, product, premul, px, py, pw, ph, at.picture == at.body ? nullptr : &inside);
  return at;
}

}  // namespace pictora
