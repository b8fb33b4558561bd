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

Image decode(vips::VSource source) {
  const char* loader = vips_foreign_find_load_source(source.get_source());
  const char* nickname = loader ? vips_nickname_find(g_type_from_name(loader)) : nullptr;
  if (!nickname || !allowed_loader(nickname)) {
    vips_error_clear();
    throw ImageRefused();
  }
  try {
    // Only the header is read here, so an oversized picture is refused before decoding.
    const auto open = [&](VipsAccess access) {
      return vips::VImage::new_from_source(
          source, "", vips::VImage::option()->set("access", access)->set("fail_on", VIPS_FAIL_ON_ERROR));
    };
    vips::VImage image = open(VIPS_ACCESS_SEQUENTIAL);
    if (static_cast<long long>(image.width()) * image.height() > MAX_PIXELS) throw ImageRefused();
    // An upright picture streams straight into its final buffer; turning one needs it whole.
    const int orientation = vips_image_get_orientation(image.get_image());
    if (orientation >= 2 && orientation <= 8) image = open(VIPS_ACCESS_RANDOM).copy_memory().autorot();
    image = image.copy();
    image.remove(VIPS_META_ORIENTATION);
    return to_rgba(image);
  } catch (const vips::VError&) {
    vips_error_clear();
    throw ImageRefused();
  }
}

}  // namespace

Image load_image(const std::filesystem::path& path) {
  ensure_vips();
  // Opening the file ourselves gives a clear error for a missing file or a folder, and keeps
  // "[...]" in a file name from being read as loader options.
  const std::string bytes = read_file(path);
  return load_image(std::span(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()));
}

Image load_image(std::span<const std::byte> bytes) {
  ensure_vips();
  if (bytes.empty()) throw ImageRefused();
  try {
    return decode(vips::VSource::new_from_memory(bytes.data(), bytes.size()));
  } catch (const vips::VError&) {
    vips_error_clear();
    throw ImageRefused();
  }
}

}  // namespace pictora
