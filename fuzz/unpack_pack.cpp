// The unpacking of a downloaded pack from any archive bytes: it writes the pack's own pictures
// and then the manifest, or it fails and leaves the folder as it found it (the ZIP alone).
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "core/utils/files.h"
#include "engine/unpack.h"
#include "image/render.h"
#include "scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  static const std::set<std::string> own = pictora::pack_picture_names();
  const fs::path folder = pictora::fuzz::scratch() / "task";
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::create_directories(folder);
  pictora::write_file(folder / pictora::BUNDLE_NAME, std::string_view(reinterpret_cast<const char*>(data), size));
  bool unpacked = false;
  try {
    pictora::unpack_pack(folder);
    unpacked = true;
  } catch (const std::exception&) {
    // Refused: the window reads the pictures from the ZIP.
  }
  bool manifest = false;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name == pictora::BUNDLE_NAME) continue;
    manifest = manifest || name == pictora::MANIFEST_NAME;
    const bool pack_file = name == pictora::MANIFEST_NAME || own.contains(name);
    if (!unpacked || !pack_file || !entry.is_regular_file()) __builtin_trap();
  }
  if (unpacked != manifest) __builtin_trap();
  return 0;
}
