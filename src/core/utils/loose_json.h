#pragma once

#include <optional>
#include <string_view>

#include "core/utils/json.h"

namespace pictora {

// Reads a JSON value out of a language model's reply: code fences, surrounding prose and
// trailing commas are tolerated. Throws JsonError: "空响应" for an absent reply,
// "无法从响应中提取 JSON：" + the first 200 characters when no object can be cut out, or the
// reader's own error when the cut-out object does not parse.
Json parse_json_loose(std::optional<std::string_view> raw);

}  // namespace pictora
