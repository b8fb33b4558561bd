#include "core/compliance/undisguise.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>
#include <unicode/uspoof.h>

#include <array>
#include <map>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#include "core/utils/c_handle.h"
#include "core/utils/per_thread.h"
#include "core/utils/unicode.h"
#include "core/utils/utf8.h"

namespace pictora {
namespace {

// What one typed character reads as (possibly nothing), and where it stands in the typed text.
struct Piece {
  std::u32string out;
  std::size_t begin, end;
  bool space = false;
  char32_t latin = 0;  // the Latin letter this one looks like, when it is not Latin itself
};

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_alnum(char32_t c) { return is_ascii_letter(c) || (c >= '0' && c <= '9'); }

bool is_han(char32_t c) {
  UErrorCode status = U_ZERO_ERROR;
  return uscript_getScript(static_cast<UChar32>(c), &status) == USCRIPT_HAN;
}

// Unicode's confusables: a letter's skeleton, and the Latin letter with the same skeleton.
class LookAlikes {
 public:
  LookAlikes() {
    UErrorCode status = U_ZERO_ERROR;
    checker_.reset(uspoof_open(&status));
    if (U_FAILURE(status))
      throw std::runtime_error(std::string("ICU spoof checker unavailable: ") + u_errorName(status));
    for (char32_t c = 'A'; c <= 'z'; ++c)
      if (is_ascii_letter(c)) (u_isupper(static_cast<UChar32>(c)) ? upper_ : lower_).emplace(skeleton(c), c);
  }

  // The Latin letter `c` is made to look like, or 0.
  char32_t latin_for(char32_t c) {
    if (const auto it = known_.find(c); it != known_.end()) return it->second;
    const std::u16string s = skeleton(c);
    const bool upper = u_isupper(static_cast<UChar32>(c));
    char32_t found = 0;
    for (const auto* table : upper ? std::array{&upper_, &lower_} : std::array{&lower_, &upper_})
      if (const auto it = table->find(s); !found && it != table->end()) found = it->second;
    known_.emplace(c, found);
    return found;
  }

 private:
  std::u16string skeleton(char32_t c) const {
    UChar in[2];
    int32_t n = 0;
    U16_APPEND_UNSAFE(in, n, static_cast<UChar32>(c));
    UChar out[32];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t len = uspoof_getSkeleton(checker_.get(), 0, in, n, out, 32, &status);
    if (U_FAILURE(status)) return {};
    return std::u16string(reinterpret_cast<const char16_t*>(out), static_cast<std::size_t>(len));
  }

  c_ptr<USpoofChecker, uspoof_close> checker_;
  std::map<std::u16string, char32_t> lower_, upper_;
  std::unordered_map<char32_t, char32_t> known_;
};

// A character written for a letter inside a word.
char32_t letter_for(char32_t c) {
  switch (c) {
    case '0': return 'o';
    case '1': return 'i';
    case '3': return 'e';
    case '4': return 'a';
    case '5': return 's';
    case '7': return 't';
    case '8': return 'b';
    case '@': return 'a';
    case '$': return 's';
    case '!': return 'i';
    case U'€':
    case U'£': return 'e';
    case U'¥': return 'y';
    case U'¢': return 'c';
    default: return 0;
  }
}

bool is_currency(char32_t c) { return c == U'€' || c == U'£' || c == U'¥' || c == U'¢'; }

bool joins_letters(char32_t c) { return c == '.' || c == '-' || c == '_' || c == ' ' || c == U'·' || c == '*'; }

// What one typed character reads as on its own: its compatibility form without marks,
// Simplified for a Traditional character; `latin` receives the Latin letter a look-alike letter
// stands for (whether it does depends on its word).
std::u32string read_as(char32_t c, LookAlikes& look_alikes, char32_t* latin) {
  if (c < 0x80) return std::u32string(1, c);
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) return {};
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  if (U_FAILURE(status)) throw std::runtime_error(std::string("ICU NFKD unavailable: ") + u_errorName(status));
  const icu::UnicodeString decomposed = nfkd->normalize(icu::UnicodeString(cp), status);
  std::u32string out;
  for (int32_t i = 0; i < decomposed.length(); i += U16_LENGTH(decomposed.char32At(i))) {
    const UChar32 d = decomposed.char32At(i);
    const int type = u_charType(d);
    if (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK ||
        u_hasBinaryProperty(d, UCHAR_DEFAULT_IGNORABLE_CODE_POINT))
      continue;
    auto r = static_cast<char32_t>(d);
    if (r >= 0x80 && u_isalpha(d) && !is_han(r)) {
      if (decomposed.length() == U16_LENGTH(d)) *latin = look_alikes.latin_for(r);
    } else if (is_han(r)) {
      auto& simplified = per_thread<std::unordered_map<char32_t, std::u32string>, struct SimplifiedHan>();
      auto it = simplified.find(r);
      if (it == simplified.end()) it = simplified.emplace(r, utf8::decode(uni::to_simplified(utf8::encode(r)))).first;
      out += it->second;
      continue;
    }
    out += r;
  }
  return out;
}

// The pieces of `typed`, one per character, each read on its own.
std::vector<Piece> read_pieces(std::string_view typed) {
  auto& look_alikes = per_thread<LookAlikes, struct LookAlikesTag>();
  std::vector<Piece> pieces;
  for (std::size_t pos = 0; pos < typed.size();) {
    const std::size_t begin = pos;
    const char32_t c = utf8::next(typed, pos);
    char32_t latin = 0;
    Piece p{read_as(c, look_alikes, &latin), begin, pos};
    p.latin = latin;
    p.space = uni::is_space(c) || (p.out.size() == 1 && uni::is_space(p.out[0]));
    if (p.space) p.out.assign(1, U' ');
    pieces.push_back(std::move(p));
  }
  return pieces;
}

// The pieces that read as something, in order: the neighbours the rules below look at.
std::vector<std::size_t> visible(const std::vector<Piece>& pieces) {
  std::vector<std::size_t> v;
  for (std::size_t i = 0; i < pieces.size(); ++i)
    if (!pieces[i].out.empty()) v.push_back(i);
  return v;
}

char32_t single(const Piece& p) { return p.out.size() == 1 ? p.out[0] : char32_t{0}; }

// Of an alphabet: ideographs and syllables end a word.
bool is_letter(const Piece& p) {
  if (p.out.empty()) return true;
  const char32_t c = p.out[0];
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &status);
  return p.out.size() == 1 && u_isalpha(static_cast<UChar32>(c)) && script != USCRIPT_HAN &&
         script != USCRIPT_HIRAGANA && script != USCRIPT_KATAKANA && script != USCRIPT_HANGUL;
}

// Look-alike letters read as Latin in a word that has Latin letters too, or whose letters all
// look Latin ("Сures", "аrthritis"); a word of another script keeps its letters ("Привет").
void read_look_alikes_as_latin(std::vector<Piece>& pieces) {
  for (std::size_t k = 0; k < pieces.size();) {
    if (!is_letter(pieces[k]) || pieces[k].out.empty()) {
      ++k;
      continue;
    }
    std::size_t end = k;
    bool latin = false, all_look_latin = true;
    for (; end < pieces.size() && is_letter(pieces[end]); ++end) {
      if (pieces[end].out.empty()) continue;
      latin = latin || is_ascii_letter(pieces[end].out[0]);
      all_look_latin = all_look_latin && (is_ascii_letter(pieces[end].out[0]) || pieces[end].latin);
    }
    if (latin || all_look_latin)
      for (std::size_t i = k; i < end; ++i)
        if (pieces[i].latin) pieces[i].out.assign(1, pieces[i].latin);
    k = end;
  }
}

// A run of blanks reads as one, and none between two Chinese characters.
void collapse_blanks(std::vector<Piece>& pieces) {
  const std::vector<std::size_t> v = visible(pieces);
  for (std::size_t k = 0; k < v.size(); ++k) {
    if (!pieces[v[k]].space) continue;
    if (k > 0 && pieces[v[k - 1]].space) {
      pieces[v[k]].out.clear();
      continue;
    }
    std::size_t next = k + 1;
    while (next < v.size() && pieces[v[next]].space) ++next;
    if (k > 0 && next < v.size() && is_han(single(pieces[v[k - 1]])) && is_han(single(pieces[v[next]])))
      pieces[v[k]].out.clear();
  }
}

// Single letters joined by dots, dashes or blanks: "b.e.s.t", "b e s t".
void join_spelled_letters(std::vector<Piece>& pieces) {
  const std::vector<std::size_t> v = visible(pieces);
  const auto at = [&](std::size_t k) { return single(pieces[v[k]]); };
  // A letter standing alone (a digit may follow it: "T.O.P1").
  const auto lone_letter = [&](std::size_t k) {
    return is_ascii_letter(at(k)) && (k == 0 || !is_ascii_alnum(at(k - 1))) &&
           (k + 1 == v.size() || !is_ascii_letter(at(k + 1)));
  };
  for (std::size_t k = 0; k < v.size(); ++k) {
    if (!lone_letter(k) || k + 2 >= v.size() || !joins_letters(at(k + 1))) continue;
    // A small letter before a capital one is a word of its own: "a R e v i e w".
    if (at(k) >= 'a' && at(k) <= 'z' && at(k + 2) >= 'A' && at(k + 2) <= 'Z') continue;
    const char32_t joiner = at(k + 1);  // one kind throughout: "a T.h.e" is "a" and "The"
    std::size_t last = k;
    while (last + 2 < v.size() && at(last + 1) == joiner && lone_letter(last + 2)) last += 2;
    if ((last - k) / 2 + 1 < 3) continue;
    for (std::size_t j = k + 1; j < last; j += 2) pieces[v[j]].out.clear();
    k = last;
  }
}

// Digits and signs standing for letters inside a word of at least two letters.
void read_digits_as_letters(std::vector<Piece>& pieces) {
  const std::vector<std::size_t> v = visible(pieces);
  const auto at = [&](std::size_t k) { return single(pieces[v[k]]); };
  const auto word_char = [&](std::size_t j) {
    const char32_t c = at(j);
    return is_ascii_alnum(c) || letter_for(c) != 0;
  };
  for (std::size_t k = 0; k < v.size();) {
    if (!word_char(k)) {
      ++k;
      continue;
    }
    std::size_t end = k;
    int letters = 0;
    while (end < v.size() && word_char(end)) letters += is_ascii_letter(at(end++));
    if (letters >= 2) {
      for (std::size_t j = k + 1; j + 1 < end; ++j)
        if (const char32_t l = letter_for(at(j))) pieces[v[j]].out = std::u32string(1, l);
      // A currency sign or "@" ending a word of letters is a letter too ("Guarant££",
      // "bacteri@"): a price puts its sign before the figure, an address its name after the @.
      if (end - k > 2 && (is_currency(at(end - 1)) || at(end - 1) == '@') && is_ascii_letter(at(k)))
        pieces[v[end - 1]].out = std::u32string(1, letter_for(at(end - 1)));
    }
    k = end;
  }
}

// A capital I between two small letters is an l in disguise ("reIieve", "heIps"): no word is
// written so.
void read_capital_i_as_l(std::vector<Piece>& pieces) {
  const std::vector<std::size_t> v = visible(pieces);
  const auto small = [&](std::size_t k) {
    const char32_t c = single(pieces[v[k]]);
    return c >= 'a' && c <= 'z';
  };
  for (std::size_t k = 1; k + 1 < v.size(); ++k)
    if (single(pieces[v[k]]) == 'I' && small(k - 1) && small(k + 1)) pieces[v[k]].out = U"l";
}

// A pictograph or symbol typed between two letters of a word ("cu🔥re", "gu★arantee"), or
// between two ideographs ("美💗白"), reads as nothing; between words it stays, so the sentence
// around it keeps its meaning.
void drop_symbols_inside_words(std::vector<Piece>& pieces) {
  const std::vector<std::size_t> v = visible(pieces);
  const auto symbol = [&](std::size_t k) {
    const char32_t c = single(pieces[v[k]]);
    const auto cp = static_cast<UChar32>(c);
    return c >= 0x80 && !letter_for(c) &&
           (u_hasBinaryProperty(cp, UCHAR_EXTENDED_PICTOGRAPHIC) || u_charType(cp) == U_OTHER_SYMBOL);
  };
  // Two neighbours of one kind: Latin letters, or ideographs.
  const auto kin = [&](std::size_t a, std::size_t b) {
    const char32_t x = single(pieces[v[a]]), y = single(pieces[v[b]]);
    return (is_ascii_letter(x) && is_ascii_letter(y)) || (is_han(x) && is_han(y));
  };
  for (std::size_t k = 1; k + 1 < v.size(); ++k) {
    if (!symbol(k)) continue;
    std::size_t next = k;
    while (next + 1 < v.size() && symbol(next)) ++next;
    if (!kin(k - 1, next)) continue;
    for (std::size_t j = k; j < next; ++j) pieces[v[j]].out.clear();
    k = next;
  }
}

UndisguisedText joined(const std::vector<Piece>& pieces) {
  UndisguisedText out;
  for (const Piece& p : pieces)
    for (const char32_t c : p.out) {
      const std::string bytes = utf8::encode(c);
      out.text += bytes;
      out.from.insert(out.from.end(), bytes.size(), p.begin);
      out.to.insert(out.to.end(), bytes.size(), p.end);
    }
  return out;
}

}  // namespace

// Each step reads the pieces as the one before left them.
UndisguisedText undisguise(std::string_view typed) {
  std::vector<Piece> pieces = read_pieces(typed);
  read_look_alikes_as_latin(pieces);
  collapse_blanks(pieces);
  drop_symbols_inside_words(pieces);
  join_spelled_letters(pieces);
  read_digits_as_letters(pieces);
  read_capital_i_as_l(pieces);
  return joined(pieces);
}

}  // namespace pictora
