// A downloaded pack's pictures and manifest, put beside its ZIP so that a cloud task's folder
// holds the same files as a local one.
#pragma once

#include <filesystem>
#include <string_view>

namespace pictora {

// Whether a name from a pack (its manifest or its ZIP) may become a file of the task's folder:
// a plain picture name, no folder part, nothing hidden, nothing of the task's own.
bool pack_picture_name(std::string_view name);

// Writes every picture the ZIP's manifest lists (plain names only, each through a temporary
// file), then the manifest, so a folder with a manifest holds the whole pack. The ZIP stays.
// Throws when the ZIP or its manifest cannot be read or a file cannot be written; pictures
// written before the failure stay (the manifest, written last, does not).
void unpack_pack(const std::filesystem::path& folder);

}  // namespace pictora
