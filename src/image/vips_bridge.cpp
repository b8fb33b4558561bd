#include "image/vips_bridge.h"

#include <cstring>
#include <memory>

#include "core/utils/media.h"

namespace pictora {
namespace {

struct GFree {
  void operator()(void* p) const noexcept { g_free(p); }
};

std::string blob_bytes(VipsBlob* blob) {
  std::size_t size = 0;
  const void* data = vips_blob_get(blob, &size);
  std::string out(static_cast<const char*>(data), size);
  vips_area_unref(VIPS_AREA(blob));
  return out;
}

}  // namespace

Image to_rgba(vips::VImage image) {
  // CMYK needs a real conversion; everything else only widens or narrows to 8-bit sRGB.
  if (image.interpretation() != VIPS_INTERPRETATION_sRGB || image.format() != VIPS_FORMAT_UCHAR)
    image = image.colourspace(VIPS_INTERPRETATION_sRGB);
  if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
  if (image.bands() == 1 || image.bands() == 2) {
    // A grey picture tagged as sRGB: spread the grey over red, green and blue.
    vips::VImage grey = image.extract_band(0);
    vips::VImage rgb = grey.bandjoin(grey).bandjoin(grey);
    image = image.bands() == 2 ? rgb.bandjoin(image.extract_band(1)) : rgb;
  }
  if (image.bands() == 3) image = image.bandjoin_const({255});
  if (image.bands() > 4) image = image.extract_band(0, vips::VImage::option()->set("n", 4));

  // The decoder's buffer becomes the picture's storage: no second copy of a large photo.
  std::size_t size = 0;
  std::unique_ptr<void, GFree> data(image.write_to_memory(&size));
  Image out;
  if (size != static_cast<std::size_t>(image.width()) * image.height() * 4)
    throw std::runtime_error("unexpected decoded picture layout");
  out.width = image.width();
  out.height = image.height();
  out.pixels = PixelBuffer::adopt(data.release(), size);
  return out;
}

vips::VImage view_of(const Image& image) {
  ensure_vips();
  return vips::VImage::new_from_memory(const_cast<std::uint8_t*>(image.pixels.data()), image.pixels.size(), image.width,
                                       image.height, 4, VIPS_FORMAT_UCHAR)
      .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

std::string encode_png(const Image& image) {
  return blob_bytes(view_of(image).pngsave_buffer(vips::VImage::option()->set("compression", 3)->set("strip", true)));
}

std::string encode_jpeg(const Image& image) {
  // libvips turns chroma subsampling off at Q >= 90 unless it is forced on.
  const vips::VImage rgb = view_of(image).extract_band(0, vips::VImage::option()->set("n", 3));
  return blob_bytes(rgb.jpegsave_buffer(vips::VImage::option()
                                            ->set("Q", 94)
                                            ->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_ON)
                                            ->set("optimize_coding", false)
                                            ->set("interlace", false)
                                            ->set("strip", true)));
}

}  // namespace pictora
