#include "image/templates.h"

#include "core/utils/files.h"

namespace pictora {

std::filesystem::path templates_path() { return data_file("image_templates.json"); }

Json config() { return read_json(templates_path()); }

}  // namespace pictora
