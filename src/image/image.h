// A picture in memory: RGBA, 8 bits per channel, straight alpha, rows top to bottom.
// It owns its pixels and keeps no link to the file or buffer it came from.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

namespace pictora {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

inline constexpr Rgba WHITE{255, 255, 255, 255};
inline constexpr Rgba PANEL_GREY{243, 245, 246, 255};  // "#f3f5f6"
inline constexpr Rgba CAPTION_INK{16, 32, 43, 255};    // "#10202b"

// Pixel storage that is not zero-filled on allocation (every producer writes all of it) and
// that can adopt a buffer malloc'ed by a decoder, so large pictures are never copied for nothing.
class PixelBuffer {
 public:
  PixelBuffer() = default;
  explicit PixelBuffer(std::size_t size) : data_(allocate(size)), size_(size) {}
  // Takes ownership of `data`, which must come from malloc (g_malloc on glib's allocator).
  static PixelBuffer adopt(void* data, std::size_t size) {
    PixelBuffer b;
    b.data_.reset(static_cast<std::uint8_t*>(data));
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
  struct Free {
    void operator()(std::uint8_t* p) const noexcept { std::free(p); }
  };
  static std::uint8_t* allocate(std::size_t size) {
    if (size == 0) return nullptr;
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    void* p = nullptr;
    if (size >= kHugePage) {
      // Large pictures on huge pages: first-touch page faults otherwise dominate a cold render.
      if (::posix_memalign(&p, kHugePage, size) != 0) throw std::bad_alloc();
      ::madvise(p, size, MADV_HUGEPAGE);
    } else if (!(p = std::malloc(size))) {
      throw std::bad_alloc();
    }
    return static_cast<std::uint8_t*>(p);
  }
  std::unique_ptr<std::uint8_t[], Free> data_;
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
