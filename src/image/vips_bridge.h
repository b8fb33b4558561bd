// Conversions between our Image and libvips (internal to the image library).
#pragma once

#include <vips/vips8>

#include <string>

#include "image/encode.h"
#include "image/image.h"

namespace pictora {

// Any decoded picture (grey, grey+alpha, palette, 16-bit, CMYK, RGB, RGBA) to RGBA 8-bit.
Image to_rgba(vips::VImage image);

// The same, computed strip by strip on the calling thread: every error the decoder raises
// comes back here (libvips may drop one raised on a worker thread of its own). Throws
// vips::VError on any.
Image decode_rgba(vips::VImage image);

// A view of `image` for libvips; valid only while `image` lives unchanged.
vips::VImage view_of(const Image& image);

}  // namespace pictora
