// Reduced copies of photos a phone makes too large (or in HEIC): the engine keeps its limits,
// and the seller gets a copy that fits them instead of a refusal.
#include <vips/vips8>

#include <cmath>
#include <string_view>

#include "core/utils/digest.h"
#include "core/utils/files.h"
#include "core/utils/media.h"
#include "image/load.h"
#include "image/vips_bridge.h"

namespace pictora {
namespace {

// Only the start of the nickname is compared, because libvips gives one format several loaders by
// input type, such as jpegload, jpegload_buffer and jpegload_source.
bool reducible_loader(std::string_view nickname) {
  return nickname.starts_with("pngload") || nickname.starts_with("jpegload") || nickname.starts_with("webpload") ||
         nickname.starts_with("heifload");
}

// The loader's name; a HEIC photo brings in the library's HEIF support first.
const char* nickname_of(vips::VSource& source) {
  if (is_heif(source)) ensure_heif_support();
  const char* loader = vips_foreign_find_load_source(source.get_source());
  const char* nickname = loader ? vips_nickname_find(g_type_from_name(loader)) : nullptr;
  // A failed lookup leaves its message in libvips' error buffer, where a later, unrelated error
  // would pick it up.
  if (!nickname) vips_error_clear();
  return nickname;
}

// Every pixel decoded as the loader decodes them, on this thread, and kept nowhere: the loader's
// strictness. The library's thumbnail alone has it not: it turns a picture upright on threads of
// its own, where a decoder error can get lost, and the JPEG decoder reports data that ends early
// only as a warning and fills the rest with grey, which a shrunk copy would no longer show. At
// full size: shrunk while decoding, a JPEG leaves its last rows unread, however damaged.
void check_decodes(const std::string& original, std::string_view nickname) {
  const bool jpeg = nickname.starts_with("jpegload");
  vips::VSource source = vips::VSource::new_from_memory(original.data(), original.size());
  read_through(vips::VImage::new_from_source(source, "",
                                             vips::VImage::option()
                                                 ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                                 ->set("fail_on", jpeg ? VIPS_FAIL_ON_WARNING : VIPS_FAIL_ON_ERROR)));
}

// The copy's file: shrunk while decoding where the format allows (JPEG), turned upright, its
// colour profile applied.
std::string shrunk_copy(const std::string& original, int width, int height, bool alpha) {
  vips::VSource source = vips::VSource::new_from_memory(original.data(), original.size());
  vips::VImage image = vips::VImage::thumbnail_source(
      source, width, vips::VImage::option()->set("height", height)->set("size", VIPS_SIZE_DOWN));
  image = with_profile_applied(image);
  if (image.interpretation() != VIPS_INTERPRETATION_sRGB) image = image.colourspace(VIPS_INTERPRETATION_sRGB);
  if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
  return alpha ? blob_bytes(image.pngsave_buffer(vips::VImage::option()->set("strip", true)))
               : blob_bytes(image.jpegsave_buffer(vips::VImage::option()->set("Q", 95)->set("strip", true)));
}

// A name for the copy that only our own characters make up.
std::string plain_stem(const std::filesystem::path& photo) {
  std::string stem = path_text(photo.stem());
  for (char& c : stem)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) c = '_';
  return stem.substr(0, 60);
}

}  // namespace

bool can_reduce(const std::filesystem::path& photo, std::uintmax_t max_bytes) {
  ensure_vips();
  try {
    const ReadableFile file(photo);
    vips::VSource source = source_of(file);
    const char* nickname = nickname_of(source);
    if (!nickname || !reducible_loader(nickname)) return false;
    const vips::VImage header = vips::VImage::new_from_source(source, "");
    const long long pixels = static_cast<long long>(header.width()) * header.height();
    if (pixels > MAX_REDUCIBLE_PIXELS) return false;
    if (std::string_view(nickname).starts_with("heifload")) return true;
    return pixels > MAX_PIXELS || file.size() > max_bytes;
  } catch (const std::exception&) {
    vips_error_clear();
    return false;
  }
}

std::filesystem::path make_reduced_copy(const std::filesystem::path& photo, const std::filesystem::path& folder,
                                        std::uintmax_t max_bytes) {
  ensure_vips();
  const std::string original = read_file(photo);
  try {
    vips::VSource probe = vips::VSource::new_from_memory(original.data(), original.size());
    const char* nickname = nickname_of(probe);
    if (!nickname || !reducible_loader(nickname))
      throw ImageRefused(ImageRefused::Reason::NotAPicture, 0, nickname ? picture_kind(nickname) : std::string());
    const vips::VImage header = vips::VImage::new_from_source(probe, "");
    // From the header alone: a crafted file may claim billions of pixels in a few bytes.
    if (const long long claimed = static_cast<long long>(header.width()) * header.height();
        claimed > MAX_REDUCIBLE_PIXELS)
      throw ImageRefused(ImageRefused::Reason::TooManyPixels, claimed);
    check_decodes(original, nickname);
    const double pixels = static_cast<double>(header.width()) * header.height();
    const bool alpha = header.has_alpha();
    // The photo's own name, in a folder of its own per original: the seller knows the copy by it.
    const std::filesystem::path own = folder / sha256_hex(original).substr(0, 16);
    const std::filesystem::path target = own / (plain_stem(photo) + (alpha ? ".png" : ".jpg"));
    std::error_code ec;
    if (std::filesystem::is_regular_file(target, ec)) return target;
    // Just under the limit, so rounding never lands a pixel over it.
    double scale = std::min(1.0, std::sqrt(static_cast<double>(MAX_PIXELS) * 0.999 / pixels));
    for (int attempt = 0; attempt < 8; ++attempt, scale *= 0.85) {
      const int width = std::max(1, static_cast<int>(std::floor(header.width() * scale)));
      const int height = std::max(1, static_cast<int>(std::floor(header.height() * scale)));
      const std::string bytes = shrunk_copy(original, width, height, alpha);
      if (bytes.size() > max_bytes) continue;
      ensure_dir(folder, Access::Private);
      ensure_dir(own, Access::Private);
      write_file_atomic(target, path_from_text(path_text(target) + ".part"), bytes, Access::Private);
      return target;
    }
    throw ImageRefused(ImageRefused::Reason::Damaged);
  } catch (const vips::VError&) {
    vips_error_clear();
    throw ImageRefused(ImageRefused::Reason::Damaged);
  }
}

}  // namespace pictora
