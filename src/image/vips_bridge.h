// Conversions between our Image and libvips (internal to the image library).
#pragma once

#include <vips/vips8>

#include <string>

#include "core/utils/files.h"
#include "image/encode.h"
#include "image/image.h"

namespace pictora {

// Any decoded picture (grey, grey+alpha, palette, 16-bit, CMYK, RGB, RGBA) to RGBA 8-bit.
Image to_rgba(vips::VImage image);

// The same, computed strip by strip on the calling thread: every error the decoder raises
// comes back here (libvips may drop one raised on a worker thread of its own). Throws
// vips::VError on any.
Image decode_rgba(vips::VImage image);

// Computes every pixel of `image` strip by strip on the calling thread and keeps none: whether
// it decodes without an error, every one reaching us. Throws vips::VError on any.
void read_through(vips::VImage image);

// The picture with its embedded colour profile applied (converted to sRGB) and dropped; one
// without a profile, or with one that cannot be used, as it is.
vips::VImage with_profile_applied(vips::VImage image);

// The bytes of a blob the library returned, which is released.
std::string blob_bytes(VipsBlob* blob);

// Whether the source holds a HEIC/HEIF picture, by its first bytes (it stays readable from the start).
bool is_heif(vips::VSource& source);

// A source reading the open file as the decoder asks, never the whole file first; valid while
// `file` stays open.
vips::VSource source_of(const ReadableFile& file);

// A view of `image` for libvips; valid only while `image` lives unchanged.
vips::VImage view_of(const Image& image);

}  // namespace pictora
