#include "core/utils/zip.h"

#include <zip.h>
#include <zlib.h>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include "core/utils/c_handle.h"
#include "core/utils/files.h"

namespace pictora {
namespace {

std::string archive_error(zip_t* za, const std::filesystem::path& path) {
  return "cannot write " + path.string() + ": " + zip_strerror(za);
}

using Archive = c_ptr<zip_t, zip_discard>;
using Source = c_ptr<zip_source_t, zip_source_free>;

// The archive `opened` gave, or its failure named with libzip's text for `err`.
Archive checked(zip_t* opened, int err, const std::filesystem::path& path) {
  Archive za(opened);
  if (!za) {
    zip_error_t error;
    zip_error_init_with_code(&error, err);
    const std::string message = "cannot open " + path.string() + ": " + zip_error_strerror(&error);
    zip_error_fini(&error);
    throw std::runtime_error(message);
  }
  return za;
}

Archive open_archive(const std::filesystem::path& path, int flags) {
  int err = 0;
  zip_t* za = zip_open(path_text(path).c_str(), flags, &err);
  return checked(za, err, path);
}

// Up to `n` bytes of the file at `offset`; fewer where it ends.
std::string read_at(int fd, std::uint64_t offset, std::size_t n) {
#ifdef _WIN32
  if (::_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return {};
#else
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return {};
#endif
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    const auto r = ::read(fd, out.data() + got, static_cast<unsigned>(n - got));
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  return out;
}

std::uint64_t little_endian(std::string_view bytes, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return v;
}

// The most members any end-of-directory record in the file's tail claims, its 64-bit form
// included: the reader settles on one of them and then reads that many entries.
std::uint64_t claimed_entries(int fd, std::uint64_t file_size) {
  constexpr std::size_t kEnd = 22, kLocator = 20, kEnd64 = 56;
  const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kLocator + kEnd + 65535));
  const std::string tail = read_at(fd, file_size - tail_size, tail_size);
  std::uint64_t most = 0;
  for (std::size_t at = tail.find("PK\5\6"); at != std::string::npos; at = tail.find("PK\5\6", at + 1)) {
    if (at + kEnd > tail.size()) break;
    most = std::max({most, little_endian(tail, at + 8, 2), little_endian(tail, at + 10, 2)});
    if (at < kLocator || tail.compare(at - kLocator, 4, "PK\6\7") != 0) continue;
    const std::string end64 = read_at(fd, little_endian(tail, at - kLocator + 8, 8), kEnd64);
    if (end64.size() < kEnd64 || end64.compare(0, 4, "PK\6\6") != 0) return std::numeric_limits<std::uint64_t>::max();
    most = std::max({most, little_endian(end64, 24, 8), little_endian(end64, 32, 8)});
  }
  return most;
}

// An archive read only as the regular file it must be: a link is refused and a named pipe is
// never waited on (the checks of ReadableFile, on the descriptor the archive then reads).
Archive open_regular_archive(const std::filesystem::path& path, std::uint64_t max_entries) {
  const ReadableFile file(path, Links::Refuse);
  const auto too_many = [&] { return std::runtime_error("cannot open " + path.string() + ": too many members"); };
  if (claimed_entries(file.descriptor(), file.size()) > max_entries) throw too_many();
#ifdef _WIN32
  const int fd = ::_dup(file.descriptor());
#else
  const int fd = ::fcntl(file.descriptor(), F_DUPFD_CLOEXEC, 0);
#endif
  if (fd < 0) throw std::runtime_error("cannot open " + path.string());
  int err = 0;
  zip_t* za = zip_fdopen(fd, ZIP_CHECKCONS, &err);  // the archive closes the descriptor
  Archive archive = checked(za, err, path);
  if (static_cast<std::uint64_t>(zip_get_num_entries(archive.get(), 0)) > max_entries) throw too_many();
  return archive;
}

// A libzip source that hands over deflated bytes with their method, sizes and CRC, so the
// archive stores them as they are instead of compressing again.
struct PrecompressedSource {
  const Deflated* deflated;
  std::size_t position = 0;
  zip_error_t error;
};

zip_int64_t precompressed(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* s = static_cast<PrecompressedSource*>(state);
  switch (cmd) {
    case ZIP_SOURCE_OPEN: s->position = 0; return 0;
    case ZIP_SOURCE_READ: {
      const std::size_t n = std::min<std::size_t>(len, s->deflated->data.size() - s->position);
      std::memcpy(data, s->deflated->data.data() + s->position, n);
      s->position += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
      st->size = s->deflated->size;
      st->comp_size = s->deflated->data.size();
      st->comp_method = ZIP_CM_DEFLATE;
      st->crc = s->deflated->crc;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&s->error, data, len);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&s->error);
      delete s;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default: zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0); return -1;
  }
}

// The source of one member's bytes, still the caller's until the archive takes it.
Source member_source(zip_t* za, const ZipMember& m) {
  if (!m.deflated) return Source(zip_source_buffer(za, m.bytes.data(), m.bytes.size(), 0));
  auto state = std::make_unique<PrecompressedSource>(PrecompressedSource{m.deflated, 0, {}});
  zip_error_init(&state->error);
  Source src(zip_source_function(za, precompressed, state.get()));
  if (src)
    static_cast<void>(state.release());  // freed by the source's ZIP_SOURCE_FREE
  else
    zip_error_fini(&state->error);
  return src;
}

}  // namespace

Deflated deflate_member(std::string_view bytes) {
  z_stream z{};
  // Raw deflate (no zlib header), as ZIP stores it, at the compressor's default level.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("cannot start the compressor");
  const c_ptr<z_stream, deflateEnd> end_stream(&z);  // the compressor's state, freed on every path
  Deflated out;
  out.size = bytes.size();
  out.crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  out.data.resize(deflateBound(&z, static_cast<uLong>(bytes.size())));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data.data());
  z.avail_out = static_cast<uInt>(out.data.size());
  const int rc = deflate(&z, Z_FINISH);
  out.data.resize(z.total_out);
  if (rc != Z_STREAM_END) throw std::runtime_error("compression failed");
  return out;
}

void write_zip(const std::filesystem::path& path, const std::vector<ZipMember>& members) {
  // libzip takes names as C strings: one holding a NUL would be stored cut short, as another name.
  for (const ZipMember& m : members)
    if (m.name.find('\0') != std::string::npos) throw std::invalid_argument("a ZIP member name holds a NUL character");
  Archive za = open_archive(path, ZIP_CREATE | ZIP_TRUNCATE);
  for (const ZipMember& m : members) {
    Source src = member_source(za.get(), m);
    if (!src) throw std::runtime_error(archive_error(za.get(), path));
    const zip_int64_t index = zip_file_add(za.get(), m.name.c_str(), src.get(), ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error(archive_error(za.get(), path));
    static_cast<void>(src.release());  // the archive's now
    if (!m.deflated && zip_set_file_compression(za.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0)
      throw std::runtime_error(archive_error(za.get(), path));
  }
  zip_t* raw = za.release();
  if (zip_close(raw) != 0) {
    const std::string message = archive_error(raw, path);
    zip_error_t* error = zip_get_error(raw);
    const bool full = zip_error_system_type(error) == ZIP_ET_SYS && no_room(zip_error_code_system(error));
    zip_discard(raw);
    if (full) throw DiskFull(message);  // the seller can act on this one
    throw std::runtime_error(message);
  }
}

bool is_zip_archive(const std::filesystem::path& path) noexcept {
  int err = 0;
  // Opening reads the end-of-central-directory record and the directory it points to.
  return Archive(zip_open(path_text(path).c_str(), ZIP_RDONLY, &err)) != nullptr;
}

void ZipReader::Discard::operator()(zip* archive) const noexcept { zip_discard(archive); }

ZipReader::ZipReader(const std::filesystem::path& path, std::uint64_t max_entries)
    : archive_(open_regular_archive(path, max_entries).release()) {}

ZipReader::~ZipReader() = default;
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;

std::vector<std::string> ZipReader::names() const {
  std::vector<std::string> names;
  const zip_int64_t n = zip_get_num_entries(archive_.get(), 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(archive_.get(), static_cast<zip_uint64_t>(i), 0);
    names.emplace_back(name ? name : "");
  }
  return names;
}

std::optional<std::uint64_t> ZipReader::declared_size(const std::string& name) const {
  zip_stat_t st;
  if (zip_stat(archive_.get(), name.c_str(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return std::nullopt;
  return st.size;
}

std::string ZipReader::read(const std::string& name, std::uint64_t limit) const {
  zip_t* za = archive_.get();
  zip_stat_t st;
  if (zip_stat(za, name.c_str(), 0, &st) != 0) throw std::runtime_error("no member " + name);
  if (!(st.valid & ZIP_STAT_SIZE) || st.size > limit) throw std::runtime_error("member too large: " + name);
  const c_ptr<zip_file_t, zip_fclose> f(zip_fopen(za, name.c_str(), 0));
  if (!f) throw std::runtime_error("cannot open member " + name);
  std::string out(st.size, '\0');
  zip_int64_t got = 0;
  while (static_cast<zip_uint64_t>(got) < st.size) {
    const zip_int64_t n = zip_fread(f.get(), out.data() + got, st.size - static_cast<zip_uint64_t>(got));
    if (n <= 0) break;
    got += n;
  }
  // Reading to the end checks the CRC; a mismatch shows as a read error here.
  char extra;
  const zip_int64_t tail = zip_fread(f.get(), &extra, 1);
  if (static_cast<zip_uint64_t>(got) != st.size || tail != 0) throw std::runtime_error("damaged member " + name);
  return out;
}

std::vector<std::string> zip_names(const std::filesystem::path& path) { return ZipReader(path).names(); }

std::string zip_member(const std::filesystem::path& path, const std::string& name, std::uint64_t limit) {
  return ZipReader(path).read(name, limit);
}

}  // namespace pictora
