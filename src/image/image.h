// A picture in memory: RGBA, 8 bits per channel, straight alpha, rows top to bottom.
// It owns its pixels and keeps no link to the file or buffer it came from.
#pragma once

#ifdef __linux__
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace pictora {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

inline constexpr Rgba WHITE{255, 255, 255, 255};
inline constexpr Rgba PANEL_GREY{243, 245, 246, 255};  // "#f3f5f6"
inline constexpr Rgba CAPTION_INK{16, 32, 43, 255};    // "#10202b"

// Large blocks freed on a thread, kept for that thread's next pictures: a render draws picture
// after picture of the same few sizes, and a block already in use costs no page faults (which
// otherwise take a good part of a render). Blocks of canvas size only, a few per thread, so the
// peak stays that of the pictures themselves. Not on Windows: there the list could not be freed
// safely when its thread ends (see core/utils/per_thread.h), and nothing may touch it after.
class PixelBlockCache {
 public:
#ifdef _WIN32
  static constexpr bool kKeeps = false;
#else
  static constexpr bool kKeeps = true;
#endif
  static constexpr std::size_t kSmallest = std::size_t{2} << 20;  // below this, malloc is cheap
  static constexpr std::size_t kLargest = std::size_t{16} << 20;
  static constexpr std::size_t kBudget = std::size_t{40} << 20;  // per thread

  // A kept block of at least `size` bytes (and not much more), or null.
  static void* take(std::size_t size, std::size_t& capacity) noexcept {
    if (!kKeeps || closed()) return nullptr;
    Blocks& kept = blocks();
    std::size_t best = kept.list.size();
    for (std::size_t i = 0; i < kept.list.size(); ++i)
      if (kept.list[i].size >= size && kept.list[i].size <= size + size / 2 &&
          (best == kept.list.size() || kept.list[i].size < kept.list[best].size))
        best = i;
    if (best == kept.list.size()) return nullptr;
    const Block b = kept.list[best];
    kept.list.erase(kept.list.begin() + static_cast<std::ptrdiff_t>(best));
    kept.bytes -= b.size;
    capacity = b.size;
    return b.data;
  }

  // Keeps the block for later, or frees it.
  static void give(void* data, std::size_t capacity) noexcept {
    if (!data) return;
    if (!kKeeps || closed() || capacity < kSmallest || capacity > kLargest) {
      std::free(data);
      return;
    }
    Blocks& kept = blocks();
    if (kept.bytes + capacity <= kBudget) {
      try {
        kept.list.push_back({data, capacity});
        kept.bytes += capacity;
        return;
      } catch (...) {
      }
    }
    std::free(data);
  }

 private:
  struct Block {
    void* data;
    std::size_t size;
  };
  struct Blocks {
    std::vector<Block> list;
    std::size_t bytes = 0;
    ~Blocks() {
      for (const Block& b : list) std::free(b.data);
      closed() = true;  // pictures freed later in the thread's exit (statics) go straight back
    }
  };
  // Plain data, valid for the whole life of the thread, unlike the list.
  static bool& closed() noexcept {
    thread_local bool is_closed = false;
    return is_closed;
  }
  static Blocks& blocks() noexcept {
    thread_local Blocks kept;
    return kept;
  }
};

// Pixel storage that is not zero-filled on allocation (every producer writes all of it) and
// that can adopt a buffer malloc'ed by a decoder, so large pictures are never copied for nothing.
class PixelBuffer {
 public:
  PixelBuffer() = default;
  explicit PixelBuffer(std::size_t size) : data_(allocate(size)), size_(size) {}
  // Takes ownership of `data`, which must come from this program's malloc (g_malloc on glib's
  // allocator, except on Windows, where the image library has a C runtime of its own).
  static PixelBuffer adopt(void* data, std::size_t size) {
    PixelBuffer b;
    b.data_ = Owned(static_cast<std::uint8_t*>(data), Release{size});
    b.size_ = size;
    return b;
  }
  PixelBuffer(const PixelBuffer& o) : data_(allocate(o.size_)), size_(o.size_) {
    if (size_) std::memcpy(data_.get(), o.data_.get(), size_);
  }
  PixelBuffer& operator=(const PixelBuffer& o) {
    if (this != &o) *this = PixelBuffer(o);
    return *this;
  }
  PixelBuffer(PixelBuffer&& o) noexcept : data_(std::move(o.data_)), size_(std::exchange(o.size_, 0)) {}
  PixelBuffer& operator=(PixelBuffer&& o) noexcept {
    data_ = std::move(o.data_);
    size_ = std::exchange(o.size_, 0);
    return *this;
  }

  std::uint8_t* data() noexcept { return data_.get(); }
  const std::uint8_t* data() const noexcept { return data_.get(); }
  std::size_t size() const noexcept { return size_; }
  std::uint8_t& operator[](std::size_t i) noexcept { return data_[i]; }
  std::uint8_t operator[](std::size_t i) const noexcept { return data_[i]; }
  std::uint8_t* begin() noexcept { return data(); }
  std::uint8_t* end() noexcept { return data() + size_; }
  const std::uint8_t* begin() const noexcept { return data(); }
  const std::uint8_t* end() const noexcept { return data() + size_; }
  friend bool operator==(const PixelBuffer& a, const PixelBuffer& b) {
    return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data(), b.data(), a.size_) == 0);
  }

 private:
  // Hands the block, of `capacity` bytes, back to the thread's cache.
  struct Release {
    std::size_t capacity = 0;
    void operator()(std::uint8_t* p) const noexcept { PixelBlockCache::give(p, capacity); }
  };
  using Owned = std::unique_ptr<std::uint8_t[], Release>;

  static Owned allocate(std::size_t size) {
    if (size == 0) return Owned(nullptr, Release{0});
    std::size_t capacity = size;
    if (void* kept = size >= PixelBlockCache::kSmallest ? PixelBlockCache::take(size, capacity) : nullptr)
      return Owned(static_cast<std::uint8_t*>(kept), Release{capacity});
    void* p = nullptr;
#ifdef __linux__
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    if (size >= kHugePage) {
      // Large pictures on huge pages: first-touch page faults otherwise dominate a cold render.
      if (::posix_memalign(&p, kHugePage, size) != 0) throw std::bad_alloc();
      ::madvise(p, size, MADV_HUGEPAGE);
      return Owned(static_cast<std::uint8_t*>(p), Release{size});
    }
#endif
    if (!(p = std::malloc(size))) throw std::bad_alloc();
    return Owned(static_cast<std::uint8_t*>(p), Release{size});
  }
  Owned data_{nullptr, Release{0}};
  std::size_t size_ = 0;
};

struct Image {
  int width = 0;
  int height = 0;
  PixelBuffer pixels;  // width * height * 4 bytes

  Image() = default;
  // Uninitialised pixels: the caller writes every one.
  Image(int w, int h) : width(w), height(h), pixels(checked_size(w, h)) {}
  Image(int w, int h, Rgba fill) : Image(w, h) {
    const std::uint32_t v = fill.r | (fill.g << 8) | (fill.b << 16) | (static_cast<std::uint32_t>(fill.a) << 24);
    std::uint8_t* p = pixels.data();
    for (std::size_t i = 0; i < pixels.size(); i += 4) std::memcpy(p + i, &v, 4);
  }

  bool empty() const noexcept { return width <= 0 || height <= 0; }
  std::uint8_t* row(int y) noexcept { return pixels.data() + static_cast<std::size_t>(y) * width * 4; }
  const std::uint8_t* row(int y) const noexcept { return pixels.data() + static_cast<std::size_t>(y) * width * 4; }
  Rgba at(int x, int y) const noexcept {
    const std::uint8_t* p = row(y) + static_cast<std::size_t>(x) * 4;
    return {p[0], p[1], p[2], p[3]};
  }
  friend bool operator==(const Image&, const Image&) = default;

 private:
  static std::size_t checked_size(int w, int h) {
    if (w < 0 || h < 0) throw std::invalid_argument("image size must not be negative");
    return static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
  }
};

}  // namespace pictora
