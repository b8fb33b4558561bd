#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pictora {

// Lowercase hexadecimal SHA-256 of the bytes, or of a whole file read in chunks
// (throws FileError when the file cannot be read).
std::string sha256_hex(std::string_view bytes);
std::string sha256_file_hex(const std::filesystem::path& path);

// Streaming SHA-256 for data that arrives in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  std::string hex();  // finishes the digest

 private:
  void* ctx_;
};

// `n` bytes from the operating system's secure random source, as lowercase hexadecimal.
std::string random_hex(std::size_t n);

}  // namespace pictora
