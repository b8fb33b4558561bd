// The Tasks tab's pack reader and the viewer over a damaged pack: the input is the downloaded
// ZIP, or the manifest beside a small picture of each kind. They show what they can read,
// each picture decoded as the kind its name says, and never fail.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/utils/files.h"
#include "desktop/preview.h"
#include "image/encode.h"
#include "scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  namespace fs = std::filesystem;
  const fs::path folder = pictora::fuzz::scratch() / "pack";
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::create_directories(folder);
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    pictora::write_file(folder / "product-image-pack.zip", rest);
  } else {
    static const std::string jpeg = pictora::encode_jpeg(pictora::Image(8, 8, pictora::WHITE));
    static const std::string png = pictora::encode_png(pictora::Image(8, 8, pictora::WHITE));
    pictora::write_file(folder / "amazon-main.jpg", jpeg);
    pictora::write_file(folder / "product-cutout.png", png);
    pictora::write_file(folder / "manifest.json", rest);
  }
  for (const pictora::PackPicture& p : pictora::pack_pictures(folder, 32))
    if (p.thumbnail.isNull() || p.thumbnail.width() > 32 || p.thumbnail.height() > 32) __builtin_trap();
  for (const char* name : {"amazon-main.jpg", "product-cutout.png"}) {
    const QImage full = pictora::pack_picture(folder, QString::fromUtf8(name));
    if (!full.isNull() && (full.width() <= 0 || full.height() <= 0)) __builtin_trap();
  }
  return 0;
}
