#pragma once

#include <string>
#include <string_view>

#include "image/image.h"

namespace pictora {

// PNG with alpha.
std::string encode_png(const Image& image);

// JPEG quality 94, baseline, 4:2:0 forced; alpha dropped without compositing (every pixel
// keeps its stored red, green and blue). A JFIF header, then srgb_profile() in an APP2 segment.
std::string encode_jpeg(const Image& image);

// The ICC profile (version 2.1, about 2.5 KB) that tags our pictures as sRGB, the same bytes in
// every build; its source is scripts/make-srgb-profile.
std::string_view srgb_profile();

}  // namespace pictora
