// Marketplace listing text: whitespace, CSV-safe fields, emoji, CJK detection, byte-exact and
// sentence-aware trimming, title casing, keyword de-stuffing, natural sort keys and slugs.
// Stateless and thread-safe. Text is UTF-8; malformed UTF-8 throws utf8::Utf8Error.
// An absent text (std::nullopt) counts as empty text.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/utils/json.h"

namespace pictora {

using OptText = std::optional<std::string_view>;

// "  a \t b\n" -> "a b": every whitespace run becomes one blank, ends trimmed.
std::string collapse_ws(OptText text);

// One CSV/TSV-safe field: null -> "", other values in their text form, CR/LF/TAB -> blanks, collapsed.
std::string clean_field(const Json& value);
std::string clean_field(OptText text);

// Removes emoji, regional indicators, dingbats and U+FE0F one code point at a time.
std::string strip_emoji(OptText text);

// True when a CJK ideograph, CJK symbol/punctuation or half/full-width form is present.
bool has_cjk(OptText text);

// Encoded length; characters the encoding cannot represent are not counted.
// Throws std::invalid_argument for an encoding name that is not known.
std::size_t byte_len(OptText text, std::string_view encoding = "utf-8");

// At most `limit` encoded bytes, never a broken character, preferring the last blank when the
// head keeps at least half the limit in code points. limit <= 0 returns the text unchanged.
std::string trim_to_bytes(OptText text, long long limit, std::string_view encoding = "utf-8");

// At most `limit` code points of the collapsed text, preferring a sentence end (at >= 0.6 limit),
// then a blank (at >= 0.5 limit), else a hard cut. limit <= 0 gives "".
std::string smart_trim(OptText text, long long limit, bool prefer_sentence = true);

// 'usb c charger FOR iphone 15 pro' + {"usb"} -> 'USB C Charger for Iphone 15 Pro'.
std::string title_case(OptText text, const std::vector<std::string>& caps_whitelist = {});

// Keeps each word (keyed by its word characters in lower case) at most `max_repeat` times.
std::string dedupe_words(OptText text, long long max_repeat = 2);

// A non-negative integer of any size, kept as canonical decimal digits so huge runs still order.
struct Natural {
  std::string digits;  // no leading zeros; "0" for zero
  friend bool operator==(const Natural&, const Natural&) = default;
  friend std::strong_ordering operator<=>(const Natural& a, const Natural& b) {
    if (auto c = a.digits.size() <=> b.digits.size(); c != 0) return c;
    return a.digits <=> b.digits;
  }
};
using NaturalKeyPart = std::variant<std::string, Natural>;
using NaturalKey = std::vector<NaturalKeyPart>;

// 'IMG10.jpg' -> {"img", 10, ".jpg"}: text and numbers alternate, starting and ending with text.
NaturalKey natural_key(const Json& name);
NaturalKey natural_key(std::string_view name);

// File-name-safe slug: NFKD, runs of non-word non-"-" characters -> "_", at most `maxlen` code
// points, "unnamed" when nothing is left.
std::string slugify(const Json& value, long long maxlen = 60);
std::string slugify(std::string_view text, long long maxlen = 60);

}  // namespace pictora
