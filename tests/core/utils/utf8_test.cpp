/*
 * Checks the UTF-8 layer and the Unicode functions built around it. The first tests cover strict
 * decoding, and counting and slicing by code point; the others cover character classes,
 * whitespace, case mapping and the folding used for screening. Expected values follow Python's
 * rules where the test names say so.
 */
#include "core/utils/utf8.h"

#include <gtest/gtest.h>

#include "core/utils/unicode.h"

namespace pictora {
namespace {

TEST(Utf8, RejectsEveryKindOfMalformedSequence) {
  // The overlong rows spell a slash (0x2F) in two and three bytes. The surrogate row would decode
  // to U+D800, and the one above the maximum to U+110000, just past the last code point, U+10FFFF.
  const std::pair<const char*, std::string> bad[] = {
      {"stray continuation", "\x80"}, {"truncated", "\xe8\x93"},
      {"overlong slash", "\xc0\xaf"}, {"overlong three byte", "\xe0\x80\xaf"},
      {"surrogate", "\xed\xa0\x80"},  {"above max", "\xf4\x90\x80\x80"},
      {"invalid byte", "\xff"},
  };
  for (const auto& [name, bytes] : bad) {
    EXPECT_FALSE(utf8::is_valid(bytes)) << name;
    EXPECT_THROW(utf8::decode(bytes), utf8::Utf8Error) << name;
  }
  EXPECT_EQ(utf8::decode("a蓝😀"), U"a蓝😀");
  EXPECT_EQ(utf8::encode(U"a蓝😀"), "a蓝😀");
}

TEST(Utf8, CountsAndSlicesCodePoints) {
  EXPECT_EQ(utf8::length("蓝牙 ok😀"), 6u);
  // The arguments are a start and a count, not an end: three code points from index 1 are 牙, the
  // blank and o.
  EXPECT_EQ(utf8::slice("蓝牙 ok😀", 1, 3), "牙 o");
  EXPECT_EQ(utf8::slice("蓝牙", 5), "");
  EXPECT_EQ(utf8::drop_invalid("a\xffz\xe8\x93"), "az");
}

TEST(Unicode, ClassifiesWordCharactersLikePython) {
  EXPECT_TRUE(uni::is_word(U'蓝'));
  EXPECT_TRUE(uni::is_word(U'_'));
  EXPECT_TRUE(uni::is_word(U'\u00b2'));   // superscript two is a number
  EXPECT_TRUE(uni::is_word(U'\u2167'));   // roman numeral eight is a number
  EXPECT_FALSE(uni::is_word(U'\u0301'));  // combining acute is a mark
  EXPECT_FALSE(uni::is_word(U'-'));
  EXPECT_FALSE(uni::is_word(U'\u3002'));
  EXPECT_TRUE(uni::is_decimal(U'\uff13'));
  EXPECT_FALSE(uni::is_decimal(U'\u00b2'));
}

TEST(Unicode, StripAndSplitUsePythonsWhitespace) {
  EXPECT_EQ(uni::strip("\u3000\x1c a b \u2029"), "a b");
  // A no-break space separates words, a zero-width space does not.
  EXPECT_EQ(uni::split(" a\u00a0b\u200bc "), (std::vector<std::string>{"a", "b\u200bc"}));
  EXPECT_EQ(uni::strip_chars(",-a-,", U",-"), "a");
  EXPECT_EQ(uni::upper("ﬁ straße"), "FI STRASSE");
  // The last sigma becomes ς because it ends the word, so lowering can't work on single
  // characters.
  EXPECT_EQ(uni::lower("ΣΑΣ"), "σας");
  EXPECT_EQ(uni::nfkd("ﬁ①"), "fi1");
}

TEST(Unicode, FoldForScreeningSeesThroughDisguises) {
  // A blank between two Chinese characters is dropped, so a phrase can't be hidden by spacing it
  // out. One beside a digit, a Latin letter or the end of the text stays, as in "返现 100% 有效".
  const std::pair<std::string, std::string> cases[] = {
      {"ＦＤＡ　ａｐｐｒｏｖｅｄ　１００％", "FDA approved 100%"},  // full width, ideographic space
      {"F\u200bD\u00adA\u2060 \ufeffok", "FDA ok"},                 // default-ignorables
      {"cr\u00e8me bru\u0302le\u0301e", "creme brulee"},            // composed and combining accents
      {"a \t\n\u00a0 b", "a b"},                                    // whitespace runs
      {"國家級 淘寶 保溫", "国家级淘宝保温"},                       // traditional to simplified
      {"好 评\u3000 返\t现 100% 有效 iPhone 手机 ", "好评返现 100% 有效 iPhone 手机 "},  // blanks in Chinese
      {"已是简体 no change", "已是简体 no change"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(uni::fold_for_screening(in), out) << in;
}

}  // namespace
}  // namespace pictora
