// A downloaded pack's pictures and manifest, put beside its ZIP so that a cloud task's folder
// holds the same files as a local one.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace pictora {

// Most entries a pack's manifest may list: a pack is some thirty pictures.
inline constexpr std::size_t MAX_PACK_PICTURES = 200;

// Whether a name from a pack (its manifest or its ZIP) may become a file of the task's folder
// on any system: a plain picture name, no folder part, nothing hidden, no device name of
// Windows (CON, PRN, AUX, NUL, COM0-9, LPT0-9 with any extension, in any case) and none of
// the task's own files in any case.
bool pack_picture_name(std::string_view name);

// Writes every picture the ZIP's manifest lists that a pack can hold (the image templates'
// names and the cutout, plain names only, each through a temporary file), then the manifest, so
// a folder with a manifest holds the whole pack. The manifest lists at most MAX_PACK_PICTURES
// entries; every listed picture's declared size, and their sum, is checked against the download
// limit before anything is written. The ZIP stays.
// Throws when the ZIP or its manifest cannot be read, a listed picture is missing, too large
// or damaged, or a file cannot be written; whatever the unpacking wrote is removed again then.
void unpack_pack(const std::filesystem::path& folder);

}  // namespace pictora
