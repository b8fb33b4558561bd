#include "core/utils/media.h"

#ifndef _WIN32
#include <dlfcn.h>
#include <gmodule.h>
#endif

#include <vips/vips8>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "core/utils/files.h"
#include "core/utils/process.h"

namespace pictora {

std::string guess_mime(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "image/jpeg";
  std::string ext = name.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto it = MIME_MAP.find(ext);
  return it == MIME_MAP.end() ? "image/jpeg" : it->second;
}

namespace {

// The image library loads its optional modules (HEIF, JPEG XL, ImageMagick, PDF, slide
// scanners) from "$VIPSHOME/lib" when it starts: 25-30 ms and a good deal of memory for
// formats the loader refuses anyway (PNG, JPEG and WebP are built into the library). Pointing
// VIPSHOME at a folder that has none skips them. Set before main(), while the process has one
// thread; a VIPSHOME the user set is kept.
const bool kWithoutVipsModules = [] {
  set_env("VIPSHOME", "/nonexistent", false);
  return true;
}();

// The cache cap asked for (0: the library's own), and whether the library has started, so that
// nothing reaches its cache before it exists.
std::atomic<std::size_t> g_cache_cap{0};
std::atomic<bool> g_vips_running{false};

}  // namespace

void ensure_vips() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    ok = VIPS_INIT("pictora") == 0;
    if (ok && g_cache_cap.load()) vips_cache_set_max_mem(g_cache_cap.load());
    g_vips_running.store(ok);
    // The library warns on standard error about every file it refuses; the refusal reaches
    // the seller as our own text, and the desktop program has no console to print to.
    g_log_set_handler(
        "VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO),
        [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
  });
  if (!ok) throw std::runtime_error("the image library could not start");
}

void limit_image_cache(std::size_t max_bytes) noexcept {
  g_cache_cap.store(max_bytes);
  if (g_vips_running.load()) vips_cache_set_max_mem(max_bytes);
}

void drop_image_cache() noexcept {
  if (!g_vips_running.load()) return;
  const int most = vips_cache_get_max();
  vips_cache_set_max(0);  // trims the cache to nothing
  vips_cache_set_max(most);
  // The pixel buffers the library keeps per thread, for this thread; they would otherwise go only
  // when it ends, after the heap was handed back.
  vips_thread_shutdown();
}

bool ensure_heif_support() {
  ensure_vips();
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    if (vips_type_find("VipsOperation", "heifload_source")) {  // built into this library
      ok = true;
      return;
    }
#ifndef _WIN32
    // The modules sit beside the library itself, in vips-modules-MAJOR.MINOR.
    Dl_info self{};
    if (!dladdr(reinterpret_cast<void*>(&vips_version), &self) || !self.dli_fname) return;
    const std::filesystem::path module =
        std::filesystem::path(self.dli_fname).parent_path() /
        ("vips-modules-" + std::to_string(vips_version(0)) + "." + std::to_string(vips_version(1))) / "vips-heif.so";
    // Opening the module registers its loaders with the library.
    GModule* handle = g_module_open(module.c_str(), G_MODULE_BIND_LAZY);
    if (!handle) return;
    g_module_make_resident(handle);
    ok = vips_type_find("VipsOperation", "heifload_source") != 0;
#endif
  });
  return ok;
}

std::optional<std::pair<int, int>> image_size(const std::filesystem::path& path) noexcept {
  try {
    ensure_vips();
    // Opened through a source so that "[...]" in a file name is never read as loader options.
    vips::VSource source = vips::VSource::new_from_file(path_text(path).c_str());
    vips::VImage image =
        vips::VImage::new_from_source(source, "", vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
    return std::make_pair(image.width(), image.height());
  } catch (...) {
    vips_error_clear();
    return std::nullopt;
  }
}

}  // namespace pictora
