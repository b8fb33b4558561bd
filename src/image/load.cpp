#include "image/load.h"

#include <vips/vips8>

#include <cstring>
#include <string_view>

#include "core/utils/files.h"
#include "core/utils/media.h"
#include "image/vips_bridge.h"

namespace pictora {
namespace {

bool allowed_loader(std::string_view nickname) {
  return nickname.starts_with("pngload") || nickname.starts_with("jpegload") || nickname.starts_with("webpload");
}

const char* loader_of(vips::VSource& source) {
  const char* loader = vips_foreign_find_load_source(source.get_source());
  const char* nickname = loader ? vips_nickname_find(g_type_from_name(loader)) : nullptr;
  if (!nickname) vips_error_clear();
  return nickname;
}

}  // namespace

bool is_heif(vips::VSource& source) {
  // An ISO media file whose first box names a HEIF brand: what phones save as .heic.
  unsigned char* head = vips_source_sniff(source.get_source(), 12);
  if (!head) {
    vips_error_clear();
    return false;
  }
  const std::string_view box(reinterpret_cast<const char*>(head), 12);
  if (box.substr(4, 4) != "ftyp") return false;
  const std::string_view brand = box.substr(8, 4);
  for (const char* heif : {"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs", "mif1", "msf1", "avif"})
    if (brand == heif) return true;
  return false;
}

namespace {

// Every failure of the image library is the loader's refusal.
template <class Load>
Image refusing(Load load) {
  try {
    return load();
  } catch (const vips::VError&) {
    vips_error_clear();
    throw ImageRefused();
  }
}

Image decode(vips::VSource source) {
  const char* nickname = loader_of(source);
  if (!nickname || !allowed_loader(nickname))
    throw ImageRefused(ImageRefused::Reason::NotAPicture, 0,
                       nickname          ? picture_kind(nickname)
                       : is_heif(source) ? "HEIC/HEIF"
                                         : std::string());
  // Only the header is read here, so an oversized picture is refused before decoding. The
  // JPEG decoder reports overwritten data only as a warning ("corrupt JPEG data") and fills
  // the rest with grey, so for JPEG a warning refuses the photo too.
  const bool jpeg = std::string_view(nickname).starts_with("jpegload");
  vips::VImage image =
      vips::VImage::new_from_source(source, "",
                                    vips::VImage::option()
                                        ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                        ->set("fail_on", jpeg ? VIPS_FAIL_ON_WARNING : VIPS_FAIL_ON_ERROR));
  if (const long long pixels = static_cast<long long>(image.width()) * image.height(); pixels > MAX_PIXELS)
    throw ImageRefused(ImageRefused::Reason::TooManyPixels, pixels);
  // Decoded on this thread, so that every decoder error reaches us. An upright picture goes
  // straight into its final buffer; turning one needs it whole first.
  const int orientation = vips_image_get_orientation(image.get_image());
  if (orientation < 2 || orientation > 8) {
    image = image.copy();
    image.remove(VIPS_META_ORIENTATION);
    return decode_rgba(image);
  }
  const Image decoded = decode_rgba(image);
  vips::VImage turned = view_of(decoded).copy();
  turned.set(VIPS_META_ORIENTATION, orientation);
  turned = turned.autorot();
  turned.remove(VIPS_META_ORIENTATION);
  return to_rgba(turned);
}

}  // namespace

std::string picture_kind(std::string_view nickname) {
  static constexpr std::pair<const char*, const char*> kinds[] = {
      {"heifload", "HEIC/HEIF"},   {"tiffload", "TIFF"},      {"gifload", "GIF"},     {"svgload", "SVG"},
      {"pdfload", "PDF"},          {"jp2kload", "JPEG 2000"}, {"jxlload", "JPEG XL"}, {"ppmload", "PPM"},
      {"radload", "Radiance HDR"}, {"fitsload", "FITS"},      {"pngload", "PNG"},     {"jpegload", "JPEG"},
      {"webpload", "WebP"},
  };
  for (const auto& [prefix, kind] : kinds)
    if (nickname.starts_with(prefix)) return kind;
  return {};
}

Image load_image(const std::filesystem::path& path) {
  ensure_vips();
  // Opening the file ourselves gives a clear error for a missing file or a folder, and keeps
  // "[...]" in a file name from being read as loader options. The decoder reads from the file
  // as it goes, so a huge file is refused by its header having read little more than that.
  const ReadableFile file(path);
  if (file.size() == 0) throw ImageRefused(ImageRefused::Reason::NotAPicture);
  return refusing([&] { return decode(source_of(file)); });
}

Image load_image(std::span<const std::byte> bytes) {
  ensure_vips();
  if (bytes.empty()) throw ImageRefused(ImageRefused::Reason::NotAPicture);
  return refusing([&] { return decode(vips::VSource::new_from_memory(bytes.data(), bytes.size())); });
}

}  // namespace pictora
