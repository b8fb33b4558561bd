// Line-break rules: ICU's break opportunities (UAX #14, dictionaries for Thai, Lao, Khmer and
// Burmese), narrowed by what a caption keeps together: marks off a line's start, numbers with
// their units and signs, quotes with their words, compounds at their hyphens, Korean words,
// Chinese words and Japanese phrases, and standards' names with their versions ("Wi-Fi 6"), each as
// long as it fits a line.
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "core/utils/per_thread.h"
#include "core/utils/unicode.h"
#include "core/utils/utf8.h"
#include "image/text/detail.h"

namespace pictora {
namespace text_detail {
namespace {

// Marks that line-breaking rules (UAX #14) keep off the start of a line: closing brackets and
// quotes, commas, stops, "!" and "?", small kana, "%" and the like, combining marks.
bool may_start_line(char32_t cp) {
  switch (u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_LINE_BREAK)) {
    case U_LB_CLOSE_PUNCTUATION:
    case U_LB_CLOSE_PARENTHESIS:
    case U_LB_EXCLAMATION:
    case U_LB_INFIX_NUMERIC:
    case U_LB_BREAK_SYMBOLS:
    case U_LB_NONSTARTER:
    case U_LB_CONDITIONAL_JAPANESE_STARTER:
    case U_LB_INSEPARABLE:
    case U_LB_POSTFIX_NUMERIC:
    case U_LB_COMBINING_MARK:
    case U_LB_ZWJ:
    case U_LB_E_MODIFIER: return false;
    default: return u_charType(static_cast<UChar32>(cp)) != U_FINAL_PUNCTUATION;
  }
}

// Opening brackets and quotes belong with what follows them.
bool may_end_line(char32_t cp) {
  return u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_LINE_BREAK) != U_LB_OPEN_PUNCTUATION &&
         u_charType(static_cast<UChar32>(cp)) != U_INITIAL_PUNCTUATION;
}

bool is_number(char32_t cp) {
  const int type = u_charType(static_cast<UChar32>(cp));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_OTHER_NUMBER;
}

bool is_cjk(char32_t cp) {
  UErrorCode status = U_ZERO_ERROR;
  switch (uscript_getScript(static_cast<UChar32>(cp), &status)) {
    case USCRIPT_HAN:
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA:
    case USCRIPT_HANGUL:
    case USCRIPT_BOPOMOFO: return true;
    default: return false;
  }
}

bool is_hangul(char32_t cp) {
  UErrorCode status = U_ZERO_ERROR;
  return uscript_getScript(static_cast<UChar32>(cp), &status) == USCRIPT_HANGUL;
}

// By the characters' script extensions, so that "ー" and "々" count with the letters around them.
bool is_kana(char32_t cp) {
  const auto c = static_cast<UChar32>(cp);
  return uscript_hasScript(c, USCRIPT_HIRAGANA) || uscript_hasScript(c, USCRIPT_KATAKANA);
}

// Han and kana: written without blanks, cut into words (Chinese) or phrases (Japanese) by ICU.
bool is_han_or_kana(char32_t cp) {
  return is_kana(cp) || uscript_hasScript(static_cast<UChar32>(cp), USCRIPT_HAN);
}

bool is_straight_quote(char32_t cp) { return cp == '"' || cp == '\''; }

// Characters that ICU's Chinese dictionary leaves as a word of their own though they make one
// word with the next: 防 in 防泼水 ("splash-proof"), 超 in 超轻, 耐 in 耐高温.
bool is_han_prefix(char32_t cp) { return std::u32string_view(U"防抗耐免超可无不非全双多半微").find(cp) != std::u32string_view::npos; }

// Names that a version number belongs to ("USB-C 3.2 Gen 2", "Wi-Fi 6", "PD 3.0"), compared
// without regard to case.
bool is_standard_name(std::u32string_view word) {
  static constexpr std::string_view names[] = {"usb", "usb-c", "usb-a", "type-c", "wi-fi", "wifi", "pd", "qc",
                                               "bluetooth", "bt", "hdmi", "displayport", "dp", "thunderbolt",
                                               "pcie", "lte", "nfc", "ip", "ipx"};
  const auto same = [&](std::string_view name) {
    return name.size() == word.size() && std::equal(name.begin(), name.end(), word.begin(), [](char n, char32_t c) {
             return c < 128 && n == static_cast<char>(u_tolower(static_cast<UChar32>(c)));
           });
  };
  return word.size() >= 2 && word.size() <= 11 && word.front() < 128 && u_isalpha(static_cast<UChar32>(word.front())) &&
         std::any_of(std::begin(names), std::end(names), same);
}

// How much of `word` is a version after a standard's name: "6", "3.2", "6E", the "6" of "6対応".
std::size_t version_length(std::u32string_view word) {
  if (word.empty() || !is_number(word.front())) return 0;
  std::size_t n = 0;
  while (n < word.size() && (is_number(word[n]) || word[n] == '.' || (word[n] < 128 && u_isalpha(static_cast<UChar32>(word[n])))))
    ++n;
  return n <= 6 ? n : 0;
}

// Words that say what the number before them measures or counts, in lower case.
const std::vector<std::u32string>& unit_words() {
  static const std::vector<std::u32string> units = [] {
    std::vector<std::u32string> list;
    const char* const words[] = {
        // length, area, volume, mass
        "mm", "cm", "dm", "m", "km", "µm", "μm", "um", "nm", "in", "inch", "inches", "ft", "feet", "foot", "yd", "yard",
        "yards", "mi", "mile", "miles", "g", "kg", "mg", "µg", "lb", "lbs", "oz", "ozs", "fl", "t", "ton", "tons", "ml",
        "l", "cl", "dl", "ltr", "liter", "liters", "litre", "litres", "gal", "gallon", "gallons", "qt", "pt", "cc",
        "sq", "cu", "gsm",
        // power, sound, light, data, speed
        "w", "kw", "mw", "v", "kv", "mv", "a", "ma", "mah", "ah", "wh", "kwh", "hz", "khz", "mhz", "ghz", "db", "dba",
        "lm", "lx", "lux", "k", "mb", "gb", "tb", "kb", "mbps", "gbps", "kbps", "ppi", "dpi", "fps", "rpm", "psi",
        "bar", "pa", "kpa", "mpa", "n", "nm", "cfm", "mph", "kmh", "mp", "x",
        // time and counts
        "s", "sec", "secs", "second", "seconds", "min", "mins", "minute", "minutes", "h", "hr", "hrs", "hour", "hours",
        "ms", "d", "day", "days", "pcs", "pc", "pieces", "pack", "packs", "pairs",
        // German, Russian, Vietnamese, Spanish, French, Portuguese, Italian
        "std", "stunden", "stück", "stk", "sek", "tage", "мм", "см", "дм", "м", "км", "г", "кг", "мг", "мл", "л", "вт",
        "квт", "в", "мач", "гц", "кгц", "мгц", "ггц", "дб", "лм", "ч", "час", "часа", "часов", "мин", "сек", "с", "шт",
        "дюйм", "дюйма", "дюймов", "об", "giờ", "phút", "giây", "cái", "chiếc", "lít", "horas", "heures", "litros",
        "ore", "minutos", "มล", "มม", "ซม", "กก", "กรัม", "ลิตร", "ชั่วโมง", "นาที", "วัตต์", "مل", "مم", "سم", "كجم", "كغ",
        "غ", "لتر", "ساعة", "ساعات", "دقيقة", "واط"};
    for (const char* w : words) list.push_back(utf8::decode(w));
    return list;
  }();
  return units;
}

// A unit word; a compound ("km/h", "m²") is a unit when each part is.
bool is_unit(std::u32string_view word) {
  const std::vector<std::u32string>& units = unit_words();
  if (word.empty()) return false;
  // A symbol of its own: "°C", "%", "‰", "″", "℃", "€".
  const auto first = static_cast<UChar32>(word.front());
  if (word.front() == U'°' || word.front() == U'%' || word.front() == U'‰' || word.front() == U'″' ||
      word.front() == U'′' || word.front() == U'℃' || word.front() == U'℉' || u_charType(first) == U_CURRENCY_SYMBOL)
    return true;
  for (std::size_t begin = 0; begin <= word.size();) {
    std::size_t end = word.find_first_of(U"/·", begin);
    if (end == std::u32string_view::npos) end = word.size();
    std::u32string part(word.substr(begin, end - begin));
    while (!part.empty() && (part.back() == U'²' || part.back() == U'³' || part.back() == '2' || part.back() == '3'))
      part.pop_back();
    for (char32_t& c : part) c = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
    if (std::find(units.begin(), units.end(), part) == units.end()) return false;
    begin = end + 1;
  }
  return true;
}

// A sign or operator standing before a number: "± 0.5", "< 5", "20 x 30".
bool is_sign(std::u32string_view word) {
  return word.size() == 1 && std::u32string_view(U"+-−±~≈<>≤≥×xX$€£¥").find(word.front()) != std::u32string_view::npos;
}

// The words of a paragraph as code points with their byte offsets, for looking around a break.
struct Chars {
  std::u32string cps;
  std::vector<std::size_t> at;  // byte offset of each code point, and of the end
  // For each code point, where the run of non-blanks holding it (or, for a blank, the run before
  // it) begins, and where the run holding it (or, for a blank, after it) ends: found once, so
  // that looking around every break of a long word costs nothing more.
  std::vector<std::size_t> run_begin, run_end;

  explicit Chars(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
      at.push_back(pos);
      cps.push_back(utf8::next(text, pos));
    }
    at.push_back(text.size());
    const std::size_t n = cps.size();
    run_begin.resize(n + 1);
    run_end.resize(n + 1);
    for (std::size_t i = 0; i <= n; ++i) run_begin[i] = i > 0 && !uni::is_space(cps[i - 1]) ? run_begin[i - 1] : i;
    for (std::size_t i = n + 1; i-- > 0;) run_end[i] = i < n && !uni::is_space(cps[i]) ? run_end[i + 1] : i;
  }
  std::size_t index_of(std::size_t byte) const {
    return static_cast<std::size_t>(std::lower_bound(at.begin(), at.end(), byte) - at.begin());
  }
  // The non-blank run ending just before code point `end` (blanks before `end` skipped first).
  std::u32string_view word_before(std::size_t end) const {
    while (end > 0 && uni::is_space(cps[end - 1])) --end;
    return std::u32string_view(cps).substr(run_begin[end], end - run_begin[end]);
  }
  std::u32string_view word_after(std::size_t begin) const {
    return std::u32string_view(cps).substr(begin, run_end[begin] - begin);
  }
};

// Code point ranges [begin, end) a line keeps whole while they fit.
struct Span {
  std::size_t begin, end;
};

// The word without the punctuation that closes a sentence or a bracket after it.
std::u32string_view without_trailing_marks(std::u32string_view word) {
  while (!word.empty() && std::u32string_view(U".,;:!?)]}）】」』》").find(word.back()) != std::u32string_view::npos)
    word.remove_suffix(1);
  return word;
}

bool ends_in_number(std::u32string_view word) { return !word.empty() && is_number(word.back()); }

// Each standard's name with the versions after it: "USB-C 3.2 Gen 2", "Wi-Fi 6", "PD 3.0".
std::vector<Span> standard_names(const Chars& chars) {
  std::vector<Span> spans;
  const std::size_t n = chars.cps.size();
  const auto next_word = [&](std::size_t from) {
    while (from < n && uni::is_space(chars.cps[from])) ++from;
    return from;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t c = chars.cps[i];
    const bool word_start = (c | 0x20) >= 'a' && (c | 0x20) <= 'z' && (i == 0 || uni::is_space(chars.cps[i - 1]));
    if (!word_start || !is_standard_name(without_trailing_marks(chars.word_after(i)))) continue;
    std::size_t end = i + without_trailing_marks(chars.word_after(i)).size(), at = next_word(chars.run_end[i]);
    while (at < n) {
      std::u32string_view word = without_trailing_marks(chars.word_after(at));
      std::size_t taken = at;
      if (word.size() == 3 && u_tolower(static_cast<UChar32>(word[0])) == 'g' &&
          u_tolower(static_cast<UChar32>(word[1])) == 'e' && u_tolower(static_cast<UChar32>(word[2])) == 'n') {
        taken = next_word(chars.run_end[at]);  // "Gen 2"
        if (taken >= n) break;
        word = without_trailing_marks(chars.word_after(taken));
      }
      const std::size_t version = version_length(word);
      if (version == 0) break;
      end = taken + version;
      if (version != chars.run_end[taken] - taken) break;  // a mark or a word after it ends the phrase
      at = next_word(chars.run_end[taken]);
    }
    if (end > chars.run_end[i]) spans.push_back({i, end});
  }
  return spans;
}

// Straight quotes by context: one after a blank (or a line's start, or an opening bracket)
// opens, one before a blank closes; a break would part either from its word.
bool parts_a_quote(const Chars& chars, std::size_t i, std::size_t last_at) {
  const std::u32string& cps = chars.cps;
  const bool blank = last_at < i;
  const bool opening_quote_before =
      !blank && is_straight_quote(cps[last_at - 1]) &&
      (last_at == 1 || uni::is_space(cps[last_at - 2]) || !may_end_line(cps[last_at - 2]));
  const bool closing_quote_after = is_straight_quote(cps[i]) && (i + 1 == cps.size() || uni::is_space(cps[i + 1]));
  return opening_quote_before || closing_quote_after;
}

// At blanks, a number keeps its unit ("40 mm"), a unit the one it belongs with ("16.9 fl oz"), a
// sign its number ("± 0.5").
bool may_break_at_blank(const Chars& chars, std::size_t i, std::size_t last_at) {
  const std::u32string_view before = chars.word_before(i), after = without_trailing_marks(chars.word_after(i));
  if (ends_in_number(before) && !after.empty() && is_cjk(after.front())) return false;  // "24 小时"
  if (is_unit(after)) {
    if (ends_in_number(before)) return false;
    if (is_unit(before) && ends_in_number(chars.word_before(last_at - before.size()))) return false;
  }
  return !(is_sign(before) && !after.empty() && is_number(after.front()));
}

// What is known of a paragraph while its breaks are weighed.
struct Paragraph {
  Chars chars;
  std::vector<Span> standards;                // standards' names with their versions
  std::vector<std::size_t> phrase_ends;   // code points where a Han or kana word or phrase ends, ascending
  const CompoundTooWide& too_wide;

  bool too_wide_span(std::size_t begin, std::size_t end) const { return too_wide(chars.at[begin], chars.at[end]); }
  // The word or phrase holding code point boundary `i`, when `i` is inside one.
  std::optional<Span> phrase_around(std::size_t i) const {
    const auto next = std::lower_bound(phrase_ends.begin(), phrase_ends.end(), i);
    if (next != phrase_ends.end() && *next == i) return std::nullopt;
    const std::size_t begin = next == phrase_ends.begin() ? 0 : *std::prev(next);
    return Span{begin, next == phrase_ends.end() ? chars.cps.size() : *next};
  }
};

// Between two characters with no blank: Korean breaks only between words (its words are set
// apart by blanks), Chinese between words and Japanese between phrases, unless the word is
// wider than a line by itself.
bool may_break_inside_word(const Paragraph& p, std::size_t i, std::size_t last_at) {
  const char32_t first = p.chars.cps[i], last = p.chars.cps[last_at - 1];
  if (is_hangul(last) || is_hangul(first)) return p.too_wide_span(p.chars.run_begin[last_at], p.chars.run_end[i]);
  if (is_han_or_kana(last) && is_han_or_kana(first))
    if (const std::optional<Span> phrase = p.phrase_around(i)) return p.too_wide_span(phrase->begin, phrase->end);
  return true;
}

// Whether a line may break at code point `i` of the paragraph (an ICU break opportunity).
bool may_break_at(const Paragraph& p, std::size_t i) {
  const Chars& chars = p.chars;
  const std::u32string& cps = chars.cps;
  std::size_t last_at = i;  // the last visible character before the break
  while (last_at > 0 && uni::is_space(cps[last_at - 1])) --last_at;
  if (last_at == 0) return true;  // only blanks before: the first line is empty
  const char32_t first = cps[i], last = cps[last_at - 1];
  if (!may_start_line(first) || !may_end_line(last) || parts_a_quote(chars, i, last_at)) return false;
  for (const Span& standard : p.standards)
    if (standard.begin < i && i < standard.end && !p.too_wide_span(standard.begin, standard.end)) return false;
  if (last_at < i) return may_break_at_blank(chars, i, last_at);
  // "500毫升", "24小时": a number keeps the character it counts.
  if (is_number(last) && is_cjk(first)) return false;
  // After a hyphen inside a compound only when the compound is too wide for a line.
  if (last == '-' || last == U'‐') return p.too_wide(chars.at[chars.run_begin[last_at]], chars.at[chars.run_end[i]]);
  return may_break_inside_word(p, i, last_at);
}

// A break iterator of ICU's, made once per thread.
icu::BreakIterator& breaker(std::unique_ptr<icu::BreakIterator>& made, bool line, const char* locale) {
  if (!made) {
    UErrorCode status = U_ZERO_ERROR;
    made.reset(line ? icu::BreakIterator::createLineInstance(icu::Locale(locale), status)
                    : icu::BreakIterator::createWordInstance(icu::Locale(locale), status));
    if (U_FAILURE(status))
      throw std::runtime_error(std::string("ICU line breaking unavailable: ") + u_errorName(status));
  }
  return *made;
}

// The breaks `it` finds in `u`, as byte offsets, after the start and before the end.
std::vector<std::size_t> breaks_found(icu::BreakIterator& it, const Utf16& u) {
  it.setText(u.text);
  std::vector<std::size_t> breaks;
  for (int32_t b = it.next(); b != icu::BreakIterator::DONE && b < u.text.length(); b = it.next())
    breaks.push_back(u.byte_at[static_cast<std::size_t>(b)]);
  return breaks;
}

// Where ICU's line breaker allows a paragraph to break (byte offsets, ascending, after the start
// and before the end). Kept per thread: fitting asks for the same paragraphs at every size.
const std::vector<std::size_t>& icu_breaks(std::string_view paragraph) {
  auto& line = per_thread<std::unique_ptr<icu::BreakIterator>, struct LineBreaker>();
  auto& known = per_thread<std::unordered_map<std::string, std::vector<std::size_t>>, struct LineBreaks>();
  if (const auto it = known.find(std::string(paragraph)); it != known.end()) return it->second;
  if (known.size() > 256) known.clear();
  std::vector<std::size_t> breaks = breaks_found(breaker(line, true, ""), to_utf16(paragraph));
  return known.emplace(std::string(paragraph), std::move(breaks)).first->second;
}

// Where the Han and kana words of a paragraph end (byte offsets): Japanese (a paragraph with kana)
// by ICU's phrases, Chinese by its dictionary's words, a lone prefix character joined to the
// word after it. Empty for a paragraph without Han or kana. Kept per thread, as line breaks are.
const std::vector<std::size_t>& phrase_ends(std::string_view paragraph, const Chars& chars) {
  static const std::vector<std::size_t> none;
  // Han and kana start at U+2E80: most captions are done with at a glance.
  if (std::none_of(chars.cps.begin(), chars.cps.end(), [](char32_t cp) { return cp >= 0x2E80 && is_han_or_kana(cp); }))
    return none;
  auto& japanese = per_thread<std::unique_ptr<icu::BreakIterator>, struct PhraseBreaker>();
  auto& chinese = per_thread<std::unique_ptr<icu::BreakIterator>, struct WordBreaker>();
  auto& known = per_thread<std::unordered_map<std::string, std::vector<std::size_t>>, struct PhraseEnds>();
  if (const auto it = known.find(std::string(paragraph)); it != known.end()) return it->second;
  if (known.size() > 256) known.clear();
  // A Japanese paragraph has kana letters (script extensions would count "，" too).
  const bool kana = std::any_of(chars.cps.begin(), chars.cps.end(), [](char32_t cp) {
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(static_cast<UChar32>(cp), &status);
    return script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA;
  });
  const Utf16 u = to_utf16(paragraph);
  const std::vector<std::size_t> found =
      kana ? breaks_found(breaker(japanese, true, "ja@lw=phrase"), u) : breaks_found(breaker(chinese, false, "zh"), u);
  std::vector<std::size_t> ends;
  std::size_t previous = 0;
  for (const std::size_t end : found) {
    const std::size_t a = chars.index_of(previous), b = chars.index_of(end);
    const bool lone_prefix = !kana && b == a + 1 && is_han_prefix(chars.cps[a]) && is_han_or_kana(chars.cps[b]);
    if (!lone_prefix) ends.push_back(end);
    previous = end;
  }
  return known.emplace(std::string(paragraph), std::move(ends)).first->second;
}

}  // namespace

std::vector<std::size_t> line_breaks(std::string_view paragraph, const CompoundTooWide& too_wide) {
  Paragraph p{Chars(paragraph), {}, {}, too_wide};
  p.standards = standard_names(p.chars);
  for (const std::size_t end : phrase_ends(paragraph, p.chars)) p.phrase_ends.push_back(p.chars.index_of(end));
  std::vector<std::size_t> breaks;
  for (const std::size_t b : icu_breaks(paragraph))
    if (may_break_at(p, p.chars.index_of(b))) breaks.push_back(b);
  return breaks;
}

std::vector<std::pair<std::size_t, std::size_t>> standard_name_ranges(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for (const Span& span : standard_names(Chars(text))) ranges.emplace_back(span.begin, span.end);
  return ranges;
}

bool holds_one_cjk_character(std::u32string_view line) {
  int letters = 0;
  bool cjk = false;
  for (const char32_t cp : line) {
    const int type = u_charType(static_cast<UChar32>(cp));
    if (uni::is_space(cp) || (type >= U_DASH_PUNCTUATION && type <= U_OTHER_PUNCTUATION) ||
        type == U_INITIAL_PUNCTUATION || type == U_FINAL_PUNCTUATION)
      continue;
    ++letters;
    cjk = is_cjk(cp);
  }
  return letters == 1 && cjk;
}

}  // namespace text_detail
}  // namespace pictora
