// The service that protects the credential file for the current user: the Windows
// data-protection API on Windows; elsewhere a per-user key kept in the Secret Service and
// authenticated encryption with it. Chosen at build time; there is no plain-text fallback.
#pragma once

#include <memory>
#include <stdexcept>
#include <string_view>

#include "credentials/secure_bytes.h"

namespace pictora {

inline constexpr const char* PROTECTION_UNAVAILABLE =
    "Saved credentials require Windows. Use session-only credentials instead.";
inline constexpr const char* PROTECTION_FAILED =
    "Windows could not access saved credentials. Re-enter them for this session.";
inline constexpr const char* PROTECTION_DESCRIPTION = "Pictora";

// Carries one of the two texts above; never a key, a plain text or a path.
class ProtectionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Protection {
 public:
  virtual ~Protection() = default;
  virtual SecureBytes protect(std::string_view plain) = 0;
  virtual SecureBytes unprotect(std::string_view blob) = 0;
};

// The build's backend.
Protection& platform_protection();

// The same backend with a key of its own, for a check that saving works (the self-test): on the
// Secret Service a throwaway key item made now and removed when the object goes, so the user's
// own key is neither read nor made and their keyring ends as it was; on Windows the
// data-protection API itself, which keeps nothing. Throws ProtectionError.
std::unique_ptr<Protection> throwaway_protection();

}  // namespace pictora
