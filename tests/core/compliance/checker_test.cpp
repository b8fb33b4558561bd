/*
 * Pins down how the compliance checker screens text: which matches it reports, the context it
 * shows around them, which rules apply and which rule files it refuses. Each test writes its rules
 * as JSON into a temporary folder and builds the checker from that file, so parsing is exercised
 * together with matching. A check then takes a text, a scope and optionally a platform, and the
 * findings are compared field by field. Their order matters throughout, because the tests pick
 * findings by index.
 */
#include "core/compliance/checker.h"

#include <gtest/gtest.h>

#include "core/utils/files.h"
#include "core/utils/utf8.h"
#include "support/temp_dir.h"

namespace pictora {
namespace {

// A checker over the given rules, written to a file the way the shipped one is.
class Rules {
 public:
  // The file has to be written before the checker is built, as the constructor reads it. That is
  // why the checker sits behind a pointer filled in the body and not in the initialiser list.
  explicit Rules(const Json& rules, const Json& meta = Json::object()) {
    write_json(dir_ / "rules.json", Json{{"_meta", meta}, {"rules", rules}});
    checker = std::make_unique<ComplianceChecker>(dir_ / "rules.json");
  }
  std::unique_ptr<ComplianceChecker> checker;

 private:
  test::TempDir dir_;
};

// `list` is the key the strings go under: a regex rule reads "patterns", while the other modes
// read "terms".
Json rule(const std::string& id, const std::string& match, const Json& terms, const char* list = "terms") {
  return Json{{"id", id}, {"match", match}, {list, terms}};
}

TEST(CheckText, WorkedExamples) {
  struct Case {
    const char* mode;
    std::string term;
    std::string text;
    std::optional<std::string> matched;  // nullopt: no finding
    std::optional<std::string> context;
  };
  // As many blanks as the context reaches back. In the third case the window before "FDA"
  // therefore holds blanks only; they are trimmed, and the dots still mark the cut, giving
  // "...FDA".
  const std::string blanks(25, ' ');
  const Case cases[] = {
      {"substring", "FDA", "FDA listed, FDA approved, fda", "FDA", "FDA listed, FDA approved, fd..."},
      {"substring", "FDA", "fda approved", std::nullopt, std::nullopt},
      {"substring", "FDA", "Helps with back pain." + blanks + "FDA", "FDA", "...FDA"},
      {"word", "non toxic",
       "Ultra soft blanket for kids. This product is totally NON  TOXIC and washable at 40 degrees.", "NON  TOXIC",
       "...This product is totally NON  TOXIC and washable at 40 degre..."},
      {"word", "non toxic", "nontoxic", std::nullopt, std::nullopt},
      {"word", "non toxic", "non-toxic", std::nullopt, std::nullopt},
      {"word", "cure", "Secure lock", std::nullopt, std::nullopt},
      {"word", "cure", "Cures pain", std::nullopt, std::nullopt},
      {"word", "cure", "cure-all", "cure", "cure-all"},
      {"word", "anti-fog", "anti-fogging", std::nullopt, std::nullopt},
      {"word", "治愈", "可以治愈疾病", std::nullopt, std::nullopt},
      {"word", "治愈", "治愈 疾病", "治愈", "治愈 疾病"},
      {"word", "100% safe", "Is 100% SAFE!", "100% SAFE", "Is 100% SAFE!"},
      {"regex", "best[- ]?sellers?", "Our Best-Seller pick", "Best-Seller", "Our Best-Seller pick"},
      {"none", "anything", "anything at all", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const bool regex = std::string(c.mode) == "regex";
    Rules rules(Json::array({rule("r", c.mode, Json::array({c.term}), regex ? "patterns" : "terms")}));
    const std::vector<Finding> found = rules.checker->check_text(c.text, "title");
    SCOPED_TRACE(std::string(c.mode) + " '" + c.term + "' in '" + c.text + "'");
    if (!c.matched) {
      EXPECT_TRUE(found.empty());
      continue;
    }
    // Stops the whole test, later cases included, because the next lines index the first finding.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].matched, *c.matched);
    EXPECT_EQ(found[0].context, *c.context);
  }
}

TEST(CheckText, FindingCarriesTheRuleTheScopeAndThePlatform) {
  // The second rule has only an id and terms, so it shows the defaults: the name falls back to the
  // id, the severity to "warn", and reason and fix to empty strings.
  Rules rules(Json::array({Json{{"id", "fda"},
                                {"name", "FDA claims"},
                                {"severity", "block"},
                                {"terms", {"FDA"}},
                                {"reason", "why"},
                                {"fix", "how"}},
                           Json{{"id", "bare"}, {"terms", {"FDA"}}}}));
  const std::vector<Finding> found = rules.checker->check_text("FDA", "title", "temu");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], (Finding{"fda", "FDA claims", "block", "title", "FDA", "FDA", "why", "how", "temu"}));
  EXPECT_EQ(found[1], (Finding{"bare", "bare", "warn", "title", "FDA", "FDA", "", "", "temu"}));
  EXPECT_EQ(found[0].to_dict().begin().key(), "rule_id");
  // Without a platform argument the finding carries "*".
  EXPECT_EQ(rules.checker->check_text("FDA", "title")[0].platform, "*");
}

// Findings follow the order of the rules and of the terms within a rule, not the position in the
// text: "cold" is reported before "hot" though "hot" comes first. The three occurrences of "hot"
// give one finding for each rule that lists it.
TEST(CheckText, OnePatternGivesAtMostOneFindingPerCallInRuleAndPatternOrder) {
  Rules rules(Json::array({rule("first", "word", {"cold", "hot"}), rule("second", "substring", {"hot"})}));
  const std::vector<Finding> found = rules.checker->check_text("hot hot cold hot", "title");
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].rule_id + found[0].matched, "firstcold");
  EXPECT_EQ(found[1].rule_id + found[1].matched, "firsthot");
  EXPECT_EQ(found[2].rule_id + found[2].matched, "secondhot");
  EXPECT_EQ(found[1].context, "hot hot cold hot");  // the leftmost occurrence
}

// A missing "scope" or "platforms" means no restriction, but an empty list means the rule never
// applies. A rule bound to a platform stays silent for "*", so amazon_only shows up only when
// amazon_us is asked for.
TEST(CheckText, ScopeAndPlatformDecideWhichRulesApply) {
  Rules rules(Json::array({
      Json{{"id", "everywhere"}, {"terms", {"x"}}, {"scope", {"all"}}},
      Json{{"id", "amazon_only"}, {"terms", {"x"}}, {"platforms", {"amazon_us"}}},
      Json{{"id", "no_scope"}, {"terms", {"x"}}, {"scope", Json::array()}},
      Json{{"id", "no_platform"}, {"terms", {"x"}}, {"platforms", Json::array()}},
      Json{{"id", "title_only"}, {"terms", {"x"}}, {"scope", {"title"}}},
  }));
  const auto ids = [&](std::string_view scope, std::string_view platform) {
    std::string out;
    for (const Finding& f : rules.checker->check_text("x", scope, platform)) out += f.rule_id + " ";
    return out;
  };
  EXPECT_EQ(ids("some_new_scope", "*"), "everywhere ");
  EXPECT_EQ(ids("title", "*"), "everywhere title_only ");
  EXPECT_EQ(ids("title", "amazon_us"), "everywhere amazon_only title_only ");
}

TEST(CheckText, UnlistedModesAndMismatchedListsBehaveAsSpecified) {
  Rules rules(Json::array({
      rule("capital_word", "Word", {"Cure"}),       // unlisted: substring, case-sensitive
      rule("regex_terms_only", "regex", {"cure"}),  // regex reads only "patterns"
      rule("word_patterns_only", "word", {"cure"}, "patterns"),
      Json{{"id", "odd_severity"}, {"severity", "Block"}, {"terms", {"Secure"}}},
  }));
  // "Secure" contains "cure" but not "Cure", so the unlisted mode finds nothing here. The regex
  // rule is silent as well, although its term does occur, since that term is under the wrong key.
  const std::vector<Finding> found = rules.checker->check_text("Secure", "title");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].rule_id, "odd_severity");
  // An unknown severity is passed on as written, neither corrected to "block" nor replaced by the
  // default.
  EXPECT_EQ(found[0].severity, "Block");
  // Letters on both sides of the term show that the unlisted mode matches inside a word.
  EXPECT_EQ(rules.checker->check_text("xCurex", "title")[0].rule_id, "capital_word");
}

// Patterns go by id while names stay with each entry: "alpha" is lost, and "beta" is reported
// twice, once under each name.
TEST(CheckText, LaterRuleWithTheSameIdLendsItsPatternsToBoth) {
  Rules rules(Json::array({Json{{"id", "dup"}, {"name", "first"}, {"terms", {"alpha"}}},
                           Json{{"id", "dup"}, {"name", "second"}, {"terms", {"beta"}}}}));
  EXPECT_TRUE(rules.checker->check_text("alpha", "title").empty());
  const std::vector<Finding> found = rules.checker->check_text("beta", "title");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].rule_name, "first");
  EXPECT_EQ(found[1].rule_name, "second");
}

TEST(CheckText, EdgeCasesOfMatchingAndContext) {
  Rules rules(Json::array({rule("empty", "substring", {""}), rule("spaced", "word", {"kills germs"})}));
  // Empty or absent text gives no finding even for the empty term, which does match at the start
  // of a text of blanks.
  EXPECT_TRUE(rules.checker->check_text("", "title").empty());
  EXPECT_TRUE(rules.checker->check_text(std::nullopt, "title").empty());
  const auto blanks = rules.checker->check_text("   ", "title");
  ASSERT_EQ(blanks.size(), 1u);
  EXPECT_EQ(blanks[0].matched, "");
  EXPECT_EQ(blanks[0].context, "");

  const auto across = rules.checker->check_text("it kills\ngerms fast", "title");
  // The first of the two findings is the empty term's, so the one of interest is at index 1. A
  // blank in a word term also matches a line break, which the context keeps.
  ASSERT_EQ(across.size(), 2u);
  EXPECT_EQ(across[1].matched, "kills\ngerms");
  EXPECT_EQ(across[1].context, "it kills\ngerms fast");

  // Start at code point 25: no leading dots; 26: dots. At most 25 characters after: no trailing dots.
  Rules x(Json::array({rule("x", "substring", {"X"})}));
  // 25 code points but 35 bytes, as each of the five Chinese characters takes three. A window
  // counted in bytes would cut into this padding and add leading dots.
  const std::string pad25 = std::string(20, 'a') + "蓝蓝蓝蓝蓝";
  EXPECT_EQ(x.checker->check_text(pad25 + "X" + std::string(25, 'b'), "t")[0].context,
            pad25 + "X" + std::string(25, 'b'));
  // One more character on each side: the "c" and the 26th "b" fall outside the window and are
  // replaced by dots.
  EXPECT_EQ(x.checker->check_text("c" + pad25 + "X" + std::string(26, 'b'), "t")[0].context,
            "..." + pad25 + "X" + std::string(25, 'b') + "...");
}

// The byte 0xFF cannot occur in UTF-8. The text is refused as a whole, even though the term
// matches before that byte.
TEST(CheckText, RefusesTextThatIsNotUtf8) {
  Rules rules(Json::array({rule("r", "substring", {"a"})}));
  EXPECT_THROW(rules.checker->check_text("a\xff", "title"), utf8::Utf8Error);
}

// The nested repeats can split forty letters in 2^39 ways, and the final "b" makes every one fail.
// The screen must give up with an error that names the rule, so its author can find the pattern.
TEST(CheckText, CatastrophicPatternFailsItsScreenInsteadOfHanging) {
  Rules rules(Json::array({rule("slow", "regex", {"^(a+)+$"}, "patterns")}));
  try {
    rules.checker->check_text(std::string(40, 'a') + "b", "title");
    FAIL() << "no error";
  } catch (const ComplianceError& e) {
    EXPECT_NE(std::string(e.what()).find("slow"), std::string::npos) << e.what();
  }
}

TEST(ComplianceChecker, ConstructionFailsOnUnusableRuleFiles) {
  test::TempDir dir;
  // Reuses one file name, overwriting it each time, and counts an exception of any standard type
  // as a refusal. Only the missing file below is held to a particular type.
  const auto fails = [&](const std::string& content) {
    write_file(dir / "r.json", content);
    try {
      ComplianceChecker c(dir / "r.json");
    } catch (const std::exception&) {
      return true;
    }
    return false;
  };
  EXPECT_THROW(ComplianceChecker(dir / "missing.json"), FileError);
  EXPECT_TRUE(fails("\xEF\xBB\xBF{\"rules\": []}"));
  EXPECT_TRUE(fails("{\"rules\": [}"));
  EXPECT_TRUE(fails("{\"rules\": [\"\xff\"]}"));
  EXPECT_TRUE(fails("[]"));
  EXPECT_TRUE(fails(R"({"rules": [{"terms": ["x"]}]})"));
  EXPECT_TRUE(fails(R"({"rules": [{"id": "r", "match": "regex", "patterns": ["("]}]})"));
  EXPECT_TRUE(fails(R"({"rules": [{"id": "r", "terms": [1]}]})"));
  EXPECT_TRUE(fails(R"({"lexicons": [], "rules": []})"));
  EXPECT_TRUE(fails(R"({"rules": [{"id": "r", "match": "regex", "patterns": ["{{nowhere}}"]}]})"));
  EXPECT_TRUE(fails(R"({"lexicons": {"a": ["("]}, "rules": [{"id": "r", "match": "regex", "patterns": ["{{a}}"]}]})"));
  // Unknown keys and a missing "rules" list are accepted; such a file simply has no rules.
  EXPECT_FALSE(fails(R"({"other": 1})"));
  ComplianceChecker empty = [&] {
    write_file(dir / "e.json", "{}");
    return ComplianceChecker(dir / "e.json");
  }();
  EXPECT_TRUE(empty.rules().empty());
  EXPECT_EQ(empty.meta(), Json::object());
}

// Rule files may name word classes once ("lexicons") and use them in patterns as "{{name}}",
// and may clear a match by what else its sentence says ("unless") or the whole text says
// ("unless_text").
TEST(CheckText, LexiconsAndSentenceContextWidenAndNarrowARegexRule) {
  test::TempDir dir;
  // Lexicon entries act as one grouped alternative: in "It cures gout" the pattern has to take a
  // verb and then a condition. The leading \b keeps "Secures gout" out.
  write_json(dir / "rules.json",
             Json{{"lexicons", {{"verb", {"cur(?:e|es)", "heals?"}}, {"condition", {"gout", "{{verb}}-all"}}}},
                  {"rules",
                   {{{"id", "claim"},
                     {"match", "regex"},
                     {"patterns", {"\\b{{verb}}\\s+{{condition}}\\b"}},
                     {"unless", {"not\\s+intended"}},
                     {"unless_text", {"reg\\.\\s*no\\.\\s*\\d+"}}}}}});
  const ComplianceChecker checker(dir / "rules.json");
  // A null second value means that no finding is expected.
  const std::pair<const char*, const char*> cases[] = {
      {"It cures gout", "cures gout"},
      {"Heals cure-all pains", "Heals cure-all"},  // a lexicon may use an earlier one
      {"Not intended to say it cures gout", nullptr},
      {"Heals gout. Not intended to diagnose.", "Heals gout"},    // another sentence
      {"Not intended: cures gout! It heals gout", "heals gout"},  // the next match counts
      {"Secures gout", nullptr},
      // A registration anywhere in the text clears every match in it.
      {"Heals gout. Reg. No. 1234, see the label.", nullptr},
      {"Heals gout. Registered.", "Heals gout"},
  };
  for (const auto& [text, matched] : cases) {
    const std::vector<Finding> found = checker.check_text(text, "input");
    if (!matched) {
      EXPECT_TRUE(found.empty()) << text;
      continue;
    }
    ASSERT_EQ(found.size(), 1u) << text;
    EXPECT_EQ(found[0].matched, matched) << text;
  }
}

// The file is read at every construction: an edit counts at the next one.
TEST(ComplianceChecker, AnEditedRuleFileCountsAtTheNextConstruction) {
  test::TempDir dir;
  // Writes to the same path on each call. The text checked below holds both words, so the matched
  // one tells which content the checker has read.
  const auto checker_with = [&](const char* term) {
    write_json(dir / "rules.json", Json{{"rules", {rule("r", "word", {term})}}});
    return ComplianceChecker(dir / "rules.json");
  };
  EXPECT_EQ(checker_with("alpha").check_text("alpha beta", "input").at(0).matched, "alpha");
  EXPECT_EQ(checker_with("beta").check_text("alpha beta", "input").at(0).matched, "beta");
  EXPECT_EQ(checker_with("beta").check_text("alpha beta", "input").at(0).matched, "beta");
}

}  // namespace
}  // namespace pictora
