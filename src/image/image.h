// A picture in memory: RGBA, 8 bits per channel, straight alpha, rows top to bottom.
// It owns its pixels and keeps no link to the file or buffer it came from.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace pictora {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

inline constexpr Rgba WHITE{255, 255, 255, 255};
inline constexpr Rgba PANEL_GREY{243, 245, 246, 255};  // "#f3f5f6"
inline constexpr Rgba CAPTION_INK{16, 32, 43, 255};    // "#10202b"

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes

  Image() = default;
  Image(int w, int h, Rgba fill = {}) : width(w), height(h), pixels(checked_size(w, h)) {
    if (fill != Rgba{})
      for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = fill.r;
        pixels[i + 1] = fill.g;
        pixels[i + 2] = fill.b;
        pixels[i + 3] = fill.a;
      }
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
