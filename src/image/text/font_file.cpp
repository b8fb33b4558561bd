// Font files: the caption font's candidates, a file mapped read-only whole, the faces of a
// collection per language, and the face compiled into the program.
#include <ft2build.h>
#include FT_FREETYPE_H

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>
#include <tuple>

#include "core/utils/files.h"
#include "image/text/detail.h"

// The built-in face and its length in bytes, both laid down by the assembler (builtin_font.S).
extern "C" const unsigned char pictora_builtin_font[];
extern "C" const std::uint64_t pictora_builtin_font_size;

namespace pictora {
namespace {

using text_detail::FtFace;
using text_detail::FtLibrary;

// Tried from top to bottom by find_font_source, so the order is the preference; paths of another
// platform are simply not found and passed over.
const char* const kCandidates[] = {
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "C:/Windows/Fonts/msyh.ttc",
    "C:/Windows/Fonts/arial.ttf",
};

bool is_regular_file(const std::string& path) {
  std::error_code ec;
  // With the error_code overload, a path that cannot be examined counts as no regular file instead
  // of throwing, and the search goes on.
  return std::filesystem::is_regular_file(path_from_text(path), ec);
}

// A font file mapped read-only, whole; the mapping outlives the file's handle.
struct MappedFile {
  // The struct frees nothing itself: the FontSource built from it unmaps the data.
  void* data = nullptr;
  std::size_t size = 0;
  // Windows file time or Unix seconds, depending on the platform; it only serves as part of a
  // cache key, so the unit does not matter.
  std::int64_t modified = 0;
};

#ifdef _WIN32
MappedFile map_font_file(const std::string& path) {
  const auto fail = [&](const char* what) {
    return FontError(std::string(what) + " font " + path + ": Windows error " + std::to_string(::GetLastError()));
  };
  // Sharing delete access lets other programs rename or remove the font while this handle is open.
  const HANDLE file = ::CreateFileW(path_from_text(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw fail("cannot open");
  LARGE_INTEGER size{};
  FILETIME written{};
  // Neither platform can map an empty file, so a size of zero is refused before trying.
  if (!::GetFileSizeEx(file, &size) || size.QuadPart <= 0 || !::GetFileTime(file, nullptr, nullptr, &written)) {
    ::CloseHandle(file);
    throw FontError("cannot load font " + path + ": empty or unreadable");
  }
  const HANDLE mapping = ::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ::CloseHandle(file);
  if (!mapping) throw fail("cannot map");
  // The view keeps the mapping alive by itself, so both handles can be closed; a length of 0 maps
  // through to the end.
  void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  ::CloseHandle(mapping);
  if (!view) throw fail("cannot map");
  // The two halves of the time join into one number: high 1 and low 5 give 4294967301.
  return {view, static_cast<std::size_t>(size.QuadPart),
          static_cast<std::int64_t>((std::uint64_t{written.dwHighDateTime} << 32) | written.dwLowDateTime)};
}
// Windows needs only the address; the unused size keeps the signature the same as the munmap
// version.
void unmap_font_file(void* data, std::size_t) { ::UnmapViewOfFile(data); }
#else
MappedFile map_font_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw FontError("cannot open font " + path + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) {
    ::close(fd);
    throw FontError("cannot load font " + path + ": empty or unreadable");
  }
  // The mapping stays valid after the descriptor is closed.
  void* map = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) throw FontError("cannot map font " + path + ": " + std::strerror(errno));
  return {map, static_cast<std::size_t>(st.st_size), static_cast<std::int64_t>(st.st_mtime)};
}
void unmap_font_file(void* data, std::size_t size) { ::munmap(data, size); }
#endif

// Face `index` of the file in memory; empty when it does not load.
FtFace memory_face(FT_Library library, const unsigned char* data, std::size_t size, long index) {
  FT_Face face = nullptr;
  // FreeType reads from `data` in place rather than copying it, so the bytes must outlive the
  // face.
  if (FT_New_Memory_Face(library, data, static_cast<FT_Long>(size), index, &face) != 0) return nullptr;
  return FtFace(face);
}

// How many faces the file holds (face -1 loads none but tells), 0 when it is no font.
long face_count(FT_Library library, const unsigned char* data, std::size_t size) {
  const FtFace probe = memory_face(library, data, size, -1);
  return probe ? probe->num_faces : 0;
}

// Finds each language's face by the ending of its family name. The result is indexed by
// CaptionLanguage and starts at zero, so a language without a match, or a file FreeType cannot
// read, gets face 0. If face 3 is the first whose family ends in " KR", korean's entry becomes 3.
LanguageFaces language_faces(const unsigned char* data, std::size_t size) {
  LanguageFaces out{};
  FT_Library raw = nullptr;
  if (FT_Init_FreeType(&raw) != 0) return out;
  const FtLibrary library(raw);
  const long count = face_count(library.get(), data, size);
  const std::pair<CaptionLanguage, std::string_view> endings[] = {{CaptionLanguage::simplified_chinese, " SC"},
                                                                  {CaptionLanguage::traditional_chinese, " TC"},
                                                                  {CaptionLanguage::japanese, " JP"},
                                                                  {CaptionLanguage::korean, " KR"}};
  // Tells a match at face 0 from the initial 0, so that the first match is kept and later ones are
  // ignored.
  std::array<bool, 5> found{};
  // The cap bounds the work for a file that declares a huge number of faces.
  for (long i = 0; i < count && i < 64; ++i) {
    const FtFace face = memory_face(library.get(), data, size, i);
    if (!face) continue;
    const std::string family = face->family_name ? face->family_name : "";
    if (family.find("Mono") != std::string::npos) continue;  // the proportional face, as index 0 is
    for (const auto& [language, ending] : endings) {
      const auto k = static_cast<std::size_t>(language);
      if (!found[k] && family.ends_with(ending)) out[k] = static_cast<int>(i), found[k] = true;
    }
  }
  return out;
}

// The same, kept per file (path, size and time) for the process: every render opens its caption
// face's file, and a collection has ten faces to look through.
LanguageFaces known_language_faces(const std::string& path, const MappedFile& file) {
  static std::mutex mutex;
  static std::map<std::tuple<std::string, std::size_t, std::int64_t>, LanguageFaces> known;
  const std::tuple key{path, file.size, file.modified};
  {
    // The lock is dropped while the faces are read, so a slow file does not hold up other lookups.
    // Two threads may then examine the same file; emplace keeps the first answer.
    const std::lock_guard lock(mutex);
    if (const auto it = known.find(key); it != known.end()) return it->second;
  }
  const LanguageFaces faces = language_faces(static_cast<const unsigned char*>(file.data), file.size);
  const std::lock_guard lock(mutex);
  known.emplace(key, faces);
  return faces;
}

}  // namespace

FontSource::~FontSource() {
  // The built-in face is created with a null mapping, since its bytes belong to the program and
  // must not be unmapped.
  if (mapping_) unmap_font_file(mapping_, size);
}

std::shared_ptr<const FontSource> find_font_source() {
  std::vector<std::string> candidates;
  // IMAGE_FONT goes ahead of the standard paths; unset or empty it adds nothing, and when it names
  // no regular file the standard paths still follow.
  if (const char* env = std::getenv("IMAGE_FONT"); env && *env) candidates.emplace_back(env);
  candidates.insert(candidates.end(), std::begin(kCandidates), std::end(kCandidates));
  return find_font_source(candidates);
}

std::shared_ptr<const FontSource> find_font_source(const std::vector<std::string>& candidates) {
  for (const std::string& path : candidates) {
    if (!is_regular_file(path)) continue;
    // The first existing candidate is final: a file that cannot be read fails the caption.
    const MappedFile file = map_font_file(path);
    return std::make_shared<const FontSource>(path, static_cast<const unsigned char*>(file.data), file.size, false,
                                              file.data, known_language_faces(path, file));
  }
  // Reached when no candidate exists, an empty list included, so a missing font gives the built-in
  // face, not an error.
  return std::make_shared<const FontSource>("(built-in)", pictora_builtin_font,
                                            static_cast<std::size_t>(pictora_builtin_font_size), true, nullptr);
}

namespace text_detail {

// Keeps one mapping per path for as long as somebody holds it. The map has only weak pointers, so
// the file is unmapped with its last owner and mapped again on the next request. The lock is held
// throughout, so two threads cannot both map the same path.
std::shared_ptr<const FontSource> shared_font_file(const std::string& path) {
  static std::mutex mutex;
  static std::map<std::string, std::weak_ptr<const FontSource>> open;
  const std::lock_guard lock(mutex);
  if (std::shared_ptr<const FontSource> known = open[path].lock()) return known;
  std::shared_ptr<const FontSource> source = find_font_source(std::vector<std::string>{path});
  // A missing file comes back as the built-in face, which lacks the character being looked for;
  // throwing lets slot_of_font record -1 instead.
  if (source->builtin) throw FontError("cannot open font " + path);
  open[path] = source;
  return source;
}

}  // namespace text_detail
}  // namespace pictora
