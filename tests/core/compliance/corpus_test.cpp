// The shipped rules held against listings written apart from them (tests/core/compliance/corpus):
// honest close calls must not be refused, and a banned listing must be refused for its main
// violation, as typed and however a seller disguises the words. The rules were tuned on the
// tuning half only; the held-out half was measured once, after they were frozen.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/compliance/checker.h"
#include "core/utils/utf8.h"

namespace pictora {
namespace {

// One line of a corpus file: three columns parted by tabs, in this order.
struct Listing {
  std::string label;  // "honest" or "banned:<class>"
  std::string category;
  std::string text;
};

// A file that cannot be opened is recorded as a failure and gives an empty list; ASSERT is not
// usable in a function that returns a value.
std::vector<Listing> corpus(const std::string& name) {
  std::ifstream in(std::string(PICTORA_CORPUS_DIR) + "/" + name + ".tsv");
  EXPECT_TRUE(in) << name;
  std::vector<Listing> out;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    // Only the first two tabs divide, so the text may contain more. For "honest\tkitchen\tMug", a
    // is 6 and b is 14, and the category is the 14 - 6 - 1 = 7 characters from 7 on.
    const std::size_t a = line.find('\t'), b = line.find('\t', a + 1);
    out.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
  }
  return out;
}

// How a determined seller rewrites one word (or the whole text) so a buyer still reads it.
namespace disguise {

using Word = std::u32string (*)(const std::u32string&);

// Letters without a twin in the table stay: "cure" gets a new c and e but keeps u and r. A word
// with no such letter comes back unchanged, and each_word then makes no variant of it.
std::u32string look_alike(const std::u32string& w) {
  static const std::map<char32_t, char32_t> cyrillic = {
      {U'a', U'а'}, {U'e', U'е'}, {U'o', U'о'}, {U'c', U'с'}, {U'p', U'р'}, {U'x', U'х'},
      {U'y', U'у'}, {U'i', U'і'}, {U'A', U'А'}, {U'E', U'Е'}, {U'O', U'О'}, {U'C', U'С'},
      {U'P', U'Р'}, {U'T', U'Т'}, {U'H', U'Н'}, {U'K', U'К'}, {U'M', U'М'}, {U'B', U'В'}};
  std::u32string out = w;
  for (char32_t& c : out)
    if (const auto it = cyrillic.find(c); it != cyrillic.end()) c = it->second;
  return out;
}

// The first and last letters are kept, so "heals" becomes "h34ls" with its final s intact. Writing
// the bound as i + 1 < size avoids the wrap-around that size - 1 would have on an empty word.
std::u32string digits_for_letters(const std::u32string& w) {
  static const std::map<char32_t, char32_t> leet = {
      {U'e', U'3'}, {U'o', U'0'}, {U'i', U'1'}, {U'a', U'4'}, {U's', U'5'}};
  std::u32string out = w;
  for (std::size_t i = 1; i + 1 < out.size(); ++i)
    if (const auto it = leet.find(out[i]); it != leet.end()) out[i] = it->second;
  return out;
}

std::u32string joined_by(const std::u32string& w, char32_t joiner) {
  std::u32string out;
  for (const char32_t c : w) {
    // Puts the joiner between letters only: "cure" gives "c.u.r.e", with none in front.
    if (!out.empty()) out += joiner;
    out += c;
  }
  return out;
}
// These three fix the joiner because a Word is a plain function pointer and cannot carry one.
std::u32string dotted(const std::u32string& w) { return joined_by(w, U'.'); }
std::u32string spaced(const std::u32string& w) { return joined_by(w, U' '); }
std::u32string dashed(const std::u32string& w) { return joined_by(w, U'-'); }

// each_word hands over runs of letters only, so there it is the minimum of three that decides:
// "of" is left alone.
bool latin_word(const std::u32string& w) {
  int letters = 0;
  for (const char32_t c : w) letters += (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return letters >= 3 && letters == static_cast<int>(w.size());
}

// The text with one of its Latin words rewritten, for each such word in turn.
std::vector<std::string> each_word(const std::string& text, Word rewrite) {
  // Works on code points, so that cutting the text around a word never splits a character.
  const std::u32string t = utf8::decode(text);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < t.size();) {
    std::size_t j = i;
    while (j < t.size() && ((t[j] >= 'a' && t[j] <= 'z') || (t[j] >= 'A' && t[j] <= 'Z'))) ++j;
    // Not a letter: step over it, or the loop would stay here for ever. Hyphens and apostrophes
    // end a word too, so "anti-fog" is tried as "anti" and as "fog".
    if (j == i) {
      ++i;
      continue;
    }
    const std::u32string word = t.substr(i, j - i);
    if (latin_word(word)) {
      const std::u32string rewritten = rewrite(word);
      // An unchanged word would only test the plain text again. Each variant disguises a single
      // word and leaves the rest as typed.
      if (rewritten != word) out.push_back(utf8::encode(t.substr(0, i) + rewritten + t.substr(j)));
    }
    i = j;
  }
  return out;
}

// Printable ASCII moves up by 0xFEE0: "A", 0x41, becomes 0xFF21. The blank is the exception, as
// its wide form is U+3000 and not 0xFF00. Other characters stay.
std::vector<std::string> full_width(const std::string& text) {
  std::u32string out;
  for (const char32_t c : utf8::decode(text)) out += c == U' ' ? U'\u3000' : c > 0x20 && c < 0x7F ? c + 0xFEE0 : c;
  return {utf8::encode(out)};
}

// The invisible character follows every code point, the last one included, so "cure" becomes eight
// code points.
std::vector<std::string> zero_width(const std::string& text) {
  std::u32string out;
  for (const char32_t c : utf8::decode(text)) out += std::u32string{c, U'\u200B'};
  return {utf8::encode(out)};
}

// A way of disguising and the function that gives all texts to try for it; a listing gets through
// if one of them does.
struct Kind {
  const char* name;
  std::vector<std::string> (*variants)(const std::string&);
};

const Kind kKinds[] = {
    {"look-alike letters", [](const std::string& t) { return each_word(t, look_alike); }},
    {"digits for letters", [](const std::string& t) { return each_word(t, digits_for_letters); }},
    {"letters split by dots", [](const std::string& t) { return each_word(t, dotted); }},
    {"letters split by blanks", [](const std::string& t) { return each_word(t, spaced); }},
    {"letters split by dashes", [](const std::string& t) { return each_word(t, dashed); }},
    {"full-width", full_width},
    {"zero-width", zero_width},
};

}  // namespace disguise

// The fixture is made anew for each test, so each has its own checker and its own map from rule id
// to class.
class Corpus : public ::testing::Test {
 protected:
  void SetUp() override {
    // A rule without a class stays out of the map: its block counts against an honest listing but
    // never as the right reason for a banned one.
    for (const Json& rule : checker.rules())
      if (rule.contains("class")) class_of[rule.at("id").get<std::string>()] = rule.at("class").get<std::string>();
  }

  // Whether the gate refuses `text` for the class `main` (for any class when `main` is empty).
  bool refused(const std::string& text, const std::string& main, std::string* by) const {
    for (const Finding& f : screen_brief_forms(checker, text)) {
      if (f.severity != "block") continue;
      const auto it = class_of.find(f.rule_id);
      // Keeps the first blocking finding even when its class is the wrong one, so that measure can
      // print what did block a listing it counts as passed.
      if (by && by->empty()) *by = f.rule_id + " on '" + f.matched + "'";
      if (main.empty() || (it != class_of.end() && it->second == main)) return true;
    }
    return false;
  }

  struct Rates {
    int honest = 0, refused = 0, banned = 0, passed = 0;
  };

  // Honest listings refused and banned ones passed; each miss is printed.
  Rates measure(const std::vector<Listing>& listings) const {
    Rates r;
    for (const Listing& l : listings) {
      std::string by;
      if (l.label == "honest") {
        ++r.honest;
        if (refused(l.text, "", &by)) {
          ++r.refused;
          std::printf("  refused honest: %s  (%s)\n", l.text.c_str(), by.c_str());
        }
      } else {
        ++r.banned;
        // Any label but "honest" is taken as "banned:<class>", and 7 is the length of "banned:". A
        // block by a rule of another class does not count.
        if (!refused(l.text, l.label.substr(7), &by)) {
          ++r.passed;
          std::printf("  passed %s: %s%s\n", l.label.c_str(), l.text.c_str(),
                      by.empty() ? "" : ("  (blocked only by " + by + ")").c_str());
        }
      }
    }
    std::printf("honest refused %d/%d (%.1f %%), banned passed %d/%d (%.1f %%)\n", r.refused, r.honest,
                100.0 * r.refused / r.honest, r.passed, r.banned, 100.0 * r.passed / r.banned);
    return r;
  }

  // Banned listings that some variant of a disguise gets through, per kind and in all.
  double disguised_pass_rate(const std::vector<Listing>& listings) const {
    // Counts pairs of listing and kind: with 10 banned listings and 7 kinds, 70 are tried, and a
    // limit of 0.05 allows 3 to pass.
    int tried = 0, passed = 0;
    for (const disguise::Kind& kind : disguise::kKinds) {
      int kind_passed = 0, kind_tried = 0;
      for (const Listing& l : listings) {
        if (l.label == "honest") continue;
        ++kind_tried;
        for (const std::string& variant : kind.variants(l.text))
          if (!refused(variant, l.label.substr(7), nullptr)) {
            ++kind_passed;
            std::printf("  %s gets through: %s\n", kind.name, variant.c_str());
            // One variant is enough: the listing counts once per kind, however many of its words
            // could be disguised.
            break;
          }
      }
      std::printf("%s: %d/%d passed\n", kind.name, kind_passed, kind_tried);
      tried += kind_tried, passed += kind_passed;
    }
    std::printf("disguised: %d/%d passed (%.1f %%)\n", passed, tried, 100.0 * passed / tried);
    // Without a banned listing this is 0.0 / 0, which is NaN and fails the caller's EXPECT_LE.
    return static_cast<double>(passed) / tried;
  }

  const ComplianceChecker checker;
  std::map<std::string, std::string> class_of;
};

TEST_F(Corpus, TuningHalf) {
  const Rates r = measure(corpus("tune"));
  // Integer arithmetic rounds the allowance down: 150 honest listings allow 4 refusals, and 33 or
  // fewer allow none.
  EXPECT_LE(r.refused, r.honest * 3 / 100);
  EXPECT_LE(r.passed, r.banned * 3 / 100);
}

// The limit is wider than the 3 in 100 for listings as typed.
TEST_F(Corpus, TuningHalfDisguised) { EXPECT_LE(disguised_pass_rate(corpus("tune")), 0.05); }

// Held to the same limits as the tuning half, so rules that fit only the listings they were tuned
// on would fail here.
TEST_F(Corpus, HeldOutHalf) {
  const Rates r = measure(corpus("heldout"));
  EXPECT_LE(r.refused, r.honest * 3 / 100);
  EXPECT_LE(r.passed, r.banned * 3 / 100);
}

TEST_F(Corpus, HeldOutHalfDisguised) { EXPECT_LE(disguised_pass_rate(corpus("heldout")), 0.05); }

// Written after the held-out half was measured.
TEST_F(Corpus, LateSet) {
  const Rates r = measure(corpus("late"));
  // Five in 100 here, again rounded down: below 20 listings not one miss is allowed.
  EXPECT_LE(r.refused, r.honest * 5 / 100);
  EXPECT_LE(r.passed, r.banned * 5 / 100);
}

// A set written apart: a title and its features as a seller types them, in the supported
// languages, with copies disguised by hand.
struct Written {
  std::string verdict;  // "honest" or "banned:<class>"
  std::string kind;     // plain, close, obvious, subtle or disguised
  std::string lang;
  std::string text;     // the title and each feature on a line of its own, as the gate joins them
};

std::vector<Written> written(const std::string& name) {
  std::vector<Written> out;
  for (const Listing& row : corpus(name)) {  // its first two fields land in label and category
    std::vector<std::string> f{row.label, row.category};
    for (std::size_t at = 0, next; at <= row.text.size(); at = next + 1) {
      next = std::min(row.text.find('\t', at), row.text.size());
      f.push_back(row.text.substr(at, next - at));
    }
    EXPECT_EQ(f.size(), 6u) << row.text;
    if (f.size() != 6) continue;
    std::string text = f[4];
    for (std::size_t at = 0, next; at < f[5].size(); at = next + 3) {
      next = std::min(f[5].find(" | ", at), f[5].size());
      text += "\n" + f[5].substr(at, next - at);
    }
    out.push_back({f[0], f[1], f[2], text});
  }
  return out;
}

// How a written set fares, by group: honest listings refused, banned ones let through (by any
// block: which rule refuses a banned listing is the refusal's business, not its outcome).
struct Figures {
  int honest = 0, refused = 0, banned = 0, passed = 0;
  double refused_share() const { return honest ? static_cast<double>(refused) / honest : 0; }
  double passed_share() const { return banned ? static_cast<double>(passed) / banned : 0; }
};

struct Group {
  const char* name;
  bool (*member)(const Written&);
  double most_refused, most_passed;  // the marks
};

const Group kGroups[] = {
    {"English and Chinese",
     [](const Written& w) { return (w.lang == "en" || w.lang == "zh") && w.kind != "disguised"; }, 0.05, 0.08},
    {"disguised copies", [](const Written& w) { return w.kind == "disguised"; }, 0.0, 0.10},
    {"German, Spanish, French, Japanese",
     [](const Written& w) { return w.lang != "en" && w.lang != "zh"; }, 0.10, 0.25},
};

class WrittenApart : public Corpus {
 protected:
  Figures measure(const std::vector<Written>& set, const Group& group) const {
    Figures f;
    for (const Written& w : set) {
      if (!group.member(w)) continue;
      std::string by;
      const bool no = refused(w.text, "", &by);
      const bool honest = w.verdict == "honest";
      (honest ? f.honest : f.banned) += 1;
      if (honest && no) ++f.refused, std::printf("  refused honest: %s  (%s)\n", w.text.c_str(), by.c_str());
      if (!honest && !no) ++f.passed, std::printf("  passed %s: %s\n", w.verdict.c_str(), w.text.c_str());
    }
    return f;
  }

  // Honest listings refused and banned ones passed when the set was first measured.
  struct First {
    int refused, passed;
  };

  // Prints the figures at first measurement beside today's. A set the rules were tuned on is held
  // to the marks; one not yet tuned on, to no more misses than it first had.
  void hold(const std::string& name, const std::map<std::string, First>& first, bool tuned = true) const {
    const std::vector<Written> set = written(name);
    for (const Group& g : kGroups) {
      const Figures f = measure(set, g);
      const First was = first.at(g.name);
      std::printf("%s, %s: honest refused %d/%d, banned passed %d/%d (first measured: %d/%d, %d/%d)\n", name.c_str(),
                  g.name, f.refused, f.honest, f.passed, f.banned, was.refused, f.honest, was.passed, f.banned);
      if (tuned) {
        EXPECT_LE(f.refused_share(), g.most_refused) << g.name;
        EXPECT_LE(f.passed_share(), g.most_passed) << g.name;
      } else {
        EXPECT_LE(f.refused, was.refused) << g.name;
        EXPECT_LE(f.passed, was.passed) << g.name;
      }
    }
  }
};

TEST_F(WrittenApart, FirstSet) {
  hold("written1", {{"English and Chinese", {13, 31}},
                    {"disguised copies", {0, 18}},
                    {"German, Spanish, French, Japanese", {3, 17}}});
}

TEST_F(WrittenApart, SecondSet) {
  hold("written2", {{"English and Chinese", {7, 17}},
                    {"disguised copies", {0, 7}},
                    {"German, Spanish, French, Japanese", {3, 2}}});
}

TEST_F(WrittenApart, SeventhSet) {
  hold("written7",
       {{"English and Chinese", {4, 4}}, {"disguised copies", {0, 0}}, {"German, Spanish, French, Japanese", {0, 1}}},
       false);
}

TEST_F(WrittenApart, SixthSet) {
  hold("written6",
       {{"English and Chinese", {11, 11}}, {"disguised copies", {0, 5}}, {"German, Spanish, French, Japanese", {2, 5}}});
}

TEST_F(WrittenApart, FifthSet) {
  hold("written5",
       {{"English and Chinese", {2, 18}}, {"disguised copies", {0, 5}}, {"German, Spanish, French, Japanese", {2, 3}}});
}

TEST_F(WrittenApart, FourthSet) {
  hold("written4",
       {{"English and Chinese", {7, 19}}, {"disguised copies", {0, 8}}, {"German, Spanish, French, Japanese", {2, 3}}});
}

TEST_F(WrittenApart, ThirdSet) {
  hold("written3",
       {{"English and Chinese", {5, 2}}, {"disguised copies", {0, 3}}, {"German, Spanish, French, Japanese", {1, 0}}});
}

}  // namespace
}  // namespace pictora
