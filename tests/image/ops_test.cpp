#include "image/ops.h"

#include <gtest/gtest.h>
#include <vips/vips8>

#include <cmath>

#include "core/utils/digest.h"
#include "core/utils/media.h"
#include "image/layout.h"

namespace pictora {
namespace {

Image gradient(int w, int h) {
  Image img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = img.row(y) + x * 4;
      p[0] = static_cast<std::uint8_t>(x * 255 / (w - 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / (h - 1));
      p[2] = 77;
      p[3] = 255;
    }
  return img;
}

TEST(Resample, KeepsAConstantPictureConstantAtAnySize) {
  const Image flat(37, 23, Rgba{12, 200, 99, 255});
  for (const auto& [w, h] : {std::pair{5, 3}, std::pair{100, 100}, std::pair{37, 80}, std::pair{1, 1}}) {
    const Image out = resample(flat, w, h);
    ASSERT_EQ(out.width, w);
    ASSERT_EQ(out.height, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(out.at(x, y), (Rgba{12, 200, 99, 255})) << w << "x" << h;
  }
}

TEST(Resample, TransparentPixelsLendNoColour) {
  // Left half opaque blue, right half fully transparent red: resampled on premultiplied colour,
  // the visible edge stays blue instead of turning purple.
  Image img(40, 10);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 40; ++x) {
      std::uint8_t* p = img.row(y) + x * 4;
      const bool left = x < 20;
      p[0] = left ? 0 : 255, p[1] = 0, p[2] = left ? 255 : 0, p[3] = left ? 255 : 0;
    }
  for (const int w : {13, 57}) {
    const Image out = resample(img, w, 10);
    for (int x = 0; x < w; ++x) {
      const Rgba px = out.at(x, 5);
      if (px.a > 8) {
        EXPECT_LE(px.r, 2) << "width " << w << " x " << x;
      }
    }
  }
}

TEST(Resample, SamplesAFractionalRegionExactly) {
  // A horizontal ramp with value = x: a region starting at 10.5 maps output centres to source
  // positions 10.5 + (i + 0.5) * scale, whatever the rounding of the crop would have been.
  Image ramp(200, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 200; ++x) {
      std::uint8_t* p = ramp.row(y) + x * 4;
      p[0] = p[1] = p[2] = static_cast<std::uint8_t>(x), p[3] = 255;
    }
  const Image out = resample(ramp, 50, 4, Region{10.5, 0, 110.5, 4});
  for (int i = 2; i < 48; ++i) {
    const double centre = 10.5 + (i + 0.5) * 2.0 - 0.5;  // pixel x covers [x, x + 1)
    EXPECT_NEAR(out.at(i, 1).r, centre, 1.0) << i;
  }
}

// Rows shared out among threads give the very picture one thread makes, up and down in size.
TEST(Resample, BandsOnSeveralThreadsGiveTheSamePicture) {
  const Image src = premultiplied(gradient(903, 611));
  const Region all{0, 0, 903, 611};
  for (const auto& [w, h] : {std::pair{320, 320}, std::pair{1400, 1000}, std::pair{77, 300}})
    for (int threads : {2, 3})
      EXPECT_EQ(resample_premultiplied(src, w, h, all, threads), resample_premultiplied(src, w, h, all)) << w;
  GreyImage mask{64, 48, PixelBuffer(64 * 48)};
  for (std::size_t i = 0; i < mask.pixels.size(); ++i) mask.pixels[i] = static_cast<std::uint8_t>(i * 37 % 251);
  EXPECT_EQ(resample(mask, 900, 700, 2).pixels, resample(mask, 900, 700).pixels);
  // Premultiplying and cropping share rows out the same way.
  Image straight = gradient(903, 611);
  for (std::size_t i = 3; i < straight.pixels.size(); i += 4)
    straight.pixels[i] = static_cast<std::uint8_t>(i * 7 % 256);
  for (int threads : {2, 3}) {
    EXPECT_EQ(premultiplied(straight, threads), premultiplied(straight)) << threads;
    EXPECT_EQ(crop(straight, 17, 5, 800, 590, threads), crop(straight, 17, 5, 800, 590)) << threads;
  }
}

// Noise in every channel, premultiplied: each lane of every tap carries its own value.
Image noise(int w, int h, std::uint32_t seed) {
  Image img(w, h);
  for (std::uint8_t& b : img.pixels) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(seed >> 24);
  }
  return premultiplied(img);
}

std::string digest(const std::uint8_t* bytes, std::size_t size) {
  return sha256_hex(std::string_view(reinterpret_cast<const char*>(bytes), size));
}

// The resampler's output, byte for byte, as the first straightforward version computed it:
// faster kernels must reproduce every byte of every pack.
TEST(Resample, GivesThePicturesItAlwaysGave) {
  struct Case {
    int src_w, src_h;
    Region region;
    int out_w, out_h;
    const char* sha256;
  };
  const Case cases[] = {
      {903, 611, {0, 0, 903, 611}, 320, 320, "8bfef04d478220982bb92be1ca0412cb84cb85694a8e5bb2d53709a7764f48e0"},
      {903, 611, {0, 0, 903, 611}, 1400, 1000, "e8f2b4226930578760dedb69f9edea5d2f13fcc609a809626dc3a61d6a765b23"},
      {903, 611, {0, 0, 903, 611}, 77, 300, "018631cf31b2ab9696c8da0025cf7f194cba153cb7ba05fedfa5ee0647f6037e"},
      {903,
       611,
       {10.5, 3.25, 700.75, 600},
       333,
       444,
       "d75c91a2767b8b685a5b0da0873ef11e45f7c76d5fa2509dc9d08599755ab7ec"},
      {2301, 40, {0, 0, 2301, 40}, 1117, 19, "21036f942d9ea243ba7d95a61310492cfff5d10862fc12ea5e897f3012d2c34e"},
      {2301, 9, {0, 0, 2301, 9}, 61, 9, "328d797cda86ee5d104cc33cebce05f7084adc3d6063d90def75865a567b7919"},
      {500, 20, {0, 0, 500, 20}, 500, 7, "0d28b4d59c8a3e5ebda8ca3e34d7d5ec41ddf3e4b3fce6dfc47adeffe08883ac"},
      {5, 7, {0, 0, 5, 7}, 1, 1, "43d6e0ad88d059c6d39584afce866b3c715c931f054e188acdbe866a2a690797"},
      {1, 1, {0, 0, 1, 1}, 3, 3, "6db65fd59fd356f6729140571b5bcd6bb3b83492a16e1bf0a3884442fc3c8a0e"},
      {3, 2, {0, 0, 3, 2}, 2, 5, "4bb2f4af5e55762e6ffca4689b5aa405686a7f63238925d1012df7f83fb35bec"},
  };
  // Each kernel the processor has (a lower limit runs the widest one it has below it).
  for (const Kernels kernels : {Kernels::Portable, Kernels::Avx2}) {
    limit_kernels(kernels);
    std::uint32_t seed = 1;
    for (const Case& c : cases) {
      const Image src = noise(c.src_w, c.src_h, seed++);
      const Image out = resample_premultiplied(src, c.out_w, c.out_h, c.region);
      EXPECT_EQ(digest(out.pixels.data(), out.pixels.size()), c.sha256)
          << c.src_w << "x" << c.src_h << " -> " << c.out_w << "x" << c.out_h << ", kernels "
          << static_cast<int>(kernels);
    }
  }
  limit_kernels(Kernels::Avx2);
  const auto grey = [](int w, int h) {
    GreyImage g{w, h, PixelBuffer(static_cast<std::size_t>(w) * h)};
    for (std::size_t i = 0; i < g.pixels.size(); ++i) g.pixels[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
    return g;
  };
  for (const auto& [in, out, sha256] :
       {std::tuple{std::pair{64, 48}, std::pair{900, 700},
                   "ba21548d09bb50c33c0d4e45a6683ed6feea1e0c05d1f928eb3f9e44d92817df"},
        std::tuple{std::pair{1000, 700}, std::pair{320, 320},
                   "cc755908a7eaa4f77442d01128991ab6695ba465fe1647513c12d0987c580fd7"}}) {
    const GreyImage g = resample(grey(in.first, in.second), out.first, out.second);
    EXPECT_EQ(digest(g.pixels.data(), g.pixels.size()), sha256) << in.first << " -> " << out.first;
  }
}

TEST(Resample, RefusesAnEmptyTarget) {
  EXPECT_THROW(resample(gradient(10, 10), 0, 5), std::invalid_argument);
  EXPECT_THROW(resample(Image(), 5, 5), std::invalid_argument);
}

TEST(CompositeOver, MatchesStraightAlphaOver) {
  // Expected from the Porter-Duff formula in real numbers; the 8-bit result may differ by one.
  const Rgba tops[] = {{255, 0, 0, 128}, {10, 200, 30, 1}, {0, 0, 0, 65}, {90, 90, 255, 254}};
  const Rgba bottoms[] = {{255, 255, 255, 255}, {20, 40, 60, 100}, {0, 0, 0, 0}};
  for (const Rgba& t : tops)
    for (const Rgba& b : bottoms) {
      Image canvas(1, 1, b);
      composite_over(canvas, Image(1, 1, t), 0, 0);
      const double ta = t.a / 255.0, ba = b.a / 255.0;
      const double oa = ta + ba * (1 - ta);
      const auto channel = [&](double tc, double bc) { return (tc * ta + bc * ba * (1 - ta)) / oa; };
      const Rgba got = canvas.at(0, 0);
      EXPECT_NEAR(got.a, oa * 255, 1.0);
      EXPECT_NEAR(got.r, channel(t.r, b.r), 1.0);
      EXPECT_NEAR(got.g, channel(t.g, b.g), 1.0);
      EXPECT_NEAR(got.b, channel(t.b, b.b), 1.0);
    }
}

TEST(CompositeOver, ClipsAtTheCanvasEdges) {
  Image canvas(4, 4, WHITE);
  composite_over(canvas, Image(3, 3, Rgba{0, 0, 0, 255}), -1, 2);
  EXPECT_EQ(canvas.at(0, 2), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(canvas.at(1, 3), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(canvas.at(2, 2), WHITE);
  EXPECT_EQ(canvas.at(0, 1), WHITE);
}

TEST(FillRect, IncludesBothCorners) {
  Image canvas(20, 10, WHITE);
  fill_rect(canvas, 0, 0, 10, 5, Rgba{1, 2, 3, 255});
  int covered = 0;
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) covered += canvas.at(x, y) == Rgba{1, 2, 3, 255};
  EXPECT_EQ(covered, 11 * 6);
}

TEST(FitSize, KeepsTheAspectAndRoundsHalvesToEven) {
  struct Case {
    int w, h, bw, bh;
    std::array<int, 2> expected;
  };
  const Case cases[] = {
      {100, 50, 300, 300, {300, 150}},  // wider than the box
      {50, 100, 300, 300, {150, 300}},  // taller
      {30, 30, 7, 7, {7, 7}},           // same ratio, enlarged exactly
      {4, 1, 10, 10, {10, 2}},          // 2.5 rounds to 2
      {4, 3, 10, 10, {10, 8}},          // 7.5 rounds to 8
  };
  for (const Case& c : cases) EXPECT_EQ(fit_size(c.w, c.h, c.bw, c.bh), c.expected) << c.w << "x" << c.h;
}

TEST(Place, TruncatesTheBoxAndCentresTheProduct) {
  Image canvas(400, 400, WHITE);
  const Image product(100, 50, Rgba{200, 0, 0, 255});
  const Placed placed = place(canvas, product, Box{10.9, 20.2, 300.7, 300.2});
  EXPECT_EQ(placed, (Placed{10, 95, 300, 150}));
  EXPECT_EQ(canvas.at(10, 95), (Rgba{200, 0, 0, 255}));
  EXPECT_EQ(canvas.at(309, 244), (Rgba{200, 0, 0, 255}));
  EXPECT_EQ(canvas.at(9, 95), WHITE);
  EXPECT_EQ(canvas.at(10, 94), WHITE);
  EXPECT_EQ(canvas.at(310, 244), WHITE);
}

TEST(Place, ShadowDarkensBelowTheProductSymmetrically) {
  Image plain(600, 600, WHITE), shaded(600, 600, WHITE);
  const Image product(200, 200, Rgba{0, 0, 255, 255});
  const Placed p = place(plain, product, Box{100, 100, 400, 300});
  EXPECT_EQ(place(shaded, product, Box{100, 100, 400, 300}, true), p);
  const int cx = p[0] + p[2] / 2, below = p[1] + p[3] + 10;
  EXPECT_LT(shaded.at(cx, below).r, 250);  // under the product's foot
  EXPECT_EQ(plain.at(cx, below), WHITE);
  EXPECT_EQ(shaded.at(cx - 60, below), shaded.at(cx + 60, below));  // ellipse centred
  EXPECT_EQ(shaded.at(cx, 20), WHITE);                              // far above: untouched
  EXPECT_EQ(shaded.at(cx, cx), plain.at(cx, cx));                   // the product covers it
}

// The shadow as specified, computed the plain way: the ellipse on a transparent layer the size of
// the whole canvas, blurred by the image library (sigma 20, float precision), rounded.
std::vector<std::uint8_t> reference_shadow(int cw, int ch, const Placed& p) {
  const auto [px, py, w, h] = p;
  const int ex0 = px, ey0 = py + h - 20, ex1 = px + w, ey1 = py + h + 30;
  std::vector<std::uint8_t> layer(static_cast<std::size_t>(cw) * ch, 0);
  const double cx = (ex0 + ex1 + 1) / 2.0, cy = (ey0 + ey1 + 1) / 2.0;
  const double rx = (ex1 - ex0 + 1) / 2.0, ry = (ey1 - ey0 + 1) / 2.0;
  for (int y = std::max(ey0, 0); y <= std::min(ey1, ch - 1); ++y)
    for (int x = std::max(ex0, 0); x <= std::min(ex1, cw - 1); ++x) {
      const double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
      if (dx * dx + dy * dy <= 1.0) layer[static_cast<std::size_t>(y) * cw + x] = 65;
    }
  ensure_vips();
  const vips::VImage blurred =
      vips::VImage::new_from_memory(layer.data(), layer.size(), cw, ch, 1, VIPS_FORMAT_UCHAR)
          .gaussblur(20, vips::VImage::option()->set("min_ampl", 1e-3)->set("precision", VIPS_PRECISION_FLOAT))
          .round(VIPS_OPERATION_ROUND_RINT)
          .cast(VIPS_FORMAT_UCHAR);
  std::size_t size = 0;
  void* data = blurred.write_to_memory(&size);
  std::vector<std::uint8_t> out(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
  g_free(data);
  return out;
}

// The shadow is computed from the ellipse's rows alone, within what the blur reaches; it must be
// the specified blur of the whole layer: identical but for float rounding (at most 1 of alpha),
// in the middle of the canvas and where the ellipse runs off its edges.
TEST(Shadow, MatchesTheGaussianBlurOfTheWholeLayer) {
  const std::pair<const char*, Placed> cases[] = {
      {"middle", {300, 200, 500, 400}},
      {"small", {400, 300, 60, 90}},
      {"off the left and bottom", {-40, 500, 300, 280}},
      {"off the right", {700, 100, 260, 200}},
  };
  for (const auto& [name, placed] : cases) {
    const int cw = 1000, ch = 800;
    const std::vector<std::uint8_t> want = reference_shadow(cw, ch, placed);
    const ShadowLayer got = make_shadow(cw, ch, placed);
    int worst = 0, outside = 0;
    for (int y = 0; y < ch; ++y)
      for (int x = 0; x < cw; ++x) {
        const bool inside = x >= got.x && x < got.x + got.width && y >= got.y && y < got.y + got.height;
        const int mine = inside ? got.alpha[static_cast<std::size_t>(y - got.y) * got.width + (x - got.x)] : 0;
        const int theirs = want[static_cast<std::size_t>(y) * cw + x];
        worst = std::max(worst, std::abs(mine - theirs));
        outside += !inside && theirs != 0;
      }
    EXPECT_LE(worst, 1) << name;
    EXPECT_EQ(outside, 0) << name << ": the blur reaches beyond the layer";
  }
}

// The product is drawn row by row as it is resampled; the canvas must be the one that resampling
// it whole and compositing the result gives, shadow first, wherever the box lies on the canvas.
TEST(Place, DrawsWhatCompositingTheWholeResampledProductWould) {
  Image product(120, 90);
  std::uint32_t seed = 5;
  for (std::uint8_t& b : product.pixels) b = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  const Image premul = premultiplied(product);
  const Box boxes[] = {{40, 30, 200, 150}, {-50, -20, 160, 120}, {300, 220, 180, 140}, {10, 10, 120, 90}};
  for (const Box& box : boxes)
    for (const bool shadow : {false, true})
      for (const bool with_premul : {false, true}) {
        Image drawn(400, 300, Rgba{200, 210, 220, 255});
        Image expected = drawn;
        const Placed at = place(drawn, product, box, shadow, with_premul ? &premul : nullptr);
        const auto [x, y, w, h] = at;
        if (shadow) apply_shadow(expected, make_shadow(expected.width, expected.height, at));
        Image fitted = resample_premultiplied(premul, w, h, Region{0, 0, 120, 90});
        unpremultiply(fitted);
        composite_over(expected, with_premul || w != 120 || h != 90 ? fitted : product, x, y);
        EXPECT_EQ(drawn, expected) << box.x << "," << box.y << " shadow " << shadow << " premultiplied " << with_premul;
      }
}

TEST(Place, ProductThatWouldScaleToNothingFails) {
  Image canvas(100, 100, WHITE);
  EXPECT_THROW(place(canvas, Image(1000, 1, WHITE), Box{0, 0, 10, 10}), std::invalid_argument);
}

}  // namespace
}  // namespace pictora
