// File helpers: whole-file reads, in-place and atomic writes, and the shared CSV/TSV/JSON/text
// writers. Every written file is UTF-8 without a byte-order mark. Failures throw FileError
// naming the path and the system's reason.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/json.h"

namespace pictora {

namespace fs = std::filesystem;

class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A write the disk (or the user's quota) had no room for: the seller can act on this one.
class DiskFull : public FileError {
 public:
  using FileError::FileError;
};

// Whether a system error number says the disk (or the user's quota) has no room left.
bool no_room(int err) noexcept;

// Who may read what the program creates: Shared follows the user's umask (packs, exports);
// Private is the owner alone (the data folder and its state files: keys, tasks, settings).
enum class Access { Shared, Private };

// The whole content of a regular file (links followed); a folder, a named pipe or a missing
// file throws FileError (a pipe at once: it is never waited on).
std::string read_file(const fs::path& path);

// The same for a file others may have placed (a downloaded pack's folder): a link there is
// refused, not followed, and so is a file of more than `limit` bytes, before it is read.
std::string read_placed_file(const fs::path& path, std::uintmax_t limit);

enum class Links { Follow, Refuse };

// A regular file open for reading, for readers that take only what they need; closed with the
// object. A folder, a named pipe (never waited on), a missing file and, with Links::Refuse, a
// link throw FileError, as read_file does.
class ReadableFile {
 public:
  explicit ReadableFile(const fs::path& path, Links links = Links::Follow);
  ~ReadableFile();
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;

  int descriptor() const noexcept { return fd_; }
  std::uintmax_t size() const noexcept { return size_; }  // when opened

 private:
  int fd_ = -1;
  std::uintmax_t size_ = 0;
};

// Creates or truncates `path` and writes `bytes` in place.
void write_file(const fs::path& path, std::string_view bytes);

// Writes `bytes` to `temporary` (flushed to disk), then renames it over `target` in one step,
// so a reader sees either the old file or the new one, never half of it. The temporary is
// created anew and exclusively: whatever lay under its name (a file left by an interrupted
// write, a link) is removed, never written through, and a link at `target` is replaced, not
// followed. On any failure the temporary file is removed and the target left as it was.
void write_file_atomic(const fs::path& target, const fs::path& temporary, std::string_view bytes,
                       Access access = Access::Shared);

// Creates an empty file with the given access unless something exists at `path` already.
void create_file(const fs::path& path, Access access);

// A file written in pieces (a download): created anew and exclusively on construction, as
// write_file_atomic's temporary is (never through a link under its name), closed on
// destruction; close() flushes it to disk and reports a failed write.
class StreamFile {
 public:
  explicit StreamFile(const fs::path& path);
  StreamFile(const StreamFile&) = delete;
  StreamFile& operator=(const StreamFile&) = delete;
  ~StreamFile();
  void write(std::string_view chunk);
  void close();

 private:
  fs::path path_;
  int fd_;
};

// Creates the folder with all missing parents (each created one with the given access); an
// existing folder is fine and keeps its mode, anything else throws.
const fs::path& ensure_dir(const fs::path& path, Access access = Access::Shared);

// Header row, then one row per object with the fields in `fieldnames` order (missing -> empty),
// every value through clean_field; rows end in CR LF. Returns the number of data rows.
std::size_t write_csv(const fs::path& path, std::span<const Json> rows, const std::vector<std::string>& fieldnames);
std::size_t write_tsv(const fs::path& path, std::span<const Json> rows, const std::vector<std::string>& fieldnames);

// Strict: UTF-8 checked, byte-order mark refused, member order kept, any value at the top.
Json read_json(const fs::path& path);

// Indent 2, ": ", non-ASCII as itself, the platform's line ending, no final line break.
void write_json(const fs::path& path, const Json& data);

// The text exactly as given; "\n" stays a single LF on every system.
void write_text(const fs::path& path, std::string_view text);

}  // namespace pictora

namespace pictora {

// A regular file's size and time of last change (nanoseconds since 1970),
// links followed; nothing for a folder, a device, a pipe or a missing file.
struct FileFacts {
  std::uintmax_t size = 0;
  std::int64_t modified_ns = 0;
};
std::optional<FileFacts> regular_file_facts(const fs::path& path);

// The path as the libraries that take file names as text want it (the image library, SQLite,
// libzip): UTF-8 on Windows, the system's bytes elsewhere.
std::string path_text(const fs::path& path);

// The path such a text names: what path_text() gives comes back as the same path.
fs::path path_from_text(std::string_view text);

// Renames `from` over `target` in one step, replacing what is there (on Windows too, where the
// C library's rename refuses an existing target). False on failure.
bool rename_over(const fs::path& from, const fs::path& target) noexcept;

// Folder of the running executable (links resolved).
fs::path executable_dir();

// A data file shipped with the program: beside the executable in a build tree, or in
// ../share/pictora when installed. Returns the first location when neither exists, so the
// reader's error names a real place to look.
fs::path data_file(std::string_view name);

}  // namespace pictora
