/*
 * Recovers JSON from text with extras around it in two attempts. The text is stripped of fences
 * and parsed as it stands; failing that, the span from the first "{" to the last "}" is cut out,
 * cleared of trailing commas and given to parse_json.
 */
#include "core/utils/loose_json.h"

#include "core/utils/unicode.h"
#include "core/utils/utf8.h"

namespace pictora {
namespace {

std::string remove_fences(std::string text) {
  if (text.starts_with("```")) {
    std::size_t pos = 3;
    if (std::string_view(text).substr(pos, 4) == "json") pos += 4;
    text.erase(0, pos);
    text = uni::lstrip(text);
  }
  if (text.ends_with("```")) {
    text.erase(text.size() - 3);
    text = uni::rstrip(text);
  }
  return text;
}

// Drops every "," that only whitespace separates from a closing "}" or "]" (inside strings too).
std::string drop_trailing_commas(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    if (s[pos] == ',') {
      std::size_t look = pos + 1;
      while (look < s.size()) {
        std::size_t next = look;
        if (!uni::is_space(utf8::next(s, next))) break;
        look = next;
      }
      // In "[1, ]" the comma and the blank are both skipped, giving "[1]". At the end of the text
      // the comma stays.
      if (look < s.size() && (s[look] == '}' || s[look] == ']')) {
        pos = look;
        continue;
      }
    }
    out.push_back(s[pos++]);
  }
  return out;
}

}  // namespace

Json parse_json_loose(std::optional<std::string_view> raw) {
  if (!raw) throw JsonError("空响应");
  // Every failure of this reader is a JsonError, invalid UTF-8 included.
  if (!utf8::is_valid(*raw)) throw JsonError("reply: not valid UTF-8");
  const std::string text = remove_fences(uni::strip(*raw));
  // This first attempt calls the parser directly, so the depth check must come before it.
  check_json_depth(text, "reply");
  try {
    return Json::parse(text);
  } catch (const Json::exception&) {
  }
  const std::size_t open = text.find('{');
  const std::size_t close = text.rfind('}');
  if (open == std::string::npos || close == std::string::npos || close <= open)
    throw JsonError("无法从响应中提取 JSON：" + utf8::slice(text, 0, 200));
  // Commas are dropped only now, so strings in text that already parsed are left untouched.
  const std::string slice = drop_trailing_commas(std::string_view(text).substr(open, close - open + 1));
  return parse_json(slice, "reply");
}

}  // namespace pictora
