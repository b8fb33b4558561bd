#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pictora {

// A member's bytes already deflated (raw deflate at the compressor's default level), so that
// identical files are compressed once and members can be compressed on several threads.
struct Deflated {
  std::string data;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;  // of the original bytes
};
Deflated deflate_member(std::string_view bytes);

struct ZipMember {
  std::string name;                    // stored as given, no folder part added
  std::string_view bytes;              // must stay alive until write_zip returns
  const Deflated* deflated = nullptr;  // when given, stored as it is instead of compressing `bytes`
};

// Creates `path` anew (replacing an earlier file) holding the members in order, each deflated.
// libzip writes a temporary sibling and renames it, so a failed write leaves no half archive
// under `path`. Throws std::invalid_argument, writing nothing, for a name holding a NUL
// character, and std::runtime_error when the archive cannot be written.
void write_zip(const std::filesystem::path& path, const std::vector<ZipMember>& members);

// True when the file ends in a readable end-of-central-directory record (members unchecked).
bool is_zip_archive(const std::filesystem::path& path) noexcept;

// The names stored in a ZIP archive, in order; throws when it is not a readable archive.
std::vector<std::string> zip_names(const std::filesystem::path& path);

// One member's bytes, checked against its CRC and its stored size; throws when missing, damaged
// or when its stored size is over `limit` (nothing is read then, so a tiny archive cannot claim
// gigabytes of memory).
inline constexpr std::uint64_t MAX_MEMBER_BYTES = 256ull << 20;
std::string zip_member(const std::filesystem::path& path, const std::string& name,
                       std::uint64_t limit = MAX_MEMBER_BYTES);

}  // namespace pictora
