// Hand-made PNG files for loader tests: colour types and bit depths an encoder would not
// choose by itself (palette with a transparent index, 16-bit, grey with alpha).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pictora::test {

struct PngSpec {
  int width = 1, height = 1;
  int bit_depth = 8;
  int colour_type = 6;                       // 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
  std::vector<std::uint8_t> rows{};          // raw samples, rows without filter bytes
  std::vector<std::uint8_t> palette{};       // PLTE: RGB triples
  std::vector<std::uint8_t> transparency{};  // tRNS
};

inline void put32(std::string& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
}

inline void chunk(std::string& out, const char* type, const std::string& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out += body;
  put32(out, static_cast<std::uint32_t>(
                 crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

inline std::string png_bytes(const PngSpec& p) {
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  put32(ihdr, static_cast<std::uint32_t>(p.width));
  put32(ihdr, static_cast<std::uint32_t>(p.height));
  ihdr += static_cast<char>(p.bit_depth);
  ihdr += static_cast<char>(p.colour_type);
  ihdr += std::string(3, '\0');
  chunk(out, "IHDR", ihdr);
  if (!p.palette.empty()) chunk(out, "PLTE", std::string(p.palette.begin(), p.palette.end()));
  if (!p.transparency.empty()) chunk(out, "tRNS", std::string(p.transparency.begin(), p.transparency.end()));
  const std::size_t row_bytes = p.rows.size() / static_cast<std::size_t>(p.height);
  std::string raw;
  for (int y = 0; y < p.height; ++y) {
    raw.push_back('\0');
    raw.append(reinterpret_cast<const char*>(p.rows.data()) + y * row_bytes, row_bytes);
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string z(size, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
           static_cast<uLong>(raw.size()));
  z.resize(size);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", "");
  return out;
}

// A PNG whose header claims `width` × `height` grey pixels but carries only its first rows: what
// a crafted file costs a reader that trusts its header, in a few hundred bytes.
inline std::string claimed_png(std::uint32_t width, std::uint32_t height) {
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  put32(ihdr, width);
  put32(ihdr, height);
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, no interlace
  chunk(out, "IHDR", ihdr);
  const std::string rows(4 * (std::size_t{width} + 1), '\0');
  uLongf size = compressBound(static_cast<uLong>(rows.size()));
  std::string z(size, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(rows.data()),
           static_cast<uLong>(rows.size()));
  z.resize(size);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", "");
  return out;
}

}  // namespace pictora::test
