#include "core/utils/files.h"

#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <windows.h>

#include <direct.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

namespace pictora {
namespace {

// The few calls that differ between systems. Windows goes through its C runtime's descriptors
// (wide-character paths, binary mode, not inherited); a file there is the user's alone by the
// folder it lies in, so there are no permission bits to set.
#ifdef _WIN32
int open_file(const fs::path& path, int flags, Access = Access::Shared) {
  return ::_wopen(path.c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
int narrow_to_owner(int) { return 0; }
int sync_file(int fd) { return ::_commit(fd); }
int remove_file(const fs::path& path) { return ::_wunlink(path.c_str()); }
int make_private_dir(const fs::path& path) { return ::_wmkdir(path.c_str()); }
// Replaces `target` in one step, as rename() does elsewhere; returns 0 or an errno value.
int replace_file(const fs::path& from, const fs::path& target) {
  if (MoveFileExW(from.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  return GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
}
using FileStat = struct _stat64;
int stat_of(int fd, FileStat* st) { return ::_fstat64(fd, st); }
// Windows has no named pipes in the file system and opens no link target unasked by name.
int open_for_reading(const fs::path& path, bool) { return open_file(path, _O_RDONLY); }
// _O_EXCL is CREATE_NEW there, which refuses any name that exists, a link included.
constexpr int kNoFollow = 0;
#else
mode_t file_mode(Access access) { return access == Access::Private ? 0600 : 0666; }
int open_file(const fs::path& path, int flags, Access access = Access::Shared) {
  return ::open(path.c_str(), flags | O_CLOEXEC, file_mode(access));
}
int narrow_to_owner(int fd) { return ::fchmod(fd, 0600); }
int sync_file(int fd) { return ::fsync(fd); }
int remove_file(const fs::path& path) { return ::unlink(path.c_str()); }
int make_private_dir(const fs::path& path) { return ::mkdir(path.c_str(), 0700); }
int replace_file(const fs::path& from, const fs::path& target) {
  return ::rename(from.c_str(), target.c_str()) == 0 ? 0 : errno;
}
using FileStat = struct stat;
int stat_of(int fd, FileStat* st) { return ::fstat(fd, st); }
// Without waiting: opening a named pipe to read would wait for a writer that may never come.
// The flag changes nothing for a regular file and is cleared once the file is known to be one.
int open_for_reading(const fs::path& path, bool follow_links) {
  return open_file(path, O_RDONLY | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW));
}
constexpr int kNoFollow = O_NOFOLLOW;
#endif

[[noreturn]] void fail(std::string_view action, const fs::path& path, int err) {
  if (no_room(err))
    throw DiskFull("cannot " + std::string(action) + " " + path.string() + ": " + std::strerror(err));
  throw FileError("cannot " + std::string(action) + " " + path.string() + ": " + std::strerror(err));
}

// Owns a descriptor until release() or close(), so a throw between opening and finishing cannot
// leak it. A value of -1 means nothing is owned, and the destructor then does nothing.
class Fd {
 public:
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }
  int release() noexcept { return std::exchange(fd_, -1); }
  // Reports the error of close(), which is where some file systems say a write failed.
  int close() noexcept {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// write() may take fewer bytes than asked, so the loop drops what was taken and offers the rest:
// if 4 of 10 bytes go out, the next call gets the remaining 6. An empty input writes nothing.
void write_all(int fd, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // A signal arrived before any byte was written; the same bytes are tried again.
      if (errno == EINTR) continue;
      fail("write", path, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// A temporary created anew under `path`, for a folder where others may have placed files: what
// lies under the name (a file an interrupted write left, a planted link) is removed, never
// followed, and the creation is exclusive, so a link put there meanwhile makes it fail instead
// of sending the bytes into the file the link points to.
int create_fresh(const fs::path& path, Access access) {
  remove_file(path);  // a name that stays makes the creation below fail
  return open_file(path, O_WRONLY | O_CREAT | O_EXCL | kNoFollow, access);
}

enum class Create { InPlace, Fresh };

void write_to(const fs::path& path, std::string_view bytes, bool sync, Access access = Access::Shared,
              Create create = Create::InPlace) {
  Fd fd(create == Create::Fresh ? create_fresh(path, access) : open_file(path, O_WRONLY | O_CREAT | O_TRUNC, access));
  if (fd.get() < 0) fail("open for writing", path, errno);
  // A file that existed with wider access is narrowed before the bytes go in.
  if (access == Access::Private && narrow_to_owner(fd.get()) != 0) fail("protect", path, errno);
  write_all(fd.get(), bytes, path);
  if (sync && sync_file(fd.get()) != 0) fail("flush", path, errno);
  if (const int err = fd.close()) fail("close", path, err);
}

void ensure_parent(const fs::path& path) {
  if (path.has_parent_path()) ensure_dir(path.parent_path());
}

}  // namespace

bool no_room(int err) noexcept {
#ifdef EDQUOT
  if (err == EDQUOT) return true;
#endif
  return err == ENOSPC;
}

// The local Fd holds the descriptor while the checks run, because the destructor of ReadableFile
// does not run when its constructor throws. Ownership moves to fd_ in the last step, after which
// nothing can fail.
ReadableFile::ReadableFile(const fs::path& path, Links links) {
  Fd fd(open_for_reading(path, links == Links::Follow));
  if (fd.get() < 0) fail("open", path, errno);
  // The type is asked of the open descriptor, not of the path, so the file checked is the file
  // later read even if the name is replaced in between.
  FileStat st{};
  if (stat_of(fd.get(), &st) != 0) fail("stat", path, errno);
  if (!S_ISREG(st.st_mode)) throw FileError("cannot read " + path.string() + ": not a regular file");
#ifndef _WIN32
  if (::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) fail("open", path, errno);
#endif
  size_ = static_cast<std::uintmax_t>(st.st_size);
  fd_ = fd.release();
}

ReadableFile::~ReadableFile() { ::close(fd_); }

namespace {

// The size from opening serves as an early refusal and a reservation; the loop still reads to the
// real end, so a file that grew or shrank is returned as found. A file of exactly `limit` bytes
// passes. A growing file is stopped at the first chunk that crosses the limit, so at most 65536
// bytes too many are held.
std::string read_all(const ReadableFile& file, const fs::path& path, std::uintmax_t limit) {
  const auto too_large = [&] { return FileError("cannot read " + path.string() + ": larger than its limit"); };
  if (file.size() > limit) throw too_large();
  std::string out;
  out.reserve(static_cast<std::size_t>(file.size()));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(file.descriptor(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("read", path, errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > limit) throw too_large();  // it grew while being read
  }
  return out;
}

}  // namespace

std::string read_file(const fs::path& path) {
  // The temporary ReadableFile lives until the full expression ends, so its descriptor stays open
  // for the whole of read_all().
  return read_all(ReadableFile(path), path, std::numeric_limits<std::uintmax_t>::max());
}

std::string read_placed_file(const fs::path& path, std::uintmax_t limit) {
  return read_all(ReadableFile(path, Links::Refuse), path, limit);
}

void write_file(const fs::path& path, std::string_view bytes) { write_to(path, bytes, false); }

void write_file_atomic(const fs::path& target, const fs::path& temporary, std::string_view bytes, Access access) {
  try {
    write_to(temporary, bytes, true, access, Create::Fresh);
  } catch (...) {
    remove_file(temporary);  // a half-written temporary file helps no one
    throw;
  }
  if (const int err = replace_file(temporary, target)) {
    remove_file(temporary);
    fail("replace", target, err);
  }
}

void create_file(const fs::path& path, Access access) {
  // O_EXCL makes the existence test and the creation one step, so of two processes racing here
  // just one creates the file. The loser gets EEXIST, which counts as success and leaves the
  // existing file's content and mode alone.
  const int fd = open_file(path, O_WRONLY | O_CREAT | O_EXCL, access);
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  if (errno != EEXIST) fail("create", path, errno);
}

StreamFile::StreamFile(const fs::path& path) : path_(path), fd_(create_fresh(path, Access::Shared)) {
  if (fd_ < 0) fail("open for writing", path, errno);
}

StreamFile::~StreamFile() {
  if (fd_ >= 0) ::close(fd_);
}

void StreamFile::write(std::string_view chunk) { write_all(fd_, chunk, path_); }

// Call it once, after the last write(). The descriptor is taken out of fd_ first, so the
// destructor has nothing left to close even if this throws. Both steps run before either error is
// reported, and a flush error goes ahead of a close error.
void StreamFile::close() {
  const int fd = std::exchange(fd_, -1);
  const int sync_err = sync_file(fd) == 0 ? 0 : errno;
  const int close_err = ::close(fd) == 0 ? 0 : errno;
  if (sync_err) fail("flush", path_, sync_err);
  if (close_err) fail("close", path_, close_err);
}

// Returns a reference to its own argument, so a caller passing a temporary may not keep the result
// past that expression.
const fs::path& ensure_dir(const fs::path& path, Access access) {
  std::error_code ec;
  if (access == Access::Shared) {
    fs::create_directories(path, ec);
  } else {
    // Missing folders are made one by one from the top, so each new one is private from the
    // moment it exists.
    std::vector<fs::path> missing;
    // Walks up until an existing folder is met. For a/b/c with a present, the list becomes a/b/c,
    // a/b, and the loop below creates it in reverse. A relative path ends at its empty parent.
    for (fs::path p = path; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
      missing.push_back(p);
      // A root is its own parent, so without this test a root that cannot be found would loop
      // forever.
      if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
      if (make_private_dir(*it) != 0 && errno != EEXIST) fail("create folder", *it, errno);
    // The existence tests may have left an error here. Whether the folder is really there is
    // settled by the is_directory() test below.
    ec.clear();
  }
  if (ec && ec != std::errc::file_exists)
    throw FileError("cannot create folder " + path.string() + ": " + ec.message());
  if (!fs::is_directory(path, ec))
    throw FileError("cannot create folder " + path.string() + ": exists and is not a folder");
  return path;
}

Json read_json(const fs::path& path) { return parse_json(read_file(path), path.string()); }

void write_json(const fs::path& path, const Json& data) {
  // The text is built before the file is opened, so if that throws, an existing file has not been
  // truncated yet.
  const std::string text = dump_json(data, JsonLayout::Pretty);
  ensure_parent(path);
  write_to(path, text, false);
}

void write_text(const fs::path& path, std::string_view text) {
  ensure_parent(path);
  write_to(path, text, false);
}

}  // namespace pictora

namespace pictora {

fs::path executable_dir() {
#ifdef _WIN32
  std::wstring exe(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    if (n == 0) throw FileError("cannot locate the running program");
    // A result shorter than the buffer means the path fitted. A cut-off path fills the buffer,
    // which is then doubled, from 260 characters to 520 and so on.
    if (n < exe.size()) return fs::path(exe.substr(0, n)).parent_path();
    exe.resize(exe.size() * 2);
  }
#else
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw FileError("cannot locate the running program: " + ec.message());
  return exe.parent_path();
#endif
}

std::string path_text(const fs::path& path) {
#ifdef _WIN32
  // Going through u8string() avoids the narrow code page, which cannot hold every file name. The
  // bytes are then copied unchanged into a plain string.
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
#else
  return path.string();
#endif
}

fs::path path_from_text(std::string_view text) {
#ifdef _WIN32
  return fs::path(std::u8string(text.begin(), text.end()));
#else
  return fs::path(text);
#endif
}

bool rename_over(const fs::path& from, const fs::path& target) noexcept { return replace_file(from, target) == 0; }

std::optional<FileFacts> regular_file_facts(const fs::path& path) {
#ifdef _WIN32
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))
    return std::nullopt;
  // 100 ns ticks since 1601; counted from 1970 so that nanoseconds fit.
  constexpr std::int64_t kTicksTo1970 = 116444736000000000;
  // The time comes as two 32-bit halves. One second after the start of 1970 is 10,000,000 ticks
  // past the constant, which times 100 gives 1,000,000,000 ns.
  const auto ticks = (std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime;
  return FileFacts{(std::uintmax_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow,
                   (static_cast<std::int64_t>(ticks) - kTicksTo1970) * 100};
#else
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileFacts{static_cast<std::uintmax_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
#endif
}

// For a program in prefix/bin, the second place tried is under prefix/share. An error while
// testing a place counts as not found, so this does not throw for a missing file; the failure
// surfaces when the caller opens the result.
fs::path data_file(std::string_view name) {
  const fs::path dir = executable_dir();
  const fs::path beside = dir / name;
  std::error_code ec;
  if (fs::exists(beside, ec)) return beside;
  const fs::path installed = dir.parent_path() / "share" / "pictora" / name;
  if (fs::exists(installed, ec)) return installed;
  return beside;
}

}  // namespace pictora
