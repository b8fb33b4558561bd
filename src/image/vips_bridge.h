// Conversions between our Image and libvips, and the two encoders a pack uses.
#pragma once

#include <vips/vips8>

#include <string>

#include "image/image.h"

namespace pictora {

// Any decoded picture (grey, grey+alpha, palette, 16-bit, CMYK, RGB, RGBA) to RGBA 8-bit.
Image to_rgba(vips::VImage image);

// A view of `image` for libvips; valid only while `image` lives unchanged.
vips::VImage view_of(const Image& image);

// PNG with alpha.
std::string encode_png(const Image& image);

// JPEG quality 94, baseline, 4:2:0 forced; alpha dropped without compositing.
std::string encode_jpeg(const Image& image);

}  // namespace pictora
