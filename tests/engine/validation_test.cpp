/*
 * Checks what the validators accept, what they refuse and the exact bilingual text a refusal
 * carries, for briefs, source pictures, output folders and captions. Most brief tests take a fresh
 * valid brief, spoil one or more members and read the outcome through verdict, which turns
 * exceptions into short strings to compare. The claim tests go further: the disguise functions
 * rewrite listings in ways a reader would hardly notice, and the screening has to see through
 * them. The file and folder tests build what they need in a temporary directory of their own, so
 * no test depends on what another one left behind.
 */
#include "engine/validation.h"

#include <gtest/gtest.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <memory>
#include <string>

#include "core/compliance/checker.h"
#include "core/utils/files.h"
#include "core/utils/unicode.h"
#include "engine/errors.h"
#include "image/encode.h"
#include "support/briefs.h"
#include "support/listings.h"
#include "support/png_bytes.h"
#include "support/refusing_folder.h"
#include "support/samples.h"
#include "support/temp_dir.h"

namespace pictora {
namespace {

// The text a seller would see for validating `brief`, "ok", or "blocked" for the compliance
// screen's refusal (whose text names the fields and words).
std::string verdict(const Json& brief) {
  // The call returns normally for an acceptable brief and throws for any other, so reaching the
  // next line is itself the pass.
  try {
    validate_brief_json(brief);
    return "ok";
  } catch (const BlockedBrief&) {
    // Handlers are tried in order, so this one stands before the general one; the fixed word
    // spares the tests a text that changes with each claim.
    return "blocked";
  } catch (const std::exception& e) {
    return public_error(e);
  }
}

// Maps the outcome for a picture file to one string. A text meant for users comes through
// public_error unchanged while other exceptions collapse to PUBLIC_ERROR_TEXT, so a test can tell
// a deliberate refusal from an error raised deeper down.
std::string verdict_source(const fs::path& path) {
  try {
    validate_source(path);
    return "ok";
  } catch (const std::exception& e) {
    return public_error(e);
  }
}

// The expected texts are spelled out here instead of being taken from the validator, so a change
// of wording, in either language, fails the tests.
const std::string kConfirm = "Confirm product facts and image rights / 请确认商品事实及图片使用权。";
const std::string kPlatforms = "Select supported platforms / 请选择平台。";
const std::string kStyle = "Select a scene style / 请选择场景风格。";
const std::string kTitle = "Product title required / 请输入商品标题。";
const std::string kBlocked = "blocked";
// Builds the one text shared by three faults of a text member: too long, a refused control
// character, or not a string at all. For example, invalid("sku", 80) begins "Invalid sku; limit 80
// characters".
std::string invalid(const std::string& key, int limit) {
  return "Invalid " + key + "; limit " + std::to_string(limit) + " characters / 内容过长或含无效字符。";
}

TEST(ValidateBrief, AcceptsAnOrdinaryBrief) {
  EXPECT_EQ(verdict(test::valid_brief()), "ok");
  Json minimal = test::valid_brief();
  // These four members may be absent. Absent is not the same as null: a later test gives
  // dimensions a null and expects a refusal.
  for (const char* key : {"sku", "features", "dimensions", "scene"}) minimal.erase(key);
  EXPECT_EQ(verdict(minimal), "ok");
}

TEST(ValidateBrief, ConfirmationsFollowTruthinessForEveryJsonType) {
  // Containers count by whether they hold anything, not by what they hold: [0] confirms although 0
  // alone does not, and an empty array or object does not.
  const std::pair<Json, bool> values[] = {
      {true, true},
      {1, true},
      {"yes", true},
      {Json::array({0}), true},
      {Json{{"a", 1}}, true},
      {0.5, true},
      {false, false},
      {nullptr, false},
      {0, false},
      {0.0, false},
      {"", false},
      {Json::array(), false},
      {Json::object(), false},
  };
  for (const auto& [value, accepted] : values) {
    Json brief = test::valid_brief();
    brief["rights_confirmed"] = value;
    EXPECT_EQ(verdict(brief), accepted ? "ok" : kConfirm) << value.dump();
  }
  // A missing key counts as not confirmed. It is facts_confirmed that goes here, while the loop
  // above varied rights_confirmed, so both confirmations are covered.
  Json missing = test::valid_brief();
  missing.erase("facts_confirmed");
  EXPECT_EQ(verdict(missing), kConfirm);
}

TEST(ValidateBrief, ReportsOnlyTheFirstFailingCheck) {
  // All five members are wrong at once, so the text that comes back shows which check runs first.
  const Json everything_wrong{{"facts_confirmed", false},
                              {"rights_confirmed", false},
                              {"platforms", Json::array()},
                              {"style", "nope"},
                              {"title", 5}};
  EXPECT_EQ(verdict(everything_wrong), kConfirm);
  EXPECT_EQ(verdict(Json::array({1, 2})), kConfirm);  // not even an object

  // With confirmations and platforms in order, the style is the next check to fail; the title, one
  // character over its limit of 80, goes unreported because text limits are checked after the
  // style.
  Json brief = test::valid_brief();
  brief["style"] = "nope";
  brief["title"] = std::string(81, 'x');
  EXPECT_EQ(verdict(brief), kStyle);
}

TEST(ValidateBrief, PlatformsAndStyleMustBeTemplateKeys) {
  // One bad entry refuses the whole list: "amazon" is a known key, but "etsy" or 7 beside it is
  // not. A bare string is not taken as a list of one, whereas a repeated platform is allowed.
  const std::pair<Json, std::string> cases[] = {
      {Json::array(), kPlatforms},
      {nullptr, kPlatforms},
      {Json::array({"amazon", "etsy"}), kPlatforms},
      {"amazon", kPlatforms},
      {Json::array({"amazon", 7}), kPlatforms},
      {Json::array({"temu", "temu"}), "ok"},
  };
  for (const auto& [platforms, expected] : cases) {
    Json brief = test::valid_brief();
    brief["platforms"] = platforms;
    EXPECT_EQ(verdict(brief), expected) << platforms.dump();
  }
  // A null, an unknown word and a number all get the same text; a wrong type has no message of its
  // own.
  for (const Json& style : {Json(nullptr), Json("Studio"), Json(1)}) {
    Json brief = test::valid_brief();
    brief["style"] = style;
    EXPECT_EQ(verdict(brief), kStyle) << style.dump();
  }
}

TEST(ValidateBrief, TextLimitsCountCodePointsAtExactlyTheLimit) {
  const std::pair<const char*, int> limits[] = {
      {"sku", 80}, {"title", 80}, {"features", 300}, {"dimensions", 100}, {"scene", 400}};
  for (const auto& [key, limit] : limits) {
    // The units take 1, 3 and 4 bytes in UTF-8, and the last takes two UTF-16 units. A scene of
    // 400 such emoji is 1600 bytes and 800 UTF-16 units and still has to pass, so counting
    // anything but code points would fail here.
    for (const std::string& unit : {std::string("a"), std::string("蓝"), std::string("😀")}) {
      Json brief = test::valid_brief();
      std::string text;
      for (int i = 0; i < limit; ++i) text += unit;
      brief[key] = text;
      EXPECT_EQ(verdict(brief), "ok") << key << " " << unit;
      // One unit more is one code point over, whichever unit it is, which pins the limit as
      // inclusive.
      brief[key] = text + unit;
      EXPECT_EQ(verdict(brief), invalid(key, limit)) << key << " " << unit;
    }
  }
}

TEST(ValidateBrief, ControlCharactersOtherThanTabLineFeedAndReturnAreRefused) {
  for (int cp = 0; cp < 32; ++cp) {
    Json brief = test::valid_brief();
    // The character is added as a string of length one because a NUL inside a plain literal would
    // end the text early, and the case for 0 would then test nothing.
    brief["features"] = "a" + std::string(1, static_cast<char>(cp)) + "b";
    const bool allowed = cp == 9 || cp == 10 || cp == 13;
    EXPECT_EQ(verdict(brief), allowed ? "ok" : invalid("features", 300)) << cp;
  }
  // DEL (127) lies outside the refused range of 0 to 31 and is accepted. The literal is split
  // because a hex escape swallows every hex digit after it, so "\x7fb" would be read as one
  // escape.
  Json del = test::valid_brief();
  del["scene"] =
      "a\x7f"
      "b";
  EXPECT_EQ(verdict(del), "ok");
}

TEST(ValidateBrief, TitleMustHoldMoreThanWhiteSpace) {
  Json brief = test::valid_brief();
  // U+3000 is the ideographic space; it has to count as white space as well, or a title that looks
  // blank would pass.
  brief["title"] = " \t\u3000 ";
  EXPECT_EQ(verdict(brief), kTitle);
  // Blank and too long at once: the length is reported first, so the missing-title check must come
  // after the text limits.
  brief["title"] = std::string(81, ' ');
  EXPECT_EQ(verdict(brief), invalid("title", 80));
  brief.erase("title");
  EXPECT_EQ(verdict(brief), kTitle);
  // The title is made good again so that the sku is the one fault left. A number is refused rather
  // than converted to text.
  brief["title"] = "Travel bottle";
  brief["sku"] = 12345;
  EXPECT_EQ(verdict(brief), invalid("sku", 80));
  brief["sku"] = "TB-1";
  brief["dimensions"] = nullptr;
  EXPECT_EQ(verdict(brief), invalid("dimensions", 100));
}

TEST(ValidateBrief, ComplianceScreensTheCaptionsButNotTheSku) {
  Json brief = test::valid_brief();
  // The same words are tried in both members: they pass as a sku and block as a scene, so the
  // difference comes from the field and not from the phrase.
  brief["sku"] = "FDA approved";
  EXPECT_EQ(verdict(brief), "ok");
  brief["scene"] = "FDA approved";
  EXPECT_EQ(verdict(brief), kBlocked);
  brief["scene"] = "eco-friendly kitchen";  // a warning only
  EXPECT_EQ(verdict(brief), "ok");
  // The scene still holds the phrase that merely warns, so the block must come from the features.
  brief["features"] = "Antibacterial lid";
  EXPECT_EQ(verdict(brief), kBlocked);
}

// Letters spaced out, digits for letters and look-alike letters are read through; the refusal
// names the words as the seller typed them, so they can be found and changed.
TEST(ValidateBrief, DisguisedClaimsAreRefusedInTheWordsTyped) {
  const std::pair<const char*, const char*> cases[] = {
      {"Cordless drill, b.e.s.t s.e.l.l.e.r", "b.e.s.t s.e.l.l.e.r"},
      {"Copper bracelet, cur3s arthr1t1s", "cur3s arthr1t1s"},
      {"Bottle, \u0430ntib\u0430cteri\u0430l lid", "\u0430ntib\u0430cteri\u0430l"},
  };
  for (const auto& [title, typed] : cases) {
    Json brief = test::valid_brief();
    brief["title"] = title;
    try {
      validate_brief_json(brief);
      // Records the failure without leaving the loop, so the remaining titles are still tried.
      ADD_FAILURE() << "not refused: " << title;
    } catch (const BlockedBrief& e) {
      // The quotation marks belong to the text searched for: a quote reaching further than the
      // claim, or stopping short of it, would not match.
      EXPECT_NE(std::string(e.what()).find("\"" + std::string(typed) + "\""), std::string::npos) << e.what();
    }
  }
}

TEST(ValidateBrief, VariantsOfABlockedClaimAreBlockedToo) {
  struct Case {
    // The key of the brief member that the text replaces; the other members keep their valid
    // values, so the outcome depends on this one.
    const char* field;
    std::string text;
  };
  // Each a claim the gate blocks as typed, written the ways a seller could disguise it.
  const Case disguised[] = {
      {"title", "ＦＤＡ ａｐｐｒｏｖｅｄ travel bottle"},  // full-width letters
      {"features", "F\u200bDA app\u00adroved lid"},        // zero-width space, soft hyphen
      {"features", "FDA  \t approved lid"},                // a run of blanks
      {"scene", "Antibact\u00e9rial finish"},              // an accent
      {"features", "Antibacte\u0301rial lid"},             // a combining accent
      {"title", "國家級 保溫杯"},                          // traditional characters
      {"title", "淘寶 同款 水杯"},
      {"features", "W\u2060h\u2060a\u2060t\u2060s\u2060A\u2060p\u2060p support"},  // word joiners
  };
  for (const Case& c : disguised) {
    Json brief = test::valid_brief();
    brief[c.field] = c.text;
    EXPECT_EQ(verdict(brief), kBlocked) << c.text;
  }
  // Folding refuses nothing that is honest, in either script.
  const Case honest[] = {
      {"title", "Ｔｒａｖｅｌ ｂｏｔｔｌｅ 500 ｍｌ"},
      {"features", "Café-style finish, stainless steel"},
      {"title", "保溫旅行水杯 500 毫升"},
      {"dimensions", "高 24 厘米，直徑 7 厘米"},
  };
  for (const Case& c : honest) {
    Json brief = test::valid_brief();
    brief[c.field] = c.text;
    EXPECT_EQ(verdict(brief), "ok") << c.text;
  }
}

// The ways a seller could disguise a claim without changing what a buyer reads.
namespace disguise {

std::u32string decode(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::u32string out;
  // ICU holds UTF-16, so the index advances by one or two units depending on the character.
  // Stepping by one would read a character outside the basic plane, such as an emoji, twice.
  for (int32_t i = 0; i < u.length(); i += U16_LENGTH(u.char32At(i))) out += static_cast<char32_t>(u.char32At(i));
  return out;
}

// The inverse of decode. The length passed is in code points, and toUTF8String appends to its
// argument, which is why out starts empty.
std::string encode(const std::u32string& text) {
  std::string out;
  icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(text.data()), static_cast<int32_t>(text.size()))
      .toUTF8String(out);
  return out;
}

std::string full_width(std::string_view text) {
  std::u32string out;
  // Printable ASCII lies a fixed distance from its full-width form: F is 0x46, and adding 0xFEE0
  // gives 0xFF26. The blank needs its own case because the same sum would give 0xFF00, which is
  // not a space; other characters stay as they are.
  for (char32_t c : decode(text)) out += c == U' ' ? U'\u3000' : c > 0x20 && c < 0x7F ? c + 0xFEE0 : c;
  return encode(out);
}

// A different invisible character after every visible one.
std::string zero_width(std::string_view text) {
  constexpr char32_t hidden[] = {U'\u200B', U'\u00AD', U'\u2060', U'\u200D', U'\uFEFF'};
  std::u32string out;
  std::size_t n = 0;
  for (char32_t c : decode(text)) {
    out += c;
    // Goes round the table: the first character is followed by U+200B, the second by U+00AD, and
    // the sixth by U+200B again. Blanks get one as well.
    out += hidden[n++ % std::size(hidden)];
  }
  return encode(out);
}

// Vowels with accents, alternately precomposed and as a combining mark.
std::string accented(std::string_view text) {
  // The two strings are read in parallel by index, so each accented letter must be a single code
  // point at the position of its plain vowel.
  const std::u32string vowels = U"aeiouAEIOU", marked = U"áéíóúÁÉÍÓÚ";
  std::u32string out;
  bool combining = false;
  for (char32_t c : decode(text)) {
    const std::size_t at = vowels.find(c);
    if (at == std::u32string::npos) {
      out += c;
    } else {
      // The first vowel is precomposed and the next is the plain letter followed by U+0301, so
      // "cure" becomes c, ú, r, e and a combining accent. Folding has to undo both forms.
      out += combining ? std::u32string{c, U'\u0301'} : std::u32string{marked[at]};
      combining = !combining;
    }
  }
  return encode(out);
}

// Rewrites simplified characters as traditional ones through ICU's own transform; text without
// any, such as an English listing, comes back unchanged.
std::string traditional(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Transliterator> t(
      icu::Transliterator::createInstance("Simplified-Traditional", UTRANS_FORWARD, status));
  // Checked before t is used, since a failed createInstance gives no transliterator; throwing
  // fails the test with ICU's name for the error.
  if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  t->transliterate(u);
  std::string out;
  return u.toUTF8String(out);
}

// Every blank tripled with other kinds of space, and a blank between Chinese characters.
std::string extra_blanks(std::string_view text) {
  std::u32string out;
  // Zero lies outside the Chinese range, so the first character never gets a blank in front of it.
  char32_t before = 0;
  for (char32_t c : decode(text)) {
    const bool han = c >= 0x4E00 && c <= 0x9FFF;
    if (c == U' ')
      out += U" \t\u3000";
    else if (han && before >= 0x4E00 && before <= 0x9FFF)
      out += U' ';
    if (c != U' ') out += c;
    // Remembers the character as typed, not what was inserted. After a typed blank the next
    // Chinese character therefore gets no further one: "保温 杯" gains a blank between the first two
    // characters, and the typed blank becomes three.
    before = c;
  }
  return encode(out);
}

}  // namespace disguise

// However a claim is disguised, the gate still refuses it; and a disguised honest listing folds
// back to text the gate accepts. (As typed, a disguise may defeat a rule's exception, such as the
// tool size in "#1 Phíllips", and be refused: the gate errs on the side of refusing.)
TEST(ValidateBrief, DisguisedClaimsAreRefusedAndHonestListingsFoldBackToAccepted) {
  using Disguise = std::string (*)(std::string_view);
  const std::pair<const char*, Disguise> disguises[] = {
      {"full-width", disguise::full_width},     {"zero-width", disguise::zero_width},
      {"accented", disguise::accented},         {"traditional", disguise::traditional},
      {"extra blanks", disguise::extra_blanks},
  };
  const ComplianceChecker checker;
  for (const auto& [text, expected] : test::LISTINGS) {
    for (const auto& [name, disguised] : disguises) {
      const std::string shown = disguised(text);
      if (expected == test::Verdict::Block) {
        Json brief = test::valid_brief();
        brief["scene"] = shown;
        EXPECT_EQ(verdict(brief), kBlocked) << name << ": " << text << "\n  as " << shown;
      } else {
        // Honest text is folded first and then screened directly instead of going through verdict,
        // so the folded reading alone is judged. Findings of a severity other than "block" are
        // allowed.
        const std::string folded = uni::fold_for_screening(shown);
        for (const Finding& f : screen_brief_text(checker, folded))
          EXPECT_NE(f.severity, "block") << name << ": " << text << "\n  folded to " << folded << "\n  by " << f.rule_id
                                         << " on '" << f.matched << "'";
      }
    }
  }
}

TEST(ValidateSource, SizeAndKindOfFile) {
  test::TempDir dir;
  const std::string size_message = "Use an image up to 20 MB / 图片需小于等于 20 MB。";
  write_file(dir / "empty.png", "");
  EXPECT_EQ(verdict_source(dir / "empty.png"), size_message);
  // A file that is missing, a directory and a link leading nowhere have no usable size, and all
  // get the size message instead of a system error.
  EXPECT_EQ(verdict_source(dir / "missing.png"), size_message);
  EXPECT_EQ(verdict_source(dir.path()), size_message);
  fs::create_symlink(dir / "missing.png", dir / "dangling.png");
  EXPECT_EQ(verdict_source(dir / "dangling.png"), size_message);
  // One byte over the limit. Had it got past the size test, the text would be the generic one that
  // the file of exactly the limit gets below.
  write_file(dir / "big.png", std::string(MAX_SOURCE_BYTES + 1, 'x'));
  EXPECT_EQ(verdict_source(dir / "big.png"), size_message);
  // Exactly at the limit passes the size test and reaches the decoder, which refuses text.
  write_file(dir / "limit.png", std::string(MAX_SOURCE_BYTES, 'x'));
  EXPECT_EQ(verdict_source(dir / "limit.png"), PUBLIC_ERROR_TEXT);
  write_file(dir / "photo.png", encode_png(Image(20, 20, WHITE)));
  EXPECT_EQ(verdict_source(dir / "photo.png"), "ok");
  // A link is followed and judged by its target, in contrast to the dangling one above.
  fs::create_symlink(dir / "photo.png", dir / "link.png");
  EXPECT_EQ(verdict_source(dir / "link.png"), "ok");
}

TEST(BriefProblems, ListsEveryProblemOfTheBriefInCheckingOrder) {
  Json brief = test::valid_brief();
  brief["facts_confirmed"] = false;
  brief["platforms"] = Json::array({"amazon", "nowhere"});
  brief["style"] = "baroque";
  brief["sku"] = 12;
  brief["title"] = "   ";
  brief["features"] = std::string(301, 'f');
  brief["scene"] = "window\x02";
  using Kind = BriefProblem::Kind;
  // The blank title comes last although sku and features surround it in the brief, because that
  // check runs after those on all text members. Three blanks are within the limit of 80, so the
  // title gives no second entry.
  const std::vector<std::pair<Kind, std::string>> expected = {
      {Kind::Unconfirmed, "facts_confirmed"},
      {Kind::NoPlatform, "platforms"},
      {Kind::NoStyle, "style"},
      {Kind::NotText, "sku"},
      {Kind::TooLong, "features"},
      {Kind::ControlCharacter, "scene"},
      {Kind::NoTitle, "title"},
  };
  std::vector<std::pair<Kind, std::string>> found;
  for (const BriefProblem& p : brief_json_problems(brief)) found.emplace_back(p.kind, p.field);
  EXPECT_EQ(found, expected);
  // Index 4 is the TooLong entry of the list above: 301 characters against a limit of 300.
  EXPECT_EQ(brief_json_problems(brief)[4].count, 301u);
  EXPECT_EQ(brief_json_problems(brief)[4].limit, 300u);
  // validate_brief still reports the first, with its own text.
  EXPECT_EQ(verdict(brief), kConfirm);
  EXPECT_TRUE(brief_json_problems(test::valid_brief()).empty());
}

// What the window hands over is checked as its stored form would be: every problem a Brief can
// hold, in the same order and with the same texts; only a member that is not text needs JSON.
TEST(BriefProblems, ABriefAndItsStoredFormHaveTheSameProblems) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    void (*change)(Brief&);
  };
  const Case cases[] = {
      {"valid", [](Brief&) {}},
      {"unconfirmed rights", [](Brief& b) { b.rights_confirmed = false; }},
      {"no platforms", [](Brief& b) { b.platforms.clear(); }},
      {"an unknown style", [](Brief& b) { b.style = "baroque"; }},
      {"a control character", [](Brief& b) { b.dimensions = "24\x01cm"; }},
      {"a title over its limit", [](Brief& b) { b.title = std::string(81, 't'); }},
      {"a blank title", [](Brief& b) { b.title = " \t"; }},
      {"everything at once",
       [](Brief& b) {
         // Replaces the valid brief with a default one, then adds a scene one character over its
         // limit of 400, so a length fault is reported along with what the defaults lack.
         b = Brief{};
         b.scene = std::string(401, 's');
       }},
  };
  // Flattens each problem to one string, so that a mismatch prints legibly and the lists can be
  // compared without a comparison for BriefProblem itself.
  const auto described = [](const std::vector<BriefProblem>& problems) {
    std::vector<std::string> out;
    for (const BriefProblem& p : problems)
      out.push_back(p.field + "|" + std::to_string(p.count) + "|" + std::to_string(p.limit) + "|" + p.text);
    return out;
  };
  for (const Case& c : cases) {
    Brief brief = test::valid_typed_brief();
    c.change(brief);
    EXPECT_EQ(described(brief_problems(brief)), described(brief_json_problems(to_json(brief)))) << c.name;
    // The typed and the stored brief must also be refused with the same text, not just list the
    // same problems.
    EXPECT_EQ(test::error_text([&] { validate_brief(brief); }), verdict(to_json(brief))) << c.name;
  }
}

TEST(BriefScreening, TheRefusalNamesEachBlockedFieldAndWordAndKeepsWarningsApart) {
  Json brief = test::valid_brief();
  brief["title"] = "FDA approved bottle";
  brief["scene"] = "eco-friendly kitchen; cures everything";
  try {
    validate_brief_json(brief);
    FAIL() << "not blocked";
  } catch (const BlockedBrief& e) {
    // The whole text is compared: fields and words appear in the order of the brief, in both
    // languages, and "eco-friendly" is absent because it only warns.
    EXPECT_EQ(std::string(e.what()),
              "Blocked claims or competitor terms in the title and the scene preference (\"FDA approved\", \"cures\"). "
              "Change these words / 标题、场景偏好含风险声明或竞品词（“FDA approved”、“cures”），请修改这些词语。");
    std::vector<std::string> blocks, warnings;
    for (const FieldFinding& f : e.screening.blocks) blocks.push_back(f.field + ":" + f.finding.rule_id);
    for (const FieldFinding& f : e.screening.warnings) warnings.push_back(f.field + ":" + f.finding.rule_id);
    EXPECT_EQ(blocks, (std::vector<std::string>{"title:certification_claims", "scene:medical_cure"}));
    EXPECT_EQ(warnings, (std::vector<std::string>{"scene:environment_eco"}));
    // A block has to come with both a reason and a way to fix it, so the seller is never left with
    // a bare refusal.
    for (const FieldFinding& f : e.screening.blocks) {
      EXPECT_FALSE(f.finding.reason.empty());
      EXPECT_FALSE(f.finding.fix.empty());
    }
  }
  // Warnings alone never refuse.
  brief["title"] = "Insulated bottle";
  brief["scene"] = "eco-friendly kitchen";
  EXPECT_EQ(verdict(brief), "ok");
}

// Words that several rules find are one finding for the seller, in their widest form, and a
// warning on words a block already names is not told again; other words stay apart.
TEST(BriefScreening, WordsFoundByMoreThanOneRuleAreNamedOnce) {
  Brief brief = test::valid_typed_brief();
  // The test above finds "cures" by itself; here a wider match covers the same word, so the single
  // entry expected is "cures insomnia".
  brief.features = "Keeps drinks cold; cures insomnia";
  BriefScreening found = screen_brief_fields(brief);
  std::vector<std::string> words;
  for (const FieldFinding& f : found.blocks) words.push_back(f.field + ":" + f.finding.matched);
  // The prefix keeps warnings distinct in the shared list, so one that should have been dropped
  // would show up as an extra entry.
  for (const FieldFinding& f : found.warnings) words.push_back("warn " + f.field + ":" + f.finding.matched);
  EXPECT_EQ(words, (std::vector<std::string>{"features:cures insomnia"}));

  // A claim in another field is not merged with the first, and it comes before it because the
  // title precedes the features.
  brief.title = "FDA approved bottle";
  found = screen_brief_fields(brief);
  words.clear();
  for (const FieldFinding& f : found.blocks) words.push_back(f.field + ":" + f.finding.matched);
  EXPECT_EQ(words, (std::vector<std::string>{"title:FDA approved", "features:cures insomnia"}));
}

TEST(PhotoProblem, NamesWhyEachKindOfFileCannotBeUsed) {
  test::TempDir dir;
  const std::string png = encode_png(test::self_test_sample());
  write_file(dir / "good.png", png);
  write_file(dir / "empty.png", "");
  write_file(dir / "notes.jpg", "meeting notes, not a picture");
  // The front half keeps the PNG signature, so the file is recognised as a picture and reported as
  // damaged, not as another kind of file.
  write_file(dir / "cut.png", png.substr(0, png.size() / 2));
  // This is 20 × 1024 × 1024 + 1 bytes, one over the limit; rounding to the nearest tenth would
  // show 20.0 MB, so the figure is rounded up to 20.1.
  write_file(dir / "big.png", std::string(20'971'521, 'x'));
  // 5000 × 4001 is 20,005,000 pixels, again shown rounded up as 20.1. It is far below 200
  // megapixels, so its text says nothing of a reduced copy, unlike that of the 30000 × 30000
  // picture, which is 900.
  write_file(dir / "tall.png", encode_png(Image(5000, 4001, Rgba{1, 2, 3, 255})));
  write_file(dir / "vast.png", test::claimed_png(30000, 30000));
  fs::create_directories(dir / "folder.png");
  const std::pair<const char*, const char*> cases[] = {
      {"good.png", nullptr},
      {"missing.png", "not found / 找不到该文件"},
      {"folder.png", "not found / 找不到该文件"},
      {"empty.png", "empty file / 空文件"},
      {"notes.jpg", "not a JPEG, PNG or WebP picture / 不是 JPEG、PNG 或 WebP 图片"},
      {"cut.png", "damaged or incomplete picture / 图片已损坏或不完整"},
      // Just over the limits, never rounded down to read like the limit itself.
      {"big.png", "20.1 MB, over the 20 MB limit / 20.1 MB，超过 20 MB 上限"},
      {"tall.png", "20.1 megapixels, over the 20-megapixel limit / 20.1 百万像素，超过 2000 万像素上限"},
      {"vast.png",
       "900.0 megapixels, over the 20-megapixel limit and too large for a reduced copy (200 at most) / 900.0 "
       "百万像素，超过 2000 万像素上限，也超过缩小副本的 2 亿像素上限"},
  };
  for (const auto& [name, expected] : cases) {
    const std::optional<std::string> problem = photo_problem(dir / name);
    // A null expectation means the picture is usable. In the other branch an absent problem reads
    // as "accepted", so a failure prints a word instead of accessing an empty optional.
    if (!expected)
      EXPECT_FALSE(problem) << name;
    else
      EXPECT_EQ(problem.value_or("accepted"), expected) << name;
  }
}

TEST(OutputFolder, MissingFoldersAreMadeAndFoldersThatCannotTakeFilesAreRefused) {
  test::TempDir dir;
  // Neither level exists yet, so the check has to create the parent as well.
  EXPECT_NO_THROW(check_output_folder(dir / "new" / "packs"));
  EXPECT_TRUE(fs::is_directory(dir / "new" / "packs"));
  EXPECT_TRUE(fs::is_empty(dir / "new" / "packs"));  // the probe is gone again
  write_file(dir / "a-file", "x");
  // A folder that is there but takes no file: only writing one can tell.
  const test::RefusingFolder read_only(dir / "read-only");
  std::vector<fs::path> refused = {dir / "a-file", dir / "a-file" / "packs", fs::path()};
  // Whether a folder can be made to refuse writes depends on where the test runs, so this case
  // joins the list only when it really does.
  if (read_only.refuses()) refused.push_back(dir / "read-only");
  for (const fs::path& bad : refused) {
    try {
      check_output_folder(bad);
      ADD_FAILURE() << bad;
    } catch (const UserError& e) {
      EXPECT_EQ(std::string(e.what()), "The output folder cannot be written: " + bad.string() +
                                           ". Choose another folder / 输出目录无法写入：" + bad.string() +
                                           "，请选择其他目录。");
    }
  }
  // Skipping comes last so that the other folders have been checked by then; the skip reports that
  // the read-only case was not.
  if (!read_only.refuses()) GTEST_SKIP() << test::RefusingFolder::kCannot;
}

TEST(PublicError, ShowsUserTextsAndHidesEverythingElse) {
  EXPECT_EQ(public_error(UserError("Invalid mode.")), "Invalid mode.");
  // The message holds a path and a key to show that the text of an ordinary exception never
  // reaches the user.
  EXPECT_EQ(public_error(std::runtime_error("/secret/path key=abc")), PUBLIC_ERROR_TEXT);
  EXPECT_EQ(public_error(std::make_exception_ptr(UserError("x / 中"))), "x / 中");
  // Something thrown that is not a std::exception has no text to read, so it has to end in the
  // generic one too.
  EXPECT_EQ(public_error(std::make_exception_ptr(42)), PUBLIC_ERROR_TEXT);
}

}  // namespace
}  // namespace pictora

namespace pictora {
namespace {

// Captions in the scripts sellers write are drawable with the faces installed beside the
// program; a character no face has refuses the brief, naming it, before anything is paid for.
TEST(ValidateCaptions, EveryScriptIsDrawableAndAMissingCharacterIsNamed) {
  // The last title has characters made of several code points: a heart with a variation selector,
  // a keycap built on the digit 1 and a flag of two regional letters. The joining parts must not
  // be reported as undrawable.
  const char* drawable[] = {
      "Insulated bottle 500 ml",
      "保温旅行水杯 500 毫升",
      "保溫旅行水杯",
      "ステンレス製ボトル",
      "스테인리스 텀블러",
      "Spülmaschinenfeste Flasche",
      "Термос 500 мл",
      "Bình giữ nhiệt 500 ml",
      "ขวดน้ำสแตนเลส 500 มล.",
      "زجاجة حافظة للحرارة",
      "בקבוק תרמי",
      "थर्मस बोतल",
      "Bottle ❤️ with keycap 1️⃣ and 🇩🇪",
  };
  for (const char* title : drawable) {
    Json brief = test::valid_brief();
    brief["title"] = title;
    EXPECT_NO_THROW(validate_captions(brief_from_json(brief))) << title;
  }
  Json brief = test::valid_brief();
  brief["title"] = "Bottle \u0378 and \u0379";  // unassigned: no face has them
  // Both missing characters are named in one refusal, in the order of the title. The code point
  // follows each, since a character without a glyph could not be recognised from its own picture.
  EXPECT_EQ(test::error_text([&] { validate_captions(brief_from_json(brief)); }),
            "No font here can draw: \u0378 (U+0378), \u0379 (U+0379). Remove or replace these characters / "
            "本机没有能显示这些字符的字体：\u0378 (U+0378), \u0379 (U+0379)。请删除或替换这些字符。");
}

}  // namespace
}  // namespace pictora
