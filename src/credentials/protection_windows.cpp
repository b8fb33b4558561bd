// Windows: the data-protection API for the current user, description "Pictora", no entropy,
// CRYPTPROTECT_UI_FORBIDDEN. Built only on Windows.
#ifdef _WIN32
// <windows.h> defines the types that <dpapi.h> is written in terms of, so it comes first.
#include <windows.h>

#include <dpapi.h>

#include <cstring>

#include "credentials/protection.h"

namespace pictora {
namespace {

class WindowsProtection final : public Protection {
 public:
  SecureBytes protect(std::string_view plain) override { return call(plain, false); }
  SecureBytes unprotect(std::string_view blob) override { return call(blob, true); }

 private:
  static SecureBytes call(std::string_view raw, bool decrypt) {
    SecureBytes input(raw);  // a buffer of its own
    DATA_BLOB in{static_cast<DWORD>(input.size()), input.data()};
    DATA_BLOB out{0, nullptr};
    const BOOL ok = decrypt
                        ? CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)
                        : CryptProtectData(&in, L"Pictora", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
    if (!ok) throw ProtectionError(PROTECTION_FAILED);
    struct Release {
      DATA_BLOB& b;
      ~Release() {
        if (b.pbData) {
          SecureZeroMemory(b.pbData, b.cbData);
          LocalFree(b.pbData);
        }
      }
    } release{out};
    SecureBytes result(out.cbData);
    if (out.cbData) std::memcpy(result.data(), out.pbData, out.cbData);
    return result;
  }
};

}  // namespace

Protection& platform_protection() {
  static WindowsProtection protection;
  return protection;
}

std::unique_ptr<Protection> throwaway_protection() { return std::make_unique<WindowsProtection>(); }

}  // namespace pictora
#endif
