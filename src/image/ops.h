// Pixel operations the layouts are drawn with.
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <thread>
#include <vector>

#include "image/image.h"

namespace pictora {

// A region of the source in pixels; edges may be fractional.
struct Region {
  double left, top, right, bottom;
};

// Lanczos (three lobes) resampling of `region` of `src` to out_w x out_h. The kernel widens when
// reducing so that reduction is anti-aliased, and colour is resampled premultiplied by alpha so
// transparent pixels lend no colour to edges. Throws std::invalid_argument for an empty size.
Image resample(const Image& src, int out_w, int out_h, const Region& region);
Image resample(const Image& src, int out_w, int out_h);
// The same given premultiplied(src), made once for many resamplings of one picture.
Image resample(const Image& src, const Image& src_premultiplied, int out_w, int out_h, const Region& region);

// The same in steps, so that one premultiplied source can serve many resamplings:
// premultiplied() converts, resample_premultiplied() keeps premultiplied colour in and out,
// unpremultiply() converts back in place (`rgba` holds `pixel_count` pixels of 4 bytes, as
// for_each_resampled_row hands over a row). `threads` > 1 shares the rows out among that many
// threads (same picture): for a caller that has the cores to itself.
Image premultiplied(const Image& src, int threads = 1);
Image resample_premultiplied(const Image& premul, int out_w, int out_h, const Region& region, int threads = 1);
void unpremultiply(Image& img);
void unpremultiply(std::uint8_t* rgba, std::size_t pixel_count);

// resample_premultiplied() one row at a time, top to bottom: `row_done(y, row)` gets each
// output row in a scratch buffer it may change, so a caller that only draws the rows somewhere
// never holds the whole resampled picture.
void for_each_resampled_row(const Image& premul, int out_w, int out_h, const Region& region,
                            const std::function<void(int, std::uint8_t*)>& row_done);

// The widest processor instructions the resampler uses where the processor has them. Every
// kernel gives the same bytes; tests lower the limit to check that they do.
enum class Kernels { Portable, Avx2 };
void limit_kernels(Kernels widest);

// One 8-bit channel, e.g. a mask. Its storage is not zero-filled: whoever makes one writes it all.
struct GreyImage {
  int width = 0;
  int height = 0;
  PixelBuffer pixels;
};

// Lanczos (three lobes, widened when reducing) of a single channel, without alpha weighting.
GreyImage resample(const GreyImage& src, int out_w, int out_h, int threads = 1);

// Porter-Duff "over" of `top` onto `canvas` with top's corner at (x, y); clipped to the canvas.
void composite_over(Image& canvas, const Image& top, int x, int y);
// The same for one row of `width` pixels put at (x, y).
void composite_row_over(Image& canvas, const std::uint8_t* top, int width, int x, int y);

// Fills the rectangle whose corners (x0, y0) and (x1, y1) are both inside it.
void fill_rect(Image& canvas, int x0, int y0, int x1, int y1, Rgba color);

// Crops to [x, x + w) x [y, y + h), which must lie inside the image.
Image crop(const Image& src, int x, int y, int w, int h, int threads = 1);

// Runs body(y0, y1) over rows [0, rows) cut into `threads` bands, one per thread (this one
// included), and rethrows a band's failure. For work where every row depends only on its input,
// so that the bands give the very same result.
template <typename Body>
void for_row_bands(int rows, int threads, Body&& body) {
  threads = std::clamp(threads, 1, std::max(1, rows / 64));
  const int band = (rows + threads - 1) / threads;
  std::vector<std::exception_ptr> errors(static_cast<std::size_t>(threads));
  const auto run = [&](int i) {
    try {
      body(std::min(rows, i * band), std::min(rows, (i + 1) * band));
    } catch (...) {
      errors[static_cast<std::size_t>(i)] = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  for (int i = 1; i < threads; ++i) helpers.emplace_back(run, i);
  run(0);
  for (std::thread& h : helpers) h.join();
  for (const std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
}

}  // namespace pictora
