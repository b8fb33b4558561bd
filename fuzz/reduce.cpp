// The reduced copy, from any bytes as the window makes one from a photo file: it is refused, or it
// is a picture the loader accepts. It never launders: a photo the loader refuses as damaged, or
// one claiming more pixels than a copy is made from, gets no copy.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string_view>

#include "core/utils/files.h"
#include "image/load.h"
#include "scratch.h"

namespace {

// A photo is decoded up to three times per input (the loader, the copy's check, the copy): the
// fuzzer spends its time on those just past the loader's limit and smaller, and on those past
// the copies' limit, which are refused from their header alone.
constexpr long long kMostDecoded = 24'000'000;
constexpr std::uintmax_t kMostBytes = 20'971'520;  // the engine's limit for a photo file

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using pictora::ImageRefused;
  namespace fs = std::filesystem;
  const fs::path photo = pictora::fuzz::scratch() / "photo";
  const fs::path folder = pictora::fuzz::scratch() / "reduced";
  pictora::write_file(photo, std::string_view(reinterpret_cast<const char*>(data), size));
  // What the loader says of the photo: damaged, or over its limit by the header's count.
  bool damaged = false;
  long long pixels = 0;
  try {
    pictora::load_image(photo);
  } catch (const ImageRefused& e) {
    damaged = e.reason == ImageRefused::Reason::Damaged;
    pixels = e.reason == ImageRefused::Reason::TooManyPixels ? e.pixels : 0;
  } catch (const std::exception&) {
  }
  if (pixels > kMostDecoded && pixels <= pictora::MAX_REDUCIBLE_PIXELS) return 0;
  std::error_code ec;
  fs::remove_all(folder, ec);
  try {
    const fs::path copy = pictora::make_reduced_copy(photo, folder, kMostBytes);
    if (damaged || pixels > pictora::MAX_REDUCIBLE_PIXELS) __builtin_trap();  // laundered
    try {
      pictora::load_image(copy);
    } catch (const std::exception&) {
      __builtin_trap();  // a copy the engine would refuse
    }
  } catch (const std::exception&) {
    // Refused: the window says no copy could be made.
  }
  return 0;
}
