#include "credentials/secure_bytes.h"

#include <sodium.h>

#include <cstring>
#include <new>
#include <stdexcept>

namespace pictora {
namespace {

void init_sodium() {
  static const bool ok = sodium_init() >= 0;
  if (!ok) throw std::runtime_error("the cryptography library could not start");
}

}  // namespace

SecureBytes::SecureBytes(std::size_t size) : size_(size) {
  init_sodium();
  data_ = static_cast<std::uint8_t*>(sodium_malloc(size == 0 ? 1 : size));
  if (!data_) throw std::bad_alloc();
}

SecureBytes::SecureBytes(std::string_view bytes) : SecureBytes(bytes.size()) {
  if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
}

SecureBytes& SecureBytes::operator=(SecureBytes&& o) noexcept {
  if (this != &o) {
    if (data_) sodium_free(data_);
    data_ = o.data_;
    size_ = o.size_;
    o.data_ = nullptr;
    o.size_ = 0;
  }
  return *this;
}

SecureBytes::~SecureBytes() {
  if (data_) sodium_free(data_);  // wipes before releasing
}

void SecureBytes::shrink(std::size_t size) noexcept {
  if (size >= size_) return;
  sodium_memzero(data_ + size, size_ - size);
  size_ = size;
}

void wipe(void* data, std::size_t size) noexcept {
  if (data && size) sodium_memzero(data, size);
}

}  // namespace pictora
