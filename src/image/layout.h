#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "image/image.h"
#include "image/text.h"

namespace pictora {

// The placed rectangle [px, py, width, height].
using Placed = std::array<int, 4>;

// Scaled size of a w x h product fitted into a box of bw x bh with its aspect kept,
// enlarging as well as reducing; halves round to even.
std::array<int, 2> fit_size(int w, int h, int bw, int bh);

// Scales the product (Lanczos, premultiplied) into the box truncated to integers, centres it,
// optionally lays the soft shadow under it, and composites it over the canvas.
// `premultiplied`, when given, is premultiplied(product), shared by many placements.
Placed place(Image& canvas, const Image& product, const Box& box, bool shadow = false,
             const Image* premultiplied = nullptr);

// The shadow under a product placed at `placed`: the ellipse inscribed in
// (px, py + h - 20)..(px + w, py + h + 30), black at alpha 65, Gaussian-blurred (sigma 20).
// Returned as an alpha layer clipped to where the blur reaches, with its offset on the canvas.
struct ShadowLayer {
  int x = 0, y = 0;
  int width = 0, height = 0;
  std::vector<std::uint8_t> alpha;
};
ShadowLayer make_shadow(int canvas_w, int canvas_h, const Placed& placed);

// Composites black with the layer's alpha over the canvas.
void apply_shadow(Image& canvas, const ShadowLayer& shadow);

}  // namespace pictora
