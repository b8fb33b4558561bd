#pragma once

#include <stdexcept>

#include "image/image.h"

namespace pictora {

inline constexpr const char* PRODUCT_NOT_ISOLATED =
    "Product could not be isolated. Use a clearer photo or a transparent PNG.";
inline constexpr int OPACITY_THRESHOLD = 250;  // lowest alpha at which a photo counts as opaque
inline constexpr int MASK_THRESHOLD = 32;      // alpha above this counts as product
inline constexpr long long MIN_PRODUCT_AREA = 100;

class ProductNotIsolated : public std::runtime_error {
 public:
  ProductNotIsolated() : std::runtime_error(PRODUCT_NOT_ISOLATED) {}
};

// True when every pixel's alpha is at least OPACITY_THRESHOLD.
bool is_opaque(const Image& image);

// The picture cropped to the bounding box of pixels with alpha > MASK_THRESHOLD, keeping the
// full alpha. Throws ProductNotIsolated when nothing, or a box under 100 pixels, is left.
Image crop_to_product(const Image& image);

// The product alone, cropped to it. A photo with transparency is taken as already cut out.
Image cutout(const Image& source);

}  // namespace pictora
