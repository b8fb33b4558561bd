// The opt-in store of the seller's two API keys: one file, protected for the current user,
// written atomically, never in plain text.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/utils/json.h"
#include "credentials/protection.h"
#include "credentials/secure_bytes.h"

namespace pictora {

// The platform's buffer record (DATA_BLOB's layout): a byte count and the first byte.
struct Blob {
  std::uint32_t size = 0;
  std::uint8_t* data = nullptr;
};

// Protects `raw` (decrypt false) or opens protected bytes (decrypt true). Throws
// ProtectionError with "Saved credentials require Windows. ..." when the service is not
// there, or "Windows could not access saved credentials. ..." when it refuses.
SecureBytes transform(std::string_view raw, bool decrypt = false, Protection& protection = platform_protection());

// Writes `values` (a JSON object) as one protected file, through "<name>.pending" and an
// atomic rename; a failed protection writes nothing.
void save(const std::filesystem::path& path, const Json& values, Protection& protection = platform_protection());

// The object stored at `path`; an empty object, without asking the protection service, when
// there is no file.
Json load(const std::filesystem::path& path, Protection& protection = platform_protection());

// The temporary sibling a save writes first: the last suffix replaced by ".pending".
std::filesystem::path pending_path(const std::filesystem::path& path);

}  // namespace pictora
