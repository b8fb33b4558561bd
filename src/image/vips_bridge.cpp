#include "image/vips_bridge.h"

#ifdef _WIN32
#include <io.h>
#include <stdio.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "core/utils/c_handle.h"
#include "core/utils/media.h"

extern "C" const unsigned char pictora_srgb_profile[];
extern "C" const std::uint64_t pictora_srgb_profile_size;

namespace pictora {
namespace {

bool has_our_srgb_profile(const vips::VImage& image) {
  std::size_t size = 0;
  const void* data = image.get_blob(VIPS_META_ICC_NAME, &size);
  return std::string_view(static_cast<const char*>(data), size) == srgb_profile();
}

// The APP2 segment that carries an ICC profile of up to 65,519 bytes: "ICC_PROFILE", then this
// segment's number and the count of segments (1 of 1).
std::string icc_segment(std::string_view profile) {
  const std::size_t length = 2 + 14 + profile.size();
  std::string segment{'\xff', '\xe2', static_cast<char>(length >> 8), static_cast<char>(length & 0xff)};
  segment.append("ICC_PROFILE\0\x01\x01", 14);
  segment.append(profile);
  return segment;
}

void unref_blob(VipsBlob* blob) noexcept { vips_area_unref(VIPS_AREA(blob)); }

}  // namespace

#ifdef _WIN32
// The image library on Windows comes with a C runtime of its own, whose descriptors are not
// ours: it reads our descriptor through these.
vips::VSource source_of(const ReadableFile& file) {
  VipsSourceCustom* custom = vips_source_custom_new();
  const auto fd = reinterpret_cast<gpointer>(static_cast<std::intptr_t>(file.descriptor()));
  g_signal_connect(custom, "read",
                   G_CALLBACK(+[](VipsSourceCustom*, void* buffer, gint64 length, gpointer fd) -> gint64 {
                     const auto n = static_cast<unsigned>(std::min<gint64>(length, 1 << 30));
                     return ::_read(static_cast<int>(reinterpret_cast<std::intptr_t>(fd)), buffer, n);
                   }),
                   fd);
  g_signal_connect(custom, "seek", G_CALLBACK(+[](VipsSourceCustom*, gint64 offset, int whence, gpointer fd) -> gint64 {
                     return ::_lseeki64(static_cast<int>(reinterpret_cast<std::intptr_t>(fd)), offset, whence);
                   }),
                   fd);
  return vips::VSource(VIPS_SOURCE(custom), vips::STEAL);
}
#else
vips::VSource source_of(const ReadableFile& file) { return vips::VSource::new_from_descriptor(file.descriptor()); }
#endif

std::string blob_bytes(VipsBlob* blob) {
  const c_ptr<VipsBlob, unref_blob> owned(blob);
  std::size_t size = 0;
  const void* data = vips_blob_get(owned.get(), &size);
  return std::string(static_cast<const char*>(data), size);
}

// Relative colorimetric with black-point compensation, as editors print and export; everything
// after works in plain sRGB. Phones save Display P3: read as sRGB it looks dull. A picture whose
// profile cannot be used is read as if it had none rather than refused.
vips::VImage with_profile_applied(vips::VImage image) {
  if (image.get_typeof(VIPS_META_ICC_NAME) == 0) return image;
  // Our own pictures carry our sRGB profile: their pixels are sRGB already, and a round trip
  // through lcms2 would only shift some of them by a level.
  if (has_our_srgb_profile(image)) {
    image = image.copy();
    image.remove(VIPS_META_ICC_NAME);
    return image;
  }
  try {
    image = image.icc_transform("srgb", vips::VImage::option()
                                            ->set("embedded", true)
                                            ->set("intent", VIPS_INTENT_RELATIVE)
                                            ->set("black_point_compensation", true)
                                            ->set("depth", 8));
  } catch (const vips::VError&) {
    vips_error_clear();
  }
  image = image.copy();
  image.remove(VIPS_META_ICC_NAME);
  return image;
}

namespace {

// The conversion of any decoded layout to 8-bit sRGB with alpha, as a lazy pipeline.
vips::VImage rgba_pipeline(vips::VImage image) {
  image = with_profile_applied(std::move(image));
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
  return image;
}

// The JFIF header a default encoder writes: version 1.01, pixel aspect ratio 1:1 and no
// physical resolution (units 0), no thumbnail. libvips leaves it out when it strips metadata.
constexpr std::string_view kJfifSegment{"\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18};

// A PNG without its pHYs chunk: libvips always writes one from the image's resolution, which a
// picture made in memory has only nominally, and editors then print the cutout at 25.4 dpi.
std::string without_physical_size(std::string png) {
  constexpr std::size_t kSignature = 8;
  for (std::size_t at = kSignature; at + 8 <= png.size();) {
    const std::uint32_t length = (std::uint32_t{static_cast<unsigned char>(png[at])} << 24) |
                                 (std::uint32_t{static_cast<unsigned char>(png[at + 1])} << 16) |
                                 (std::uint32_t{static_cast<unsigned char>(png[at + 2])} << 8) |
                                 std::uint32_t{static_cast<unsigned char>(png[at + 3])};
    const std::size_t chunk = 12 + static_cast<std::size_t>(length);  // length, type, data, CRC
    const std::string_view type = std::string_view(png).substr(at + 4, 4);
    if (type == "pHYs") return png.erase(at, chunk);
    if (type == "IDAT") break;  // pHYs comes before the image data or not at all
    at += chunk;
  }
  return png;
}

}  // namespace

Image decode_rgba(vips::VImage image) {
  image = rgba_pipeline(std::move(image));
  const int w = image.width(), h = image.height();
  Image out;
  out.width = w;
  out.height = h;
  out.pixels = PixelBuffer(static_cast<std::size_t>(w) * h * 4);
  const c_ptr<VipsRegion, g_object_unref> region(vips_region_new(image.get_image()));
  if (!region) throw vips::VError();
  // Top to bottom, as a sequential decoder wants; a strip is small beside the picture.
  constexpr int kStrip = 64;
  const std::size_t row_bytes = static_cast<std::size_t>(w) * 4;
  for (int top = 0; top < h; top += kStrip) {
    VipsRect rect{0, top, w, std::min(kStrip, h - top)};
    if (vips_region_prepare(region.get(), &rect) != 0) throw vips::VError();
    for (int y = top; y < top + rect.height; ++y)
      std::memcpy(out.row(y), VIPS_REGION_ADDR(region.get(), 0, y), row_bytes);
  }
  return out;
}

void read_through(vips::VImage image) {
  const c_ptr<VipsRegion, g_object_unref> region(vips_region_new(image.get_image()));
  if (!region) throw vips::VError();
  constexpr int kStrip = 64;
  for (int top = 0; top < image.height(); top += kStrip) {
    VipsRect rect{0, top, image.width(), std::min(kStrip, image.height() - top)};
    if (vips_region_prepare(region.get(), &rect) != 0) throw vips::VError();
  }
}

Image to_rgba(vips::VImage image) {
  image = rgba_pipeline(std::move(image));
  // The decoder's buffer becomes the picture's storage: no second copy of a large photo.
  std::size_t size = 0;
  c_ptr<void, g_free> data(image.write_to_memory(&size));
  Image out;
  if (size != static_cast<std::size_t>(image.width()) * image.height() * 4)
    throw std::runtime_error("unexpected decoded picture layout");
  out.width = image.width();
  out.height = image.height();
#ifdef _WIN32
  // There the library allocates through another C runtime than ours, whose free() must not
  // see its blocks: the picture gets storage of its own.
  out.pixels = PixelBuffer(size);
  std::memcpy(out.pixels.data(), data.get(), size);
#else
  out.pixels = PixelBuffer::adopt(data.release(), size);
#endif
  return out;
}

vips::VImage view_of(const Image& image) {
  ensure_vips();
  return vips::VImage::new_from_memory(const_cast<std::uint8_t*>(image.pixels.data()), image.pixels.size(), image.width,
                                       image.height, 4, VIPS_FORMAT_UCHAR)
      .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

std::string encode_png(const Image& image) {
  return without_physical_size(
      blob_bytes(view_of(image).pngsave_buffer(vips::VImage::option()->set("compression", 1)->set("strip", true))));
}

std::string encode_jpeg(const Image& image) {
  // libvips turns chroma subsampling off at Q >= 90 unless it is forced on.
  const vips::VImage rgb = view_of(image).extract_band(0, vips::VImage::option()->set("n", 3));
  std::string jpeg = blob_bytes(rgb.jpegsave_buffer(vips::VImage::option()
                                                        ->set("Q", 94)
                                                        ->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_ON)
                                                        ->set("optimize_coding", false)
                                                        ->set("interlace", false)
                                                        ->set("strip", true)));
  // Right after the start-of-image marker, where every JFIF file has it; the profile next, in
  // our own segment rather than libvips', so that every build writes the same bytes.
  if (jpeg.size() >= 2 && jpeg.compare(2, 2, "\xff\xe0") != 0) jpeg.insert(2, kJfifSegment);
  const std::size_t after_jfif = 4 + (std::size_t{static_cast<unsigned char>(jpeg[4])} << 8 | static_cast<unsigned char>(jpeg[5]));
  jpeg.insert(after_jfif, icc_segment(srgb_profile()));
  return jpeg;
}

std::string_view srgb_profile() {
  return {reinterpret_cast<const char*>(pictora_srgb_profile), static_cast<std::size_t>(pictora_srgb_profile_size)};
}

}  // namespace pictora
