/*
 * Loads image templates as JSON; the overload without a path delegates to the one taking it.
 */
#include "image/templates.h"

#include "core/utils/files.h"

namespace pictora {

std::filesystem::path templates_path() { return data_file("image_templates.json"); }

Json config() { return config(templates_path()); }

Json config(const std::filesystem::path& path) { return read_json(path); }

}  // namespace pictora
