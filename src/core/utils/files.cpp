#include "core/utils/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/utils/text.h"

namespace pictora {
namespace {

[[noreturn]] void fail(std::string_view action, const fs::path& path, int err) {
  throw FileError("cannot " + std::string(action) + " " + path.string() + ": " + std::strerror(err));
}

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

void write_all(int fd, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write", path, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

mode_t file_mode(Access access) { return access == Access::Private ? 0600 : 0666; }

void write_to(const fs::path& path, std::string_view bytes, bool sync, Access access = Access::Shared) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, file_mode(access)));
  if (fd.get() < 0) fail("open for writing", path, errno);
  // A file that existed with wider access is narrowed before the bytes go in.
  if (access == Access::Private && ::fchmod(fd.get(), 0600) != 0) fail("protect", path, errno);
  write_all(fd.get(), bytes, path);
  if (sync && ::fsync(fd.get()) != 0) fail("flush", path, errno);
  if (const int err = fd.close()) fail("close", path, err);
}

void ensure_parent(const fs::path& path) {
  if (path.has_parent_path()) ensure_dir(path.parent_path());
}

void append_field(std::string& out, std::string_view field, char sep) {
  const bool quote = field.find_first_of(std::string{sep, '"', '\r', '\n'}) != std::string_view::npos;
  if (!quote) {
    out += field;
    return;
  }
  out.push_back('"');
  for (char c : field) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

void append_row(std::string& out, const std::vector<std::string>& fields, char sep) {
  // A lone empty field would be an empty line, which readers skip; quote it to keep the row.
  if (fields.size() == 1 && fields[0].empty()) {
    out += "\"\"\r\n";
    return;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out.push_back(sep);
    append_field(out, fields[i], sep);
  }
  out += "\r\n";
}

std::size_t write_delimited(const fs::path& path, std::span<const Json> rows,
                            const std::vector<std::string>& fieldnames, char sep) {
  ensure_parent(path);
  std::string out;
  append_row(out, fieldnames, sep);
  std::vector<std::string> fields(fieldnames.size());
  for (const Json& row : rows) {
    for (std::size_t i = 0; i < fieldnames.size(); ++i) {
      const bool present = row.is_object() && row.contains(fieldnames[i]);
      fields[i] = present ? clean_field(row.at(fieldnames[i])) : std::string();
    }
    append_row(out, fields, sep);
  }
  write_to(path, out, false);
  return rows.size();
}

}  // namespace

ReadableFile::ReadableFile(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) fail("open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) fail("stat", path, errno);
  if (!S_ISREG(st.st_mode)) throw FileError("cannot read " + path.string() + ": not a regular file");
  size_ = static_cast<std::uintmax_t>(st.st_size);
  fd_ = fd.release();
}

ReadableFile::~ReadableFile() { ::close(fd_); }

std::string read_file(const fs::path& path) {
  const ReadableFile file(path);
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
  }
  return out;
}

void write_file(const fs::path& path, std::string_view bytes) { write_to(path, bytes, false); }

void write_file_atomic(const fs::path& target, const fs::path& temporary, std::string_view bytes, Access access) {
  try {
    write_to(temporary, bytes, true, access);
  } catch (...) {
    ::unlink(temporary.c_str());  // a half-written temporary file helps no one
    throw;
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temporary.c_str());
    fail("replace", target, err);
  }
}

void create_file(const fs::path& path, Access access) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, file_mode(access));
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  if (errno != EEXIST) fail("create", path, errno);
}

StreamFile::StreamFile(const fs::path& path)
    : path_(path), fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) {
  if (fd_ < 0) fail("open for writing", path, errno);
}

StreamFile::~StreamFile() {
  if (fd_ >= 0) ::close(fd_);
}

void StreamFile::write(std::string_view chunk) { write_all(fd_, chunk, path_); }

void StreamFile::close() {
  const int fd = std::exchange(fd_, -1);
  const int sync_err = ::fsync(fd) == 0 ? 0 : errno;
  const int close_err = ::close(fd) == 0 ? 0 : errno;
  if (sync_err) fail("flush", path_, sync_err);
  if (close_err) fail("close", path_, close_err);
}

const fs::path& ensure_dir(const fs::path& path, Access access) {
  std::error_code ec;
  if (access == Access::Shared) {
    fs::create_directories(path, ec);
  } else {
    // Missing folders are made one by one from the top, so each new one is private from the
    // moment it exists.
    std::vector<fs::path> missing;
    for (fs::path p = path; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
      missing.push_back(p);
      if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
      if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) fail("create folder", *it, errno);
    ec.clear();
  }
  if (ec && ec != std::errc::file_exists)
    throw FileError("cannot create folder " + path.string() + ": " + ec.message());
  if (!fs::is_directory(path, ec))
    throw FileError("cannot create folder " + path.string() + ": exists and is not a folder");
  return path;
}

std::size_t write_csv(const fs::path& path, std::span<const Json> rows, const std::vector<std::string>& fieldnames) {
  return write_delimited(path, rows, fieldnames, ',');
}

std::size_t write_tsv(const fs::path& path, std::span<const Json> rows, const std::vector<std::string>& fieldnames) {
  return write_delimited(path, rows, fieldnames, '\t');
}

Json read_json(const fs::path& path) { return parse_json(read_file(path), path.string()); }

void write_json(const fs::path& path, const Json& data) {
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
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw FileError("cannot locate the running program: " + ec.message());
  return exe.parent_path();
}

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
