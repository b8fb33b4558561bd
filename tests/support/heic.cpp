/*
 * Adds 150 to a black three-band image, casts it to 8-bit samples and encodes that in memory with
 * libvips.
 */
#include "support/heic.h"

#include <vips/vips8>

#include "core/utils/media.h"
#include "image/vips_bridge.h"

namespace pictora::test {

std::string heic_bytes(int width, int height) {
  if (!ensure_heif_support()) return {};
  try {
    const vips::VImage grey =
        (vips::VImage::black(width, height, vips::VImage::option()->set("bands", 3)) + 150).cast(VIPS_FORMAT_UCHAR);
    return blob_bytes(grey.heifsave_buffer());
  } catch (const vips::VError&) {
    // libvips error text accumulates until cleared, so a later failure would otherwise report this
    // one too.
    vips_error_clear();
    return {};
  }
}

}  // namespace pictora::test
