/*
 * Turns bytes into Base64 text and back, using crypt32 on Windows and OpenSSL elsewhere. Decoding
 * checks length, alphabet and padding itself before calling either library, so what counts as
 * malformed does not depend on the platform. Both directions make room for the library's output
 * first and then cut the string to the real length.
 */
#include "core/utils/base64.h"

#ifdef _WIN32
// Windows: the system's own (crypt32), as the platform layer's other cryptography.
#include <windows.h>

#include <wincrypt.h>
#else
#include <openssl/evp.h>
#endif

#include <new>

namespace pictora {
namespace {

// The "=" is left out on purpose of the check below: padding is counted separately, so one found
// anywhere else is refused.
bool in_alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

std::string base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) throw Base64Error("invalid Base64: length is not a multiple of four");
  std::size_t padding = 0;
  // At most two signs count as padding: "QUI=" has one and "QQ==" has two. In "A===" the second
  // character is then tested as data and throws.
  if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  for (std::size_t i = 0; i < text.size() - padding; ++i)
    if (!in_alphabet(text[i])) throw Base64Error("invalid Base64: unexpected character at " + std::to_string(i));
  // The checks above leave the decoder only well-formed input.
  std::string out(text.size() / 4 * 3, '\0');
#ifdef _WIN32
  // Must return before the call below, which takes a length of zero to mean a zero-terminated
  // string.
  if (text.empty()) return out;
  DWORD size = static_cast<DWORD>(out.size());
  if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                            reinterpret_cast<BYTE*>(out.data()), &size, nullptr, nullptr))
    throw Base64Error("invalid Base64");
  out.resize(size);
  return out;
#else
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) throw Base64Error("invalid Base64");
  // OpenSSL counts padding as zero bytes: "QQ==" decodes to n = 3, and taking off 2 leaves the one
  // real byte.
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
#endif
}

std::string base64_encode(std::string_view bytes) {
#ifdef _WIN32
  if (bytes.empty()) return {};
  const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
  constexpr DWORD kFlags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  DWORD size = 0;
  // With no buffer, the call only reports the size needed, terminating zero included. The second
  // call sets the size without it.
  if (!CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), kFlags, nullptr, &size)) throw std::bad_alloc();
  std::string out(size, '\0');
  if (!CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), kFlags, out.data(), &size)) throw std::bad_alloc();
  out.resize(size);  // without the terminating zero
  return out;
#else
  // Four characters for each started group of three bytes, plus one for the zero that
  // EVP_EncodeBlock writes: 4 bytes need 8 + 1, and the resize below drops the extra one.
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
#endif
}

}  // namespace pictora
