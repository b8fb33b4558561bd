/*
 * Makes SHA-256 digests of memory and of files, and random strings, all as lowercase hex. Windows
 * uses its own CNG and other systems use OpenSSL, behind the same Sha256 class. An object owns one
 * library hash through ctx_: the constructor creates it, update feeds it, hex finishes it and the
 * destructor frees it. Finishing ends the hash, so hex is called once, after the last update. A
 * failing library call throws std::runtime_error.
 */
#include "core/utils/digest.h"

#ifdef _WIN32
#include <windows.h>

#include <bcrypt.h>
#include <io.h>
#else
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/utils/files.h"

namespace pictora {
namespace {

// Each byte gives two digits, high half first: 0x3A becomes "3a".
std::string to_hex(const unsigned char* data, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = kHex[data[i] >> 4];
    out[2 * i + 1] = kHex[data[i] & 0xF];
  }
  return out;
}

}  // namespace

#ifdef _WIN32

// Windows: the system's own cryptography (CNG), so the platform layer needs no library.
namespace {
BCRYPT_HASH_HANDLE hash_of(void* p) { return static_cast<BCRYPT_HASH_HANDLE>(p); }

// Opened once for the process; hashes made from it may be used on any thread.
BCRYPT_ALG_HANDLE sha256_provider() {
  // A local static is set up once even when several threads arrive together. A failure is
  // remembered as null, so every later constructor throws as well.
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE p = nullptr;
    return BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&p, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ? p : nullptr;
  }();
  return provider;
}
}  // namespace

Sha256::Sha256() : ctx_(nullptr) {
  BCRYPT_HASH_HANDLE hash = nullptr;
  // When this throws no hash has been created, so there is nothing to free, and the destructor
  // does not run for an object whose constructor threw.
  if (!sha256_provider() || !BCRYPT_SUCCESS(BCryptCreateHash(sha256_provider(), &hash, nullptr, 0, nullptr, 0, 0)))
    throw std::runtime_error("SHA-256 is not available");
  ctx_ = hash;
}

Sha256::~Sha256() { BCryptDestroyHash(hash_of(ctx_)); }

void Sha256::update(std::string_view bytes) {
  // Fed in pieces a ULONG can count.
  while (!bytes.empty()) {
    // At most 1 GiB goes in per call, so the cast cannot cut the length short: 2.5 GiB takes three
    // calls.
    const ULONG n = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
    // The const_cast is there because the function's parameter is not const.
    if (!BCRYPT_SUCCESS(BCryptHashData(hash_of(ctx_), reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), n, 0)))
      throw std::runtime_error("SHA-256 failed");
    bytes.remove_prefix(n);
  }
}

std::string Sha256::hex() {
  // A SHA-256 digest is 32 bytes, and the call below expects a buffer of just that size.
  unsigned char md[32];
  if (!BCRYPT_SUCCESS(BCryptFinishHash(hash_of(ctx_), md, sizeof md, 0))) throw std::runtime_error("SHA-256 failed");
  return to_hex(md, sizeof md);
}

// The result has 2 * n characters. For n = 0 the generator is not called and the string is empty.
std::string random_hex(std::size_t n) {
  std::vector<unsigned char> bytes(n);
  if (n &&
      !BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    throw std::runtime_error("the secure random source failed");
  return to_hex(bytes.data(), n);
}

#else

namespace {
EVP_MD_CTX* ctx_of(void* p) { return static_cast<EVP_MD_CTX*>(p); }
}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_of(ctx_), EVP_sha256(), nullptr) != 1) {
    // The destructor does not run when the constructor throws, so the context is freed here.
    // Freeing null does nothing, which covers a failed allocation too.
    EVP_MD_CTX_free(ctx_of(ctx_));
    throw std::runtime_error("SHA-256 is not available");
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_of(ctx_)); }

void Sha256::update(std::string_view bytes) {
  if (EVP_DigestUpdate(ctx_of(ctx_), bytes.data(), bytes.size()) != 1) throw std::runtime_error("SHA-256 failed");
}

std::string Sha256::hex() {
  // The buffer fits the largest digest OpenSSL has; n then receives the real length, 32 for
  // SHA-256.
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(ctx_of(ctx_), md, &n) != 1) throw std::runtime_error("SHA-256 failed");
  return to_hex(md, n);
}

std::string random_hex(std::size_t n) {
  std::vector<unsigned char> bytes(n);
  // A result other than 1 means the bytes must not be used, so no string is returned.
  if (RAND_bytes(bytes.data(), static_cast<int>(n)) != 1) throw std::runtime_error("the secure random source failed");
  return to_hex(bytes.data(), n);
}

#endif

std::string sha256_hex(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.hex();
}

std::string sha256_file_hex(const std::filesystem::path& path) {
  const ReadableFile file(path);
  Sha256 h;
  // Reading in pieces of 1 MiB keeps memory use the same for a file of any size.
  std::vector<char> buf(1 << 20);
  for (;;) {
    const auto n = ::read(file.descriptor(), buf.data(), static_cast<unsigned>(buf.size()));
    // A signal can interrupt a read before it delivers anything, so it is simply tried again. This
    // has to come before the general failure test.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FileError("cannot read " + path.string() + ": " + std::strerror(errno));
    // Zero means end of file. A short read is not the end: just the n bytes received are hashed,
    // and the loop goes on. An empty file gives the digest of no bytes.
    if (n == 0) break;
    h.update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
  return h.hex();
}

}  // namespace pictora
