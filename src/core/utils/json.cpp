/*
 * Turns JSON values into text and text back into values, holding both directions to the same
 * nesting limit. Writing goes through dump_json_to, which sets up a Writer that walks the value
 * recursively and appends to the caller's string; strings pass through append_string and finite
 * doubles through format_double. Reading goes through parse_json, which checks byte-order mark,
 * encoding and depth before the library's parser runs. text_form and truthy work on a single value
 * and keep no state.
 */
#include "core/utils/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/utils/utf8.h"

namespace pictora {
namespace {

void append_hex4(std::string& out, unsigned unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(unit >> shift) & 0xF]);
}

// Validation comes first, so utf8::next only meets well-formed sequences and a bad string adds
// nothing, not even its opening quote.
void append_string(std::string& out, std::string_view s, bool ascii) {
  utf8::require_valid(s, "JSON string");
  out.push_back('"');
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t start = pos;
    const char32_t cp = utf8::next(s, pos);
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      default: break;
    }
    // Control characters are escaped in every layout; DEL and everything above it only when the
    // output must be ASCII.
    if (cp < 0x20 || (ascii && cp >= 0x7F)) {
      if (cp >= 0x10000) {
        const char32_t v = cp - 0x10000;
        append_hex4(out, 0xD800 + (v >> 10));
        append_hex4(out, 0xDC00 + (v & 0x3FF));
      } else {
        append_hex4(out, cp);
      }
    } else {
      out.append(s.substr(start, pos - start));
    }
  }
  out.push_back('"');
}

struct Writer {
  JsonLayout layout;
  std::string_view newline;
  std::string& out;

  void indent(int depth) {
    out += newline;
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
  }

  void write(const Json& v, int depth) {
    // The outermost container has depth 0, so exactly MAX_JSON_DEPTH nested containers pass, the
    // same count check_json_depth admits. Scalars inside the deepest one are still written.
    if (depth >= MAX_JSON_DEPTH && v.is_structured()) throw JsonError("JSON value nested too deeply");
    switch (v.type()) {
      case Json::value_t::object: write_object(v, depth); return;
      case Json::value_t::array: write_array(v, depth); return;
      case Json::value_t::string:
        append_string(out, v.get_ref<const std::string&>(), layout == JsonLayout::AsciiCompact);
        return;
      case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
      case Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
      // Kept apart from the signed case because values above the int64 maximum do not fit there.
      case Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
      case Json::value_t::number_float: write_double(v.get<double>()); return;
      case Json::value_t::null:
      case Json::value_t::discarded:
      default: out += "null"; return;
      case Json::value_t::binary: throw JsonError("binary values have no JSON text form");
    }
  }

  // Before every member but the first: the separator, and in the pretty layout a new line.
  void next_item(bool first, int depth) {
    const bool pretty = layout == JsonLayout::Pretty;
    // The pretty layout drops the space after the comma, since a line break follows at once.
    if (!first) out += pretty ? "," : ", ";
    if (pretty) indent(depth + 1);
  }

  void close(char bracket, int depth) {
    if (layout == JsonLayout::Pretty) indent(depth);
    out.push_back(bracket);
  }

  void write_object(const Json& v, int depth) {
    if (v.empty()) {
      out += "{}";
      return;
    }
    out.push_back('{');
    bool first = true;
    for (const auto& [key, item] : v.items()) {
      next_item(first, depth);
      first = false;
      append_string(out, key, layout == JsonLayout::AsciiCompact);
      out += ": ";
      write(item, depth + 1);
    }
    close('}', depth);
  }

  void write_array(const Json& v, int depth) {
    if (v.empty()) {
      out += "[]";
      return;
    }
    out.push_back('[');
    bool first = true;
    for (const auto& item : v) {
      next_item(first, depth);
      first = false;
      write(item, depth + 1);
    }
    close(']', depth);
  }

  // format_double needs a finite value, as it looks for an exponent that "nan" and "inf" do not
  // have, so those are handled here.
  void write_double(double d) {
    if (std::isnan(d))
      out += "NaN";
    else if (std::isinf(d))
      out += d > 0 ? "Infinity" : "-Infinity";
    else
      out += format_double(d);
  }
};

}  // namespace

std::string dump_json(const Json& value, JsonLayout layout, std::string_view newline) {
  std::string out;
  dump_json_to(out, value, layout, newline);
  return out;
}

// Appends without clearing `out`; if the walk throws, the text written so far stays in it.
void dump_json_to(std::string& out, const Json& value, JsonLayout layout, std::string_view newline) {
  Writer w{layout, newline, out};
  w.write(value, 0);
}

std::string format_double(double value) {
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string sci(buf, res.ptr);  // e.g. "-1.2345e+03": shortest round-trip digits
  const std::size_t e_pos = sci.find('e');
  const bool negative = sci[0] == '-';
  std::string digits;
  for (std::size_t i = negative ? 1 : 0; i < e_pos; ++i)
    if (sci[i] != '.') digits.push_back(sci[i]);
  const int exponent = std::stoi(sci.substr(e_pos + 1));

  std::string out = negative ? "-" : "";
  // Very small and very large values keep an exponent of at least two digits: 0.00001 becomes
  // "1e-05" and 1e16 becomes "1e+16".
  if (exponent < -4 || exponent >= 16) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char ebuf[16];
    std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return out + ebuf;
  }
  if (exponent < 0) {
    // 0.00012 has digits "12" and exponent -4, so three zeros go between the point and the digits.
    return out + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  }
  const std::size_t int_digits = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= int_digits) {
    // 1200 has digits "12" and four integer digits, so two zeros are added; the ".0" keeps the
    // number a float when read back.
    return out + digits + std::string(int_digits - digits.size(), '0') + ".0";
  }
  return out + digits.substr(0, int_digits) + "." + digits.substr(int_digits);
}

// Only counts brackets outside strings. Unbalanced or mismatched ones are left for the parser to
// reject.
void check_json_depth(std::string_view text, std::string_view what) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped character, so that \" does not end the string and expose brackets inside
      // it to the count.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > MAX_JSON_DEPTH) throw JsonError(std::string(what) + ": nested too deeply");
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
}

Json parse_json(std::string_view text, std::string_view what) {
  // The library's parser would silently skip this mark, so it has to be refused beforehand.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") throw JsonError(std::string(what) + ": starts with a byte-order mark");
  if (!utf8::is_valid(text)) throw JsonError(std::string(what) + ": not valid UTF-8");
  check_json_depth(text, what);
  try {
    return Json::parse(text);
  } catch (const Json::parse_error& e) {
    // The reader's own message quotes the text it last read, which may be a key that a proxy
    // or a broken service echoed back: only the position goes on.
    throw JsonError(std::string(what) + ": not valid JSON at byte " + std::to_string(e.byte));
  } catch (const Json::exception& e) {
    // Reached by errors other than syntax, such as a number too large for a double.
    throw JsonError(std::string(what) + ": not valid JSON (reader error " + std::to_string(e.id) + ")");
  }
}

// A top-level string comes out bare, without quotes or escapes. The capitalised words apply only
// at the top: a list holding true and null gives "[true, null]".
std::string text_form(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string: return value.get<std::string>();
    case Json::value_t::null: return "None";
    case Json::value_t::boolean: return value.get<bool>() ? "True" : "False";
    default: return dump_json(value, JsonLayout::OneLine);  // numbers, lists and objects
  }
}

}  // namespace pictora

namespace pictora {

bool truthy(const Json& v) noexcept {
  switch (v.type()) {
    case Json::value_t::null: return false;
    // Pointers of the type just checked: reads that cannot throw, as noexcept promises.
    case Json::value_t::boolean: return *v.get_ptr<const Json::boolean_t*>();
    case Json::value_t::number_integer: return *v.get_ptr<const Json::number_integer_t*>() != 0;
    case Json::value_t::number_unsigned: return *v.get_ptr<const Json::number_unsigned_t*>() != 0;
    // Negative zero counts as false, NaN as true.
    case Json::value_t::number_float: return *v.get_ptr<const Json::number_float_t*>() != 0.0;
    // Only the length matters, so "0" and "false" are true.
    case Json::value_t::string: return !v.get_ptr<const Json::string_t*>()->empty();
    case Json::value_t::array:
    case Json::value_t::object: return !v.empty();
    default: return true;
  }
}

}  // namespace pictora
