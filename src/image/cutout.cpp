#include "image/cutout.h"

#include <algorithm>

#include "image/ops.h"

namespace pictora {

bool is_opaque(const Image& image) {
  for (std::size_t i = 3; i < image.pixels.size(); i += 4)
    if (image.pixels[i] < OPACITY_THRESHOLD) return false;
  return true;
}

Image crop_to_product(const Image& image) {
  int left = image.width, top = image.height, right = -1, bottom = -1;
  for (int y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.row(y);
    int first = 0;
    while (first < image.width && row[first * 4 + 3] <= MASK_THRESHOLD) ++first;
    if (first == image.width) continue;
    int last = image.width - 1;
    while (row[last * 4 + 3] <= MASK_THRESHOLD) --last;
    left = std::min(left, first);
    right = std::max(right, last);
    top = std::min(top, y);
    bottom = y;
  }
  if (right < 0) throw ProductNotIsolated();
  const int w = right - left + 1, h = bottom - top + 1;
  if (static_cast<long long>(w) * h < MIN_PRODUCT_AREA) throw ProductNotIsolated();
  return crop(image, left, top, w, h);
}

Image cutout(const Image& source) {
  if (is_opaque(source))
    throw std::runtime_error("Opaque photos need the segmentation model, which this build does not include yet.");
  return crop_to_product(source);
}

}  // namespace pictora
