#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace pictora {

inline const std::set<std::string, std::less<>> IMAGE_EXTS = {".jpg", ".jpeg", ".png", ".webp",
                                                              ".bmp", ".gif",  ".tif", ".tiff"};
inline const std::map<std::string, std::string, std::less<>> MIME_MAP = {
    {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".png", "image/png"},  {".webp", "image/webp"},
    {".bmp", "image/bmp"},  {".gif", "image/gif"},   {".tif", "image/tiff"}, {".tiff", "image/tiff"}};

// MIME type from the last extension of the file name, case-insensitive; "image/jpeg" otherwise.
std::string guess_mime(const std::filesystem::path& path);

// Width and height as the file's header states them, without decoding pixels; nullopt for
// anything that cannot be opened as an image. Never throws.
std::optional<std::pair<int, int>> image_size(const std::filesystem::path& path) noexcept;

// Starts libvips once per process (thread-safe); throws when it cannot start.
void ensure_vips();

// Caps the memory the image library's operation cache may hold (from its start when it has
// not started yet). A render gains nothing measurable from the cache: the render benchmark runs
// with none at all.
void limit_image_cache(std::size_t max_bytes) noexcept;
// Lets go of every cached operation (and the pictures they hold) and of the calling thread's
// pixel buffers; the cap stays. Nothing to do when the library has not started.
void drop_image_cache() noexcept;

// Makes HEIC/HEIF readable: the image library's HEIF module, which start-up skips, loaded once
// when a HEIC photo is first met. False when this system's image library has none.
bool ensure_heif_support();

}  // namespace pictora
