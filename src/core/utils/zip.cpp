#include "core/utils/zip.h"

#include <zip.h>

#include <stdexcept>

namespace pictora {
namespace {

std::string archive_error(zip_t* za, const std::filesystem::path& path) {
  return "cannot write " + path.string() + ": " + zip_strerror(za);
}

struct ArchiveCloser {
  void operator()(zip_t* za) const noexcept { zip_discard(za); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

Archive open_archive(const std::filesystem::path& path, int flags) {
  int err = 0;
  Archive za(zip_open(path.c_str(), flags, &err));
  if (!za) {
    zip_error_t error;
    zip_error_init_with_code(&error, err);
    const std::string message = "cannot open " + path.string() + ": " + zip_error_strerror(&error);
    zip_error_fini(&error);
    throw std::runtime_error(message);
  }
  return za;
}

}  // namespace

void write_zip(const std::filesystem::path& path, const std::vector<ZipMember>& members) {
  Archive za = open_archive(path, ZIP_CREATE | ZIP_TRUNCATE);
  for (const ZipMember& m : members) {
    zip_source_t* src = zip_source_buffer(za.get(), m.bytes.data(), m.bytes.size(), 0);
    if (!src) throw std::runtime_error(archive_error(za.get(), path));
    const zip_int64_t index = zip_file_add(za.get(), m.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(src);
      throw std::runtime_error(archive_error(za.get(), path));
    }
    if (zip_set_file_compression(za.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0)
      throw std::runtime_error(archive_error(za.get(), path));
  }
  zip_t* raw = za.release();
  if (zip_close(raw) != 0) {
    const std::string message = archive_error(raw, path);
    zip_discard(raw);
    throw std::runtime_error(message);
  }
}

bool is_zip_archive(const std::filesystem::path& path) noexcept {
  int err = 0;
  // Opening reads the end-of-central-directory record and the directory it points to.
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!za) return false;
  zip_discard(za);
  return true;
}

std::vector<std::string> zip_names(const std::filesystem::path& path) {
  Archive za = open_archive(path, ZIP_RDONLY | ZIP_CHECKCONS);
  std::vector<std::string> names;
  const zip_int64_t n = zip_get_num_entries(za.get(), 0);
  for (zip_int64_t i = 0; i < n; ++i) names.emplace_back(zip_get_name(za.get(), static_cast<zip_uint64_t>(i), 0));
  return names;
}

}  // namespace pictora
