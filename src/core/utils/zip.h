#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct zip;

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

inline constexpr std::uint64_t MAX_MEMBER_BYTES = 256ull << 20;
// Most members an archive read here may list. A pack holds some thirty files; an archive of
// more than this is no pack, and is refused by what its end record claims, before the reader
// takes in a directory of millions.
inline constexpr std::uint64_t MAX_ZIP_ENTRIES = 1000;

// An archive open for reading: its directory is read once, then any member by name. Only a
// regular file is opened (a link is refused, a named pipe never waited on). Throws when the
// file is not a readable archive or lists more than `max_entries` members.
class ZipReader {
 public:
  explicit ZipReader(const std::filesystem::path& path, std::uint64_t max_entries = MAX_ZIP_ENTRIES);
  ~ZipReader();
  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;

  // The stored names, in order.
  std::vector<std::string> names() const;
  // The size a member declares for its bytes; nothing when there is no such member.
  std::optional<std::uint64_t> declared_size(const std::string& name) const;
  // One member's bytes, checked against its CRC and its declared size; throws when missing,
  // damaged or when its declared size is over `limit` (nothing is read then, so a tiny archive
  // cannot claim gigabytes of memory).
  std::string read(const std::string& name, std::uint64_t limit = MAX_MEMBER_BYTES) const;

 private:
  struct Discard {
    void operator()(zip* archive) const noexcept;
  };
  std::unique_ptr<zip, Discard> archive_;
};

// The names stored in a ZIP archive, in order; throws as ZipReader does.
std::vector<std::string> zip_names(const std::filesystem::path& path);

// One member of a ZIP archive, as ZipReader::read gives it (the archive opened for it alone).
std::string zip_member(const std::filesystem::path& path, const std::string& name,
                       std::uint64_t limit = MAX_MEMBER_BYTES);

}  // namespace pictora
