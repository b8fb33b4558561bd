#include "engine/unpack.h"

#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>

#include "core/utils/files.h"
#include "core/utils/json.h"
#include "core/utils/zip.h"
#include "engine/job.h"
#include "image/render.h"

namespace pictora {
namespace {

// A pack is some twenty pictures; what the service sends is bounded well above that, so a
// damaged or hostile archive cannot fill the disk through the unpacking.
constexpr std::size_t kMaxPictures = 200;
constexpr std::uint64_t kMaxManifestBytes = 4ull << 20;
constexpr std::uint64_t kMaxUnpackedBytes = 2ull << 30;

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

bool pack_picture_name(std::string_view name) {
  if (name.empty() || name.size() > 120 || name.front() == '.') return false;
  for (const char c : name) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!plain) return false;
  }
  return ends_with(name, ".png") || ends_with(name, ".jpg") || ends_with(name, ".jpeg");
}

void unpack_pack(const std::filesystem::path& folder) {
  const std::filesystem::path zip = folder / BUNDLE_NAME;
  const std::string manifest_text = zip_member(zip, MANIFEST_NAME, kMaxManifestBytes);
  const Json manifest = parse_json(manifest_text, MANIFEST_NAME);
  const Json& outputs = manifest.at("outputs");
  if (!outputs.is_array() || outputs.size() > kMaxPictures) throw std::runtime_error("pack manifest: bad outputs");
  std::set<std::string> written;
  std::uint64_t total = 0;
  for (const Json& entry : outputs) {
    const std::string name = entry.at("name").get<std::string>();
    // The saved scene is the task's own (a local resume reuses it); a repeated name is written once.
    if (!pack_picture_name(name) || name == CACHED_BACKGROUND || !written.insert(name).second) continue;
    const std::string bytes = zip_member(zip, name);
    total += bytes.size();
    if (total > kMaxUnpackedBytes) throw std::runtime_error("pack larger than its limit when unpacked");
    write_file_atomic(folder / name, folder / (name + ".part"), bytes);
  }
  write_file_atomic(folder / MANIFEST_NAME, folder / (std::string(MANIFEST_NAME) + ".part"), manifest_text);
}

}  // namespace pictora
