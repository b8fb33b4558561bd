// The photo loader, from a file as the programs load one: any bytes are refused or decoded.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "core/utils/files.h"
#include "image/load.h"
#include "scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = pictora::fuzz::scratch() / "photo";
  pictora::write_file(path, std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    const pictora::Image image = pictora::load_image(path);
    if (image.width <= 0 || image.height <= 0 || image.pixels.size() != std::size_t(image.width) * image.height * 4)
      __builtin_trap();  // a decoded picture is never empty or short
  } catch (const std::exception&) {
    // Refused: the programs say why.
  }
  return 0;
}
