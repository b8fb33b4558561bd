#pragma once

#include <filesystem>

#include "core/utils/json.h"

namespace pictora {

// Where image_templates.json is read from: beside the program (or its share/pictora).
std::filesystem::path templates_path();

// The image templates, read and parsed afresh on every call (an edited file counts at once).
// Throws FileError or JsonError; members are not validated here.
Json config();
Json config(const std::filesystem::path& path);

}  // namespace pictora
