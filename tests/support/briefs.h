#pragma once

#include "core/utils/json.h"
#include "image/brief.h"

namespace pictora::test {

// A brief that passes validation with the shipped templates and rule file.
inline Json valid_brief() {
  return Json::parse(R"({"sku": "TB-1", "title": "Travel bottle", "features": "Blue finish",
    "dimensions": "Height 24 cm", "scene": "", "platforms": ["amazon", "temu", "tiktok", "independent_store"],
    "style": "studio", "facts_confirmed": true, "rights_confirmed": true})");
}

// The same brief as the window hands it over.
inline Brief valid_typed_brief() { return brief_from_json(valid_brief()); }

}  // namespace pictora::test
