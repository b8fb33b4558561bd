#pragma once

#include <string>

#include "image/image.h"

namespace pictora {

// PNG with alpha.
std::string encode_png(const Image& image);

// JPEG quality 94, baseline, 4:2:0 forced; alpha dropped without compositing (every pixel
// keeps its stored red, green and blue).
std::string encode_jpeg(const Image& image);

}  // namespace pictora
