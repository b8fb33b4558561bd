#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <stdexcept>

#include "image/image.h"

namespace pictora {

inline constexpr long long MAX_PIXELS = 20'000'000;
inline constexpr const char* IMAGE_REFUSED = "Use a JPEG, PNG or WebP of at most 20 megapixels.";

// The loader's refusal: not PNG, JPEG or WebP by content, more than MAX_PIXELS, or damaged.
// Not a seller-facing error by itself; its text is IMAGE_REFUSED, and `reason` tells which of
// the three it was (with the header's pixel count for an oversized picture).
class ImageRefused : public std::runtime_error {
 public:
  enum class Reason { NotAPicture, TooManyPixels, Damaged };
  explicit ImageRefused(Reason reason = Reason::Damaged, long long pixels = 0)
      : std::runtime_error(IMAGE_REFUSED), reason(reason), pixels(pixels) {}
  Reason reason;
  long long pixels;  // width × height from the header, for TooManyPixels
};

// Decodes a whole picture: format from the content, the pixel limit checked from the header
// before any pixel is decoded, EXIF orientation applied, RGBA 8-bit straight alpha out.
// Throws ImageRefused; a file that cannot be opened throws FileError.
Image load_image(const std::filesystem::path& path);
Image load_image(std::span<const std::byte> bytes);

}  // namespace pictora
