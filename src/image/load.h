#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "image/image.h"

namespace pictora {

inline constexpr long long MAX_PIXELS = 20'000'000;
// The most pixels a reduced copy is made from: decoding more takes minutes and gigabytes.
inline constexpr long long MAX_REDUCIBLE_PIXELS = 200'000'000;
inline constexpr const char* IMAGE_REFUSED = "Use a JPEG, PNG or WebP of at most 20 megapixels.";

// The loader's refusal: not PNG, JPEG or WebP by content, more than MAX_PIXELS, or damaged.
// Not a seller-facing error by itself; its text is IMAGE_REFUSED, and `reason` tells which of
// the three it was (with the header's pixel count for an oversized picture).
class ImageRefused : public std::runtime_error {
 public:
  enum class Reason { NotAPicture, TooManyPixels, Damaged };
  explicit ImageRefused(Reason reason = Reason::Damaged, long long pixels = 0, std::string kind = {})
      : std::runtime_error(IMAGE_REFUSED), reason(reason), pixels(pixels), kind(std::move(kind)) {}
  Reason reason;
  long long pixels;  // width × height from the header, for TooManyPixels
  std::string kind;  // for NotAPicture: the kind the image library recognised ("TIFF", "HEIC/HEIF"), if any
};

// The kind of picture a refused file is, by the image library's loader ("HEIC/HEIF", "TIFF",
// "GIF", "SVG", "PDF", …); empty when the library does not recognise it.
std::string picture_kind(std::string_view loader_nickname);

// Whether a photo the loader refuses can be made usable by a reduced copy: a JPEG, PNG, WebP or
// HEIC/HEIF the library reads whose pixels are over MAX_PIXELS or whose file is over
// `max_bytes`, or any HEIC/HEIF (converted to JPEG); never one of over MAX_REDUCIBLE_PIXELS.
bool can_reduce(const std::filesystem::path& photo, std::uintmax_t max_bytes);

// Makes that copy in `folder` and returns its path: shrunk while decoding to at most MAX_PIXELS
// (and further until its file is at most `max_bytes`), upright, its colour profile applied,
// saved as JPEG quality 95 (PNG when it has transparency). The original is not touched; a copy
// made earlier from the same bytes is reused. Read as strictly as load_image reads: throws
// ImageRefused when the loader would refuse it as damaged, or (TooManyPixels, from the header
// before any decoding) when it has over MAX_REDUCIBLE_PIXELS; nothing is written then.
std::filesystem::path make_reduced_copy(const std::filesystem::path& photo, const std::filesystem::path& folder,
                                        std::uintmax_t max_bytes);

// Decodes a whole picture: format from the content, the pixel limit checked from the header
// before any pixel is decoded, EXIF orientation applied, RGBA 8-bit straight alpha out.
// Throws ImageRefused; a file that cannot be opened throws FileError.
Image load_image(const std::filesystem::path& path);
Image load_image(std::span<const std::byte> bytes);

}  // namespace pictora
