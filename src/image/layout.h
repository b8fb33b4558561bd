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

// The part of a cutout that is clearly product (alpha above half), in the cutout's pixels, and
// whether the cutout brings a shadow of its own under it. Its faint rest (a soft shadow, an
// edge's fringe) is drawn but neither sized nor stood on the ground.
struct ProductBody {
  int x = 0, y = 0, w = 0, h = 0;
  bool baked_shadow = false;
};

// How a product sits in its box: centred, or standing on the box's bottom (the floor line of a
// scene), centred across.
enum class Stand { Centre, Ground };

// Where a product goes: the whole cutout's rectangle and its solid body's, both on the canvas.
struct ProductPlacement {
  Placed picture;
  Placed body;
};

// The body fitted into the box (fit_size, aspect kept) and centred in it or stood on its bottom;
// the rest of the cutout comes with it at the same scale and may reach past the box.
ProductPlacement plan_placement(int product_w, int product_h, const ProductBody& body, const Box& box, Stand stand);

// Draws the product where plan_placement puts it; what reaches past its box fades out across the
// margin, smoothly, to nothing at the canvas's edge. `shadow` lays the contact shadow under the solid body first, unless the product
// brings its own. `premultiplied` as for place().
ProductPlacement place_product(Image& canvas, const Image& product, const ProductBody& body, const Box& box,
                               Stand stand, bool shadow, const Image* premultiplied = nullptr);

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
