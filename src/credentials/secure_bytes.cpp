#include "credentials/secure_bytes.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sodium.h>
#endif

#include <cstring>
#include <new>
#include <stdexcept>

namespace pictora {
namespace {

// Guarded memory: pages kept out of the swap file where the system allows it, wiped before
// they are given back. Windows has this in its own API; elsewhere libsodium provides it.
#ifdef _WIN32
std::uint8_t* allocate(std::size_t size) {
  void* p = VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (p) VirtualLock(p, size);  // best effort: a refused lock leaves the memory usable
  return static_cast<std::uint8_t*>(p);
}
void release(std::uint8_t* p, std::size_t size) {
  SecureZeroMemory(p, size);
  VirtualFree(p, 0, MEM_RELEASE);
}
#else
void init_sodium() {
  static const bool ok = sodium_init() >= 0;
  if (!ok) throw std::runtime_error("the cryptography library could not start");
}
std::uint8_t* allocate(std::size_t size) {
  init_sodium();
  return static_cast<std::uint8_t*>(sodium_malloc(size));
}
void release(std::uint8_t* p, std::size_t) { sodium_free(p); }  // wipes before releasing
#endif

}  // namespace

SecureBytes::SecureBytes(std::size_t size) : size_(size) {
  data_ = allocate(size == 0 ? 1 : size);
  if (!data_) throw std::bad_alloc();
}

SecureBytes::SecureBytes(std::string_view bytes) : SecureBytes(bytes.size()) {
  if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
}

SecureBytes& SecureBytes::operator=(SecureBytes&& o) noexcept {
  if (this != &o) {
    if (data_) release(data_, size_ == 0 ? 1 : size_);
    data_ = o.data_;
    size_ = o.size_;
    o.data_ = nullptr;
    o.size_ = 0;
  }
  return *this;
}

SecureBytes::~SecureBytes() {
  if (data_) release(data_, size_ == 0 ? 1 : size_);
}

void SecureBytes::shrink(std::size_t size) noexcept {
  if (size >= size_) return;
  wipe(data_ + size, size_ - size);
  size_ = size;
}

void wipe(void* data, std::size_t size) noexcept {
  if (!data || !size) return;
#ifdef _WIN32
  SecureZeroMemory(data, size);
#else
  sodium_memzero(data, size);
#endif
}

}  // namespace pictora
