/*
 * Pins the text helpers down with tables of inputs and exact results. Limits differ between them:
 * trim_to_bytes counts bytes in a chosen encoding, smart_trim counts characters. Absent text
 * counts as empty where a helper accepts an optional, and malformed UTF-8 raises an error.
 */
#include "core/utils/text.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/utils/utf8.h"

namespace pictora {
namespace {

// One table row; name is printed when the row fails, since the inputs often hold invisible
// characters.
struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(CollapseWs, TurnsEveryWhitespaceRunIntoOneBlank) {
  // Some literals are split because a hex escape swallows every hex digit after it: "\x1cb" would
  // be read as a single escape.
  const Case cases[] = {
      {"tabs and newlines", " a \t b\r\n c ", "a b c"},
      {"only whitespace", " \t\n\u3000\u00a0", ""},
      {"python extra separators",
       "a\x1c"
       "b\x1f"
       "c\u0085d\u2028e\u202f"
       "f",
       "a b c d e f"},
      {"zero-width space is not whitespace", "a\u200bb", "a\u200bb"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(collapse_ws(c.input), c.expected) << c.name;
  EXPECT_EQ(collapse_ws(std::nullopt), "");
}

TEST(CleanField, MakesAnyValueOneLineWithoutTabs) {
  EXPECT_EQ(clean_field(Json()), "");
  EXPECT_EQ(clean_field(Json(12)), "12");
  EXPECT_EQ(clean_field(Json(1.5)), "1.5");
  // Booleans are spelled as Python does, with a capital, unlike JSON's true.
  EXPECT_EQ(clean_field(Json(true)), "True");
  EXPECT_EQ(clean_field(Json("a\r\nb\tc")), "a b c");
  EXPECT_EQ(clean_field(Json("  x\r\ry\n")), "x y");
  EXPECT_EQ(clean_field(Json::array({"a", 1})), "[\"a\", 1]");
}

TEST(StripEmoji, RemovesEmojiCodePointsOnlyAndKeepsSurroundingSpace) {
  // Nothing replaces a removed code point, so the blanks on both sides remain and "Hot", emoji,
  // "deal" comes back with two blanks in the middle.
  const Case cases[] = {
      {"emoji with variation selector", "Hot \u2764\ufe0f deal", "Hot  deal"},
      {"flag pair", "Ship \U0001F1FA\U0001F1F8 now", "Ship  now"},
      {"skin tone", "\U0001F44D\U0001F3FD ok", " ok"},
      {"signs and keycap stay", "\u00a9 \u2122 1\u20e3", "\u00a9 \u2122 1\u20e3"},
      {"arrows block", "up \u2b06 down", "up  down"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_emoji(c.input), c.expected) << c.name;
}

TEST(HasCjk, CountsIdeographsCjkPunctuationAndFullWidthForms) {
  EXPECT_TRUE(has_cjk("蓝牙"));
  EXPECT_TRUE(has_cjk("abc\uff0c"));  // full-width comma
  EXPECT_TRUE(has_cjk("\u3000"));     // ideographic space
  EXPECT_TRUE(has_cjk("\uff21"));     // full-width A
  EXPECT_FALSE(has_cjk("カタカナ"));  // kana is outside the ranges
  EXPECT_FALSE(has_cjk("한국어"));
  EXPECT_FALSE(has_cjk("\U00020000"));  // extension B
  EXPECT_FALSE(has_cjk(std::nullopt));
}

TEST(ByteLen, CountsEncodedBytesAndSkipsUnrepresentable) {
  EXPECT_EQ(byte_len("蓝牙"), 6u);
  EXPECT_EQ(byte_len("蓝牙", "UTF-8"), 6u);
  EXPECT_EQ(byte_len("蓝牙", "gbk"), 4u);
  // ASCII has no code for 蓝, so only a and b count; an unknown encoding name, by contrast, throws.
  EXPECT_EQ(byte_len("a蓝b", "ascii"), 2u);
  EXPECT_EQ(byte_len("é", "latin-1"), 1u);
  EXPECT_EQ(byte_len(std::nullopt), 0u);
  EXPECT_THROW(byte_len("a", "no-such-encoding"), std::invalid_argument);
}

TEST(TrimToBytes, WorkedExamples) {
  struct BytesCase {
    const char* name;
    std::string text;
    long long limit;
    std::string expected;
  };
  // In the first row 20 bytes reach "Wireless earbuds wit", so the cut goes back to the blank and
  // keeps 16. In the third, 12 bytes have room for 耳机, a blank and 蓝 (6 + 1 + 3 = 10); going back
  // to the blank would leave only 6, so the hard cut wins. Text that fits is returned with its
  // outer blanks.
  const BytesCase cases[] = {
      {"word boundary", "Wireless earbuds with charging case", 20, "Wireless earbuds"},
      {"never splits a character", "蓝牙耳机无线降噪", 10, "蓝牙耳"},
      {"short multibyte head loses to hard cut", "耳机 蓝牙耳机无线降噪", 12, "耳机 蓝"},
      {"zero limit means no limit", "  keep me  ", 0, "  keep me  "},
      {"negative limit means no limit", "abc", -5, "abc"},
      {"fits with surrounding blanks", "  fits  ", 20, "  fits  "},
      {"limit below first character", "蓝", 2, ""},
      {"trailing blank is trimmed", "abcd efgh", 5, "abcd"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_to_bytes(c.text, c.limit), c.expected) << c.name;
  // GBK takes two bytes for each of these characters, so 5 bytes hold two of them and one byte
  // stays unused.
  EXPECT_EQ(trim_to_bytes("蓝牙耳机", 5, "gbk"), "蓝牙");
  EXPECT_THROW(trim_to_bytes("abc", 1, "no-such-encoding"), std::invalid_argument);
}

TEST(TrimToBytes, NeverExceedsLimitNorBreaksACharacter) {
  const std::string text = "Ünïcödé 蓝牙 earbuds — 无线 ✓ \U0001F600 end";
  // Starts at 1 because zero means no limit, and ends one past the full size to cover both an
  // exact fit and a limit that cuts nothing.
  for (long long limit = 1; limit <= static_cast<long long>(text.size()) + 1; ++limit) {
    const std::string out = trim_to_bytes(text, limit);
    EXPECT_LE(out.size(), static_cast<std::size_t>(limit)) << limit;
    EXPECT_TRUE(utf8::is_valid(out)) << limit;
  }
}

TEST(SmartTrim, WorkedExamples) {
  struct TrimCase {
    const char* name;
    std::string text;
    long long limit;
    bool prefer_sentence;
    std::string expected;
  };
  // Limits are characters here, and zero gives empty text, not unlimited text as in trim_to_bytes.
  // With limit 30, "First sentence here." is 20 characters long and is accepted as a sentence end,
  // while "Short." at 6 is too early, so the cut falls at the last blank that fits, after "long".
  // A comma left at the cut is dropped, a sentence mark is kept.
  const TrimCase cases[] = {
      {"sentence end", "First sentence here. Second sentence is longer than the limit", 30, true,
       "First sentence here."},
      {"sentence end too early", "Short. And then a very long tail of words", 30, true, "Short. And then a very long"},
      {"comma goes with trim set", "Alpha beta, gamma delta epsilon", 12, true, "Alpha beta"},
      {"chinese hard cut", "超长的中文标题没有空格也没有标点符号", 10, true, "超长的中文标题没有空"},
      {"semicolon ends a sentence", "Alpha beta gamma; delta epsilon zeta", 24, true, "Alpha beta gamma;"},
      {"sentence end ignored when not preferred", "Alpha beta gamma; delta epsilon zeta", 24, false,
       "Alpha beta gamma; delta"},
      {"zero limit", "anything", 0, true, ""},
      {"fits comes back collapsed", "  a   b  ", 10, true, "a b"},
      {"exact threshold: limit 7 accepts end at 5", "abcde. fghij", 7, true, "abcde."},
      {"exact threshold: limit 7 rejects end at 4", "abcd. fghijk", 7, true, "abcd."},
      {"full-width sentence end", "这是第一句。这是第二句很长很长", 8, true, "这是第一句。"},
  };
  for (const auto& c : cases) EXPECT_EQ(smart_trim(c.text, c.limit, c.prefer_sentence), c.expected) << c.name;
}

TEST(TitleCase, WorkedExamples) {
  struct TitleCase {
    const char* name;
    std::string text;
    std::vector<std::string> whitelist;
    std::string expected;
  };
  // A whitelisted word comes out in upper case however the list spells it, and this goes before
  // the rule that leaves words with digits alone: "4k" would otherwise stay as it is. Elsewhere
  // the first character is raised and the rest lowered, so a leading quote uses up the capital.
  // Raising ß gives two letters, SS.
  const TitleCase cases[] = {
      {"whitelist and small words", "usb c charger FOR iphone 15 pro", {"usb"}, "USB C Charger for Iphone 15 Pro"},
      {"whitelist compared in upper case", "the best of 4k tvs", {"4K"}, "The Best of 4K Tvs"},
      {"first word is never lowered", "of mice and men", {}, "Of Mice and Men"},
      {"digits keep the word", "iPhone15 case", {}, "iPhone15 Case"},
      {"leading quote lowers the letters", "\"QUOTED\" word", {}, "\"quoted\" Word"},
      {"small word with punctuation", "salt, and pepper", {}, "Salt, and Pepper"},
      {"full-width digit counts", "size ３xl", {}, "Size ３xl"},
      {"full case mapping", "straße ß", {}, "Straße SS"},
      {"whitespace runs collapse", "  a\t\tb  ", {}, "A B"},
  };
  for (const auto& c : cases) EXPECT_EQ(title_case(c.text, c.whitelist), c.expected) << c.name;
}

TEST(DedupeWords, KeepsFirstAppearancesUpToTheLimit) {
  // Case and punctuation are ignored in the comparison, so "LED", "led,", "Led!" and the last
  // "LED" are one word, kept twice by default. A lone dash has nothing left to compare and is not
  // counted.
  EXPECT_EQ(dedupe_words("LED led, Led! lamp - - - LED"), "LED led, lamp - - -");
  // With a limit of 1 each word survives once, at its first place.
  EXPECT_EQ(dedupe_words("a b a b a", 1), "a b");
  EXPECT_EQ(dedupe_words("  x   x  x ", 5), "x x x");
  EXPECT_EQ(dedupe_words(std::nullopt), "");
}

TEST(NaturalKey, SplitsDigitRunsAndSortsNaturally) {
  // A key alternates text and number and has text at both ends, even if empty. Equal positions in
  // two keys therefore hold the same kind of value, which keeps the comparison meaningful.
  const NaturalKey key = natural_key(std::string_view("IMG10.jpg"));
  ASSERT_EQ(key.size(), 3u);
  EXPECT_EQ(std::get<std::string>(key[0]), "img");
  EXPECT_EQ(std::get<Natural>(key[1]).digits, "10");
  EXPECT_EQ(std::get<std::string>(key[2]), ".jpg");

  std::vector<std::string> names = {"img10", "Img1", "img2"};
  std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) {
    return natural_key(std::string_view(a)) < natural_key(std::string_view(b));
  });
  EXPECT_EQ(names, (std::vector<std::string>{"Img1", "img2", "img10"}));

  // Leading zeros don't count, so different names can have equal keys; a sort that must keep their
  // given order has to be stable, as above.
  EXPECT_EQ(natural_key(std::string_view("img02")), natural_key(std::string_view("img2")));
  EXPECT_EQ(natural_key(std::string_view("7")).size(), 3u);  // "", 7, ""
  EXPECT_EQ(natural_key(Json(42)), natural_key(std::string_view("42")));
  // Runs beyond 64 bits still order by value.
  EXPECT_LT(natural_key(std::string_view("a99999999999999999999")),
            natural_key(std::string_view("a100000000000000000000")));
  EXPECT_EQ(std::get<Natural>(natural_key(std::string_view("x１２"))[1]).digits, "12");
}

TEST(Slugify, WorkedExamples) {
  // Compatibility decomposition comes first: é becomes e and a combining mark, which is no word
  // character and turns into an underscore. Runs of underscores merge and those at the ends go, so
  // "résumé de" gives "re_sume_de" but "café" just "cafe".
  const Case cases[] = {
      {"punctuation and blanks", "  Hello, World!  ", "Hello_World"},
      {"ideographs stay", "蓝牙耳机 Pro-2", "蓝牙耳机_Pro-2"},
      {"full width folds to ascii", "１２３ＡＢＣ", "123ABC"},
      {"nothing left", "***", "unnamed"},
      {"empty", "", "unnamed"},
      {"hyphens stay", "---", "---"},
      {"accents split into marks", "résumé de luxe", "re_sume_de_luxe"},
      {"final accent vanishes", "café", "cafe"},
      {"underscores collapse", "a__b  _c", "a_b_c"},
  };
  for (const auto& c : cases) EXPECT_EQ(slugify(std::string_view(c.input)), c.expected) << c.name;
  EXPECT_EQ(slugify(Json(12)), "12");
  // The default limit is 60 characters.
  EXPECT_EQ(slugify(std::string_view(std::string(80, 'x'))), std::string(60, 'x'));
  // The cut to 4 follows the trimming of the ends, so a trailing underscore can remain.
  EXPECT_EQ(slugify(std::string_view("abc def"), 4), "abc_");
}

TEST(TextFunctions, RefuseMalformedUtf8WithAClearError) {
  // The bad byte follows two good ones, hence the offset of 2 below. The limits passed to the
  // trimming functions would cut it off, yet they must still throw: the text is checked before it
  // is shortened.
  const std::string bad = "ok\xff";
  EXPECT_THROW(collapse_ws(bad), utf8::Utf8Error);
  EXPECT_THROW(smart_trim(bad, 2), utf8::Utf8Error);
  EXPECT_THROW(trim_to_bytes(bad, 1), utf8::Utf8Error);
  EXPECT_THROW(slugify(std::string_view(bad)), utf8::Utf8Error);
  try {
    title_case(bad);
    FAIL();
  } catch (const utf8::Utf8Error& e) {
    EXPECT_EQ(e.offset(), 2u);
  }
}

}  // namespace
}  // namespace pictora
