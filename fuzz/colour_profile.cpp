// Any bytes as the colour profile of a small picture, in each layout a photo decodes to: the
// picture comes out converted to sRGB, or as if untagged when the profile cannot be used, but
// always whole, at its own size: a profile never refuses a photo.
#include <glib.h>
#include <vips/vips8>

#include <cstddef>
#include <cstdint>
#include <exception>

#include "core/utils/media.h"
#include "image/vips_bridge.h"

namespace {

// A 16 × 8 gradient as RGB, RGBA, CMYK, grey and 16-bit RGB: the first input byte picks one.
vips::VImage picture(unsigned layout) {
  const vips::VImage ramp = vips::VImage::xyz(16, 8)[0] * 15 + vips::VImage::xyz(16, 8)[1] * 7;
  const auto as = [](vips::VImage image, VipsInterpretation kind) {
    return image.copy(vips::VImage::option()->set("interpretation", kind));
  };
  const vips::VImage rgb = ramp.bandjoin(255 - ramp).bandjoin(ramp / 2).cast(VIPS_FORMAT_UCHAR);
  switch (layout % 5) {
    case 0: return as(rgb, VIPS_INTERPRETATION_sRGB);
    case 1: return as(rgb.bandjoin_const({200}), VIPS_INTERPRETATION_sRGB);
    case 2: return as(rgb.bandjoin(ramp.cast(VIPS_FORMAT_UCHAR)), VIPS_INTERPRETATION_CMYK);
    case 3: return as(ramp.cast(VIPS_FORMAT_UCHAR), VIPS_INTERPRETATION_B_W);
    default: return as((rgb.cast(VIPS_FORMAT_USHORT) * 257).cast(VIPS_FORMAT_USHORT), VIPS_INTERPRETATION_RGB16);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  pictora::ensure_vips();
  vips::VImage image = picture(data[0]).copy();
  image.set(
      VIPS_META_ICC_NAME,
      +[](void* blob, void*) -> int {
        g_free(blob);
        return 0;
      },
      g_memdup2(data + 1, size - 1), size - 1);
  try {
    const pictora::Image out = pictora::decode_rgba(image);
    if (out.width != 16 || out.height != 8 || out.pixels.size() != std::size_t{16} * 8 * 4) __builtin_trap();
  } catch (const std::exception&) {
    __builtin_trap();  // refused for its profile
  }
  return 0;
}
