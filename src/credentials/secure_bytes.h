#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pictora {

// Bytes that may hold a key or plain credentials: kept in guarded memory and wiped when
// released. Move-only, so no stray copy outlives its owner.
class SecureBytes {
 public:
  SecureBytes() = default;
  explicit SecureBytes(std::size_t size);
  explicit SecureBytes(std::string_view bytes);
  SecureBytes(const SecureBytes&) = delete;
  SecureBytes& operator=(const SecureBytes&) = delete;
  SecureBytes(SecureBytes&& o) noexcept : data_(o.data_), size_(o.size_) {
    o.data_ = nullptr;
    o.size_ = 0;
  }
  SecureBytes& operator=(SecureBytes&& o) noexcept;
  ~SecureBytes();

  std::uint8_t* data() noexcept { return data_; }
  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::string_view view() const noexcept { return {reinterpret_cast<const char*>(data_), size_}; }
  // Shortens the buffer's logical size (the tail is wiped).
  void shrink(std::size_t size) noexcept;

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Overwrites memory so that a compiler cannot drop the write.
void wipe(void* data, std::size_t size) noexcept;

}  // namespace pictora
