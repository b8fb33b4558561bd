/*
 * Shapes listing text for limited fields: it normalizes blanks, drops emoji, cuts to a byte or
 * character limit, changes case, thins out repeated words and builds sort keys and slugs. Absent
 * text becomes an empty view first, and the work then goes code point by code point or through a
 * split into words that are joined again with single blanks. Byte limits depend on a pair of
 * converters, one that skips what the target encoding lacks and one that refuses incomplete input.
 * Results are new strings that own their text, and calls share nothing but constant tables.
 */
#include "core/utils/text.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#include "core/utils/c_handle.h"
#include "core/utils/unicode.h"
#include "core/utils/utf8.h"

namespace pictora {
namespace {

constexpr std::u32string_view SENTENCE_ENDS = U"。！？.!?;；";
// Stripped from both ends after a cut at a blank or a hard cut. The ";" is also a sentence end, so
// the sentence branch of smart_trim strips whitespace only and keeps it.
constexpr std::u32string_view TRIM_SET = U" ,;-·、，";
const char* const SMALL_WORDS[] = {"a",  "an", "and", "as",  "at",  "by", "for", "from", "in",
                                   "of", "on", "or",  "per", "the", "to", "vs",  "with"};

std::string_view view(OptText text) { return text ? *text : std::string_view{}; }

bool is_emoji(char32_t cp) {
  return (cp >= 0x1F300 && cp <= 0x1FAFF) || (cp >= 0x1F1E6 && cp <= 0x1F1FF) || (cp >= 0x2600 && cp <= 0x27BF) ||
         (cp >= 0x2B00 && cp <= 0x2BFF) || cp == 0xFE0F;
}

bool is_cjk(char32_t cp) {
  return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3000 && cp <= 0x303F) || (cp >= 0xFF00 && cp <= 0xFFEF);
}

// "UTF-8", "utf_8" and "Utf 8" all reduce to "utf8", which lets the callers bypass ICU for that
// encoding.
bool is_utf8_name(std::string_view encoding) {
  std::string name;
  for (char c : encoding)
    if (c != '-' && c != '_' && c != ' ')
      name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return name == "utf8";
}

using Converter = c_ptr<UConverter, ucnv_close>;

Converter open_converter(std::string_view encoding) {
  UErrorCode status = U_ZERO_ERROR;
  Converter conv(ucnv_open(std::string(encoding).c_str(), &status));
  if (U_FAILURE(status) || !conv) throw std::invalid_argument("unknown encoding: " + std::string(encoding));
  return conv;
}

// Encodes with `encoding`, leaving out characters it cannot represent.
std::string encode_as(std::string_view text, std::string_view encoding) {
  // ICU's fromUTF8 would quietly put U+FFFD in place of malformed bytes, so they have to be
  // rejected before the conversion.
  utf8::require_valid(text);
  if (is_utf8_name(encoding)) return std::string(text);
  Converter conv = open_converter(encoding);
  UErrorCode status = U_ZERO_ERROR;
  // ICU's default is to write a substitution character, which would add bytes to the length;
  // skipping adds none.
  ucnv_setFromUCallBack(conv.get(), UCNV_FROM_U_CALLBACK_SKIP, nullptr, nullptr, nullptr, &status);
  const icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::string out(
      static_cast<std::size_t>(UCNV_GET_MAX_BYTES_FOR_STRING(u.length(), ucnv_getMaxCharSize(conv.get()))) + 8, '\0');
  const int32_t n =
      ucnv_fromUChars(conv.get(), out.data(), static_cast<int32_t>(out.size()), u.getBuffer(), u.length(), &status);
  // ICU calls do nothing once status holds a failure, so this one check also covers setting the
  // callback.
  if (U_FAILURE(status)) throw std::runtime_error(std::string("encoding failed: ") + u_errorName(status));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Decodes strictly; nullopt when the bytes are not a complete, valid encoding.
std::optional<std::string> decode_as(std::string_view bytes, std::string_view encoding) {
  if (is_utf8_name(encoding)) {
    if (!utf8::is_valid(bytes)) return std::nullopt;
    return std::string(bytes);
  }
  Converter conv = open_converter(encoding);
  UErrorCode status = U_ZERO_ERROR;
  // Without the stop callback bad bytes would decode to U+FFFD and count as success. A character
  // cut off at the end is an error too, which trim_to_bytes relies on to find a whole boundary.
  ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  std::u16string buf(bytes.size() * 2 + 8, u'\0');
  const int32_t n = ucnv_toUChars(conv.get(), reinterpret_cast<UChar*>(buf.data()), static_cast<int32_t>(buf.size()),
                                  bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string out;
  icu::UnicodeString(reinterpret_cast<const UChar*>(buf.data()), n).toUTF8String(out);
  return out;
}

std::string join(const std::vector<std::string>& words, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) out += sep;
    out += words[i];
  }
  return out;
}

bool contains_decimal(std::string_view word) {
  for (std::size_t pos = 0; pos < word.size();)
    if (uni::is_decimal(utf8::next(word, pos))) return true;
  return false;
}

// Index in code points of the last code point of `cps` that satisfies `pred`, or -1.
template <typename Pred>
long long rfind_cp(const std::u32string& cps, Pred pred) {
  // The index is compared before it is decremented, so the unsigned value reaches 0 without the
  // loop running on past it.
  for (std::size_t i = cps.size(); i-- > 0;)
    if (pred(cps[i])) return static_cast<long long>(i);
  return -1;
}

}  // namespace

// Splitting yields no empty words, so blanks at the ends vanish and a text of blanks alone gives
// "".
std::string collapse_ws(OptText text) { return join(uni::split(view(text)), " "); }

std::string clean_field(OptText text) {
  // Every CR, LF and TAB is whitespace already, so one collapse turns them all into blanks.
  return collapse_ws(text);
}

std::string clean_field(const Json& value) {
  if (value.is_null()) return "";
  // The view only has to last until this statement ends, because the result is a string of its
  // own.
  return clean_field(OptText(text_form(value)));
}

std::string strip_emoji(OptText text) {
  std::string out;
  const std::string_view s = view(text);
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t start = pos;
    if (!is_emoji(utf8::next(s, pos))) out.append(s.substr(start, pos - start));
  }
  return out;
}

bool has_cjk(OptText text) {
  const std::string_view s = view(text);
  for (std::size_t pos = 0; pos < s.size();)
    if (is_cjk(utf8::next(s, pos))) return true;
  return false;
}

// "a€" counts 4 bytes in UTF-8 but 1 in ISO-8859-1, which has no euro sign.
std::size_t byte_len(OptText text, std::string_view encoding) { return encode_as(view(text), encoding).size(); }

std::string trim_to_bytes(OptText text, long long limit, std::string_view encoding) {
  const std::string_view s = view(text);
  utf8::require_valid(s);
  if (limit <= 0) return std::string(s);
  std::string encoded = encode_as(s, encoding);
  // A text that fits comes back as it was, including characters the encoding lacks. Past this
  // point the result is rebuilt from the encoded bytes, so those characters are gone.
  if (encoded.size() <= static_cast<unsigned long long>(limit)) return std::string(s);
  encoded.resize(static_cast<std::size_t>(limit));
  std::optional<std::string> cut;
  while (!encoded.empty() && !(cut = decode_as(encoded, encoding))) encoded.pop_back();
  // Reached when not even the first character fits, such as "€" with a limit of 2 in UTF-8.
  if (!cut) return "";
  std::string result = *cut;
  const std::size_t blank = result.rfind(' ');
  if (blank != std::string::npos) {
    const std::string_view head = std::string_view(result).substr(0, blank);
    const std::string_view tail = std::string_view(result).substr(blank + 1);
    // Compares code points with a limit in bytes. "hello world" at 9 is cut to "hello wor"; the
    // head has 5 code points, at least 4.5, so "hello" remains. A head made only of three-byte
    // characters holds at most a third of the limit, so there the cut stays where it fell.
    if (!tail.empty() && static_cast<double>(utf8::length(head)) >= 0.5 * static_cast<double>(limit))
      result = std::string(head);
  }
  return uni::strip(result);
}

std::string smart_trim(OptText text, long long limit, bool prefer_sentence) {
  if (limit <= 0) return "";
  // After this the only whitespace left is U+0020, which is why the search for a blank below tests
  // that one character.
  const std::string collapsed = collapse_ws(text);
  const std::u32string cps = utf8::decode(collapsed);
  if (cps.size() <= static_cast<unsigned long long>(limit)) return collapsed;
  const std::u32string cut = cps.substr(0, static_cast<std::size_t>(limit));
  const double lim = static_cast<double>(limit);
  if (prefer_sentence) {
    const long long end = rfind_cp(cut, [](char32_t c) { return SENTENCE_ENDS.find(c) != std::u32string_view::npos; });
    // Only the last sentence end in the cut is considered. "Good buy. Ships today" at 12 is cut to
    // "Good buy. Sh"; the stop has index 8, at least 7.2, so "Good buy." is returned with its
    // stop.
    if (end >= 0 && static_cast<double>(end) >= 0.6 * lim)
      return uni::strip(utf8::encode(std::u32string_view(cut).substr(0, static_cast<std::size_t>(end) + 1)));
  }
  const long long blank = rfind_cp(cut, [](char32_t c) { return c == U' '; });
  // "Wireless charging stand" at 12 is cut to "Wireless cha"; the blank at index 8 is at least 6,
  // giving "Wireless". An earlier blank would lose too much, so the cut then falls inside the
  // word.
  if (blank >= 0 && static_cast<double>(blank) >= 0.5 * lim)
    return uni::strip_chars(utf8::encode(std::u32string_view(cut).substr(0, static_cast<std::size_t>(blank))),
                            TRIM_SET);
  return uni::strip_chars(utf8::encode(cut), TRIM_SET);
}

std::string title_case(OptText text, const std::vector<std::string>& caps_whitelist) {
  std::vector<std::string> caps;
  caps.reserve(caps_whitelist.size());
  for (const auto& w : caps_whitelist) caps.push_back(uni::upper(w));
  const auto whitelisted = [&](const std::string& core) {
    const std::string up = uni::upper(core);
    for (const auto& c : caps)
      if (c == up) return true;
    return false;
  };
  const auto small = [](const std::string& core) {
    const std::string low = uni::lower(core);
    for (const char* w : SMALL_WORDS)
      if (low == w) return true;
    return false;
  };

  std::vector<std::string> words = uni::split(view(text));
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string& word = words[i];
    // Matching ignores punctuation while the change applies to the whole word: with "usb"
    // whitelisted, "(usb)," becomes "(USB),".
    const std::string core = uni::word_core(word);
    if (whitelisted(core)) {
      word = uni::upper(word);
    } else if (i > 0 && small(core)) {
      word = uni::lower(word);
    } else if (!contains_decimal(word)) {
      std::size_t first_end = 0;
      utf8::next(word, first_end);
      word = uni::upper(std::string_view(word).substr(0, first_end)) +
             uni::lower(std::string_view(word).substr(first_end));
    }
  }
  return join(words, " ");
}

std::string dedupe_words(OptText text, long long max_repeat) {
  std::unordered_map<std::string, long long> counts;
  std::vector<std::string> kept;
  for (std::string& word : uni::split(view(text))) {
    const std::string key = uni::lower(uni::word_core(word));
    // Words of punctuation alone, such as "&", have no key and are kept without being counted.
    if (key.empty()) {
      kept.push_back(std::move(word));
      continue;
    }
    // With a limit of 2, "Case case, CASE" shares the key "case" and becomes "Case case,".
    if (++counts[key] <= max_repeat) kept.push_back(std::move(word));
  }
  return join(kept, " ");
}

NaturalKey natural_key(std::string_view name) {
  NaturalKey key;
  std::string piece;
  std::string digits;
  // Must run only with digits collected, since an empty run would be stored as 0. Leading zeros
  // go, so "img007" and "img7" get equal keys.
  const auto flush_digits = [&] {
    const std::size_t nz = digits.find_first_not_of('0');
    key.emplace_back(Natural{nz == std::string::npos ? "0" : digits.substr(nz)});
    digits.clear();
  };
  for (std::size_t pos = 0; pos < name.size();) {
    const std::size_t start = pos;
    const char32_t cp = utf8::next(name, pos);
    if (uni::is_decimal(cp)) {
      // The first digit of a run closes the text before it, even when that text is empty: "10a"
      // gives "", 10, "a". Text therefore sits at even positions and numbers at odd ones, and two
      // keys compare like with like.
      if (digits.empty()) {
        key.emplace_back(uni::lower(piece));
        piece.clear();
      }
      digits.push_back(static_cast<char>('0' + uni::decimal_value(cp)));
    } else {
      if (!digits.empty()) flush_digits();
      piece.append(name.substr(start, pos - start));
    }
  }
  if (!digits.empty()) flush_digits();
  key.emplace_back(uni::lower(piece));
  return key;
}

NaturalKey natural_key(const Json& name) { return natural_key(std::string_view(text_form(name))); }

std::string slugify(std::string_view text, long long maxlen) {
  // NFKD splits an accent from its letter, and the loop treats the mark as a replaced character.
  // In "Café Bar" the mark and the blank form one run, giving "Cafe_Bar".
  const std::string normal = uni::nfkd(text);
  std::u32string slug;
  bool in_run = false;
  for (std::size_t pos = 0; pos < normal.size();) {
    const char32_t cp = utf8::next(normal, pos);
    const bool keep = uni::is_word(cp) || cp == U'-';
    // A run of replaced characters and any "_" next to it collapse into one "_".
    if (!keep || cp == U'_') {
      if (!in_run) slug.push_back(U'_');
      in_run = true;
    } else {
      slug.push_back(cp);
      in_run = false;
    }
  }
  const std::size_t b = slug.find_first_not_of(U'_');
  if (b == std::u32string::npos) return "unnamed";
  const std::size_t e = slug.find_last_not_of(U'_');
  slug = slug.substr(b, e - b + 1);
  // Python slicing: a negative maxlen counts from the end.
  const long long size = static_cast<long long>(slug.size());
  // The bounds keep resize from padding a short slug with null characters or receiving a negative
  // size. For 8 code points, 60 keeps 8, -4 keeps 4 and -20 keeps none, which ends as "unnamed".
  const long long keep = maxlen >= 0 ? std::min(maxlen, size) : std::max(0LL, size + maxlen);
  slug.resize(static_cast<std::size_t>(keep));
  std::string out = utf8::encode(slug);
  return out.empty() ? "unnamed" : out;
}

std::string slugify(const Json& value, long long maxlen) { return slugify(std::string_view(text_form(value)), maxlen); }

}  // namespace pictora
