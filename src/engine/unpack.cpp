#include "engine/unpack.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/utils/files.h"
#include "core/utils/json.h"
#include "core/utils/zip.h"
#include "engine/cloud.h"
#include "engine/job.h"
#include "image/render.h"

namespace pictora {
namespace {

// A manifest larger than this is no pack's.
constexpr std::uint64_t kMaxManifestBytes = 4ull << 20;

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Windows opens a device for these, whatever follows the first dot.
bool device_name(std::string_view name) {
  const std::string stem = lower(name.substr(0, name.find('.')));
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return true;
  return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '0' && stem[3] <= '9';
}

// The task's own files, which a folder that ignores case would let a pack name replace.
bool task_file_name(std::string_view name) {
  const std::array<std::string_view, 5> own = {CACHED_BACKGROUND, PENDING_BACKGROUND, MANIFEST_NAME, BUNDLE_NAME,
                                               PACK_PART_FILE};
  const std::string folded = lower(name);
  return std::any_of(own.begin(), own.end(), [&](std::string_view n) { return folded == lower(n); });
}

// The files one unpacking wrote, removed again unless it finishes: a failed unpacking leaves no
// half pack beside the seller's own files.
class Written {
 public:
  explicit Written(std::filesystem::path folder) : folder_(std::move(folder)) {}
  Written(const Written&) = delete;
  Written& operator=(const Written&) = delete;
  ~Written() {
    if (kept_) return;
    std::error_code ec;
    for (const std::filesystem::path& file : files_) std::filesystem::remove(file, ec);
  }
  void put(const std::string& name, std::string_view bytes) {
    const std::filesystem::path target = folder_ / name;
    write_file_atomic(target, folder_ / (name + ".part"), bytes);
    files_.push_back(target);
  }
  void keep() { kept_ = true; }

 private:
  std::filesystem::path folder_;
  std::vector<std::filesystem::path> files_;
  bool kept_ = false;
};

// The pictures to write, in the manifest's order, each once; throws, before anything is
// written, when one is missing or what they declare exceeds what a download may bring.
std::vector<std::string> pictures_to_unpack(const Json& manifest, const ZipReader& zip) {
  const Json& outputs = manifest.at("outputs");
  if (!outputs.is_array() || outputs.size() > MAX_PACK_PICTURES) throw std::runtime_error("pack manifest: bad outputs");
  const std::set<std::string> own = pack_picture_names();
  std::vector<std::string> names;
  std::uint64_t total = 0;
  for (const Json& entry : outputs) {
    const std::string name = entry.at("name").get<std::string>();
    if (!pack_picture_name(name) || !own.contains(name) || std::find(names.begin(), names.end(), name) != names.end())
      continue;
    const std::optional<std::uint64_t> size = zip.declared_size(name);
    if (!size) throw std::runtime_error("pack lacks " + name);
    // Each size on its own first: a sum of two near the type's limit could wrap around.
    if (*size > MAX_PACK_BYTES || (total += *size) > MAX_PACK_BYTES)
      throw std::runtime_error("pack larger than its download limit when unpacked");
    names.push_back(name);
  }
  return names;
}

}  // namespace

bool pack_picture_name(std::string_view name) {
  if (name.empty() || name.size() > 120 || name.front() == '.') return false;
  for (const char c : name) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!plain) return false;
  }
  if (device_name(name) || task_file_name(name)) return false;
  return ends_with(name, ".png") || ends_with(name, ".jpg") || ends_with(name, ".jpeg");
}

void unpack_pack(const std::filesystem::path& folder) {
  const ZipReader zip(folder / BUNDLE_NAME);
  const std::string manifest_text = zip.read(MANIFEST_NAME, kMaxManifestBytes);
  const std::vector<std::string> names = pictures_to_unpack(parse_json(manifest_text, MANIFEST_NAME), zip);
  // A manifest of an earlier unpacking would vouch for pictures this one may not finish.
  std::error_code ec;
  std::filesystem::remove(folder / MANIFEST_NAME, ec);
  Written written(folder);
  for (const std::string& name : names) written.put(name, zip.read(name, MAX_PACK_BYTES));
  written.put(MANIFEST_NAME, manifest_text);
  written.keep();
}

}  // namespace pictora
