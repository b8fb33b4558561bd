#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pictora {

struct ZipMember {
  std::string name;        // stored as given, no folder part added
  std::string_view bytes;  // must stay alive until write_zip returns
};

// Creates `path` anew (replacing an earlier file) holding the members in order, each deflated
// at the compressor's default level. libzip writes a temporary sibling and renames it, so a
// failed write leaves no half archive under `path`. Throws std::runtime_error.
void write_zip(const std::filesystem::path& path, const std::vector<ZipMember>& members);

// True when the file ends in a readable end-of-central-directory record (members unchecked).
bool is_zip_archive(const std::filesystem::path& path) noexcept;

// The names stored in a ZIP archive, in order; throws when it is not a readable archive.
std::vector<std::string> zip_names(const std::filesystem::path& path);

}  // namespace pictora
