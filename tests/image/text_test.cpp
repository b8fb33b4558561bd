#include "image/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "core/utils/files.h"
#include "support/temp_dir.h"

namespace pictora {
namespace {

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Measurements depend on the face, so these tests pin it.
class Captions : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("IMAGE_FONT", kDejaVu, 1); }
  void TearDown() override { ::unsetenv("IMAGE_FONT"); }

  Image canvas{400, 400, WHITE};
  Draw draw{canvas};
};

using Lines = std::vector<std::string>;

TEST_F(Captions, WrappedSplitsParagraphsAtLineBoundaries) {
  const auto face = font(20);
  EXPECT_EQ(wrapped(draw, "", 100, *face), Lines{""});
  EXPECT_EQ(wrapped(draw, "a\n\nb", 100, *face), (Lines{"a", "", "b"}));
  EXPECT_EQ(wrapped(draw, "a\n", 100, *face), Lines{"a"});
  EXPECT_EQ(wrapped(draw,
                    "a\r\nb\rc\u2029d\x0b"
                    "e",
                    100, *face),
            (Lines{"a", "b", "c", "d", "e"}));
}

TEST_F(Captions, WrappedBreaksWhereTokensAllow) {
  const auto face = font(20);
  const double w = face->advance("well-known don't");
  // Joined words stay whole; the blank run at the break vanishes.
  EXPECT_EQ(wrapped(draw, "well-known don't   it’s", w, *face), (Lines{"well-known don't", "it’s"}));
  // Ideographs break between any two characters.
  const double two = face->advance("蓝牙");
  EXPECT_EQ(wrapped(draw, "蓝牙耳机无", two, *face).size(), 3u);
  // A comma never starts a line: with no earlier break it overflows this one (and the caption
  // is fitted smaller).
  EXPECT_EQ(wrapped(draw, "abc,", face->advance("abc"), *face), (Lines{"abc,"}));
  // A word is never split, whatever its letters: it overflows (and the caption is fitted smaller).
  EXPECT_EQ(wrapped(draw, "café crème", face->advance("caf"), *face), (Lines{"café", "crème"}));
}

// Buyers read a line that starts with a comma or a closing bracket, or ends with an opening
// one, as a typesetting error: the word before such a mark goes down with it instead.
TEST_F(Captions, NoLineStartsWithClosingPunctuationOrEndsWithAnOpeningBracket) {
  ::setenv("IMAGE_FONT", "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 1);
  const auto face = font(20);
  const std::vector<std::string> closing = {",",  ".",  ";",  ":",  "!",  "?",  ")",  "]",  "%",  "，", "。", "；",
                                            "：", "！", "？", "、", "）", "」", "』", "》", "】", "…",  "”"};
  const std::vector<std::string> opening = {"(", "[", "（", "「", "《", "“"};
  const auto starts_badly = [&](const std::string& line) {
    return std::any_of(closing.begin(), closing.end(), [&](const std::string& m) { return line.starts_with(m); });
  };
  const auto ends_badly = [&](const std::string& line) {
    return std::any_of(opening.begin(), opening.end(), [&](const std::string& m) { return line.ends_with(m); });
  };
  const auto without_blanks = [](std::string s) {
    std::erase_if(s, [](char c) { return c == ' '; });
    return s;
  };
  const char* const captions[] = {
      "Stainless steel, dishwasher safe; leak-proof (silicone seal) lid. Keeps drinks cold!",
      "Double-wall vacuum insulation: 24 h cold, 12 h hot, 100% BPA-free (tested).",
      "双层真空保温，冷饮保持24小时；热饮保持12小时。防滑外壳（粉末涂层），可放入车载杯架！",
      "「便携」设计，《旅行》必备……容量500毫升、重量380克。",
      "高26.5厘米，直径7.4厘米，重380克（不含盖）。“一键开盖”",
  };
  for (const char* caption : captions)
    for (double width = face->advance("WW"); width < face->advance(caption); width += 7) {
      const Lines lines = wrapped(draw, caption, width, *face);
      std::string joined;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_FALSE(i > 0 && starts_badly(lines[i])) << caption << " at " << width << ": " << lines[i];
        EXPECT_FALSE(i + 1 < lines.size() && ends_badly(lines[i])) << caption << " at " << width << ": " << lines[i];
        joined += lines[i];
      }
      EXPECT_EQ(without_blanks(joined), without_blanks(caption)) << width;
    }
  // Otherwise the wrapping is what it was: the break falls before the word, not the mark.
  const double w = face->advance("Stainless steel");
  EXPECT_EQ(wrapped(draw, "Stainless steel, dishwasher safe", w, *face),
            (Lines{"Stainless", "steel,", "dishwasher", "safe"}));
}

TEST_F(Captions, TabsAreBlanksAndMissingCharactersAreDrawnFromAnotherFaceOrNotAtAll) {
  const auto face = font(30);
  // A tab measures and draws as a blank.
  EXPECT_DOUBLE_EQ(face->advance("a\tb"), face->advance("a b"));
  Image tab(200, 60, WHITE), blank(200, 60, WHITE);
  face->draw(tab, 5, 5, "a\tb", CAPTION_INK);
  face->draw(blank, 5, 5, "a b", CAPTION_INK);
  EXPECT_EQ(tab, blank);
  // A character no installed face has takes no room and leaves no mark.
  Image with(200, 60, WHITE), without(200, 60, WHITE);
  face->draw(with, 5, 5, "ab\U000F0000c", CAPTION_INK);
  face->draw(without, 5, 5, "abc", CAPTION_INK);
  EXPECT_EQ(with, without);
  EXPECT_DOUBLE_EQ(face->advance("ab\U000F0000c"), face->advance("abc"));
  // An emoji the caption face lacks comes from the colour emoji face: colour, about one em.
  Image gift(200, 60, WHITE);
  face->draw(gift, 5, 5, "\U0001F381", CAPTION_INK);
  int coloured = 0;
  for (int y = 0; y < gift.height; ++y)
    for (int x = 0; x < gift.width; ++x) {
      const Rgba p = gift.at(x, y);
      coloured += std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b}) > 60;
    }
  EXPECT_GT(coloured, 100);
  EXPECT_NEAR(face->advance("\U0001F381"), 30, 10);
}

TEST_F(Captions, WrappedKeepsLeadingBlanksAndYieldsAnEmptyLineBeforeAWideWord) {
  const auto face = font(20);
  EXPECT_EQ(wrapped(draw, "  ab cd", face->advance("  ab cd"), *face), Lines{"  ab cd"});
  EXPECT_EQ(wrapped(draw, "   word", face->advance("word"), *face), (Lines{"", "word"}));
  // A token is never split, even when it cannot fit.
  EXPECT_EQ(wrapped(draw, "unbreakable", 5, *face), Lines{"unbreakable"});
}

TEST_F(Captions, LayoutPicksTheLargestSizeThatFits) {
  const Box box{0, 0, 380, 100};
  const CaptionLayout one = layout_caption(draw, "Hi", box, 64);
  EXPECT_EQ(one.size, 64);
  EXPECT_EQ(line_pitch(one.size), 96);
  const CaptionLayout two = layout_caption(draw, "Hi\nthere", box, 64);
  EXPECT_EQ(two.lines.size(), 2u);
  EXPECT_LE(two.size, 33);  // 34 would need 2 x 51 > 100
  EXPECT_EQ(two.size, 33);
}

TEST_F(Captions, PitchIsFloorOfOneAndAHalfTimesTheSize) {
  const std::pair<int, int> cases[] = {{64, 96}, {58, 87}, {54, 81}, {48, 72}, {46, 69}, {14, 21}, {33, 49}};
  for (const auto& [size, pitch] : cases) EXPECT_EQ(line_pitch(size), pitch) << size;
}

TEST_F(Captions, FitTextFailsWithoutDrawingWhenEvenTheSmallestSizeDoesNotFit) {
  const Image before = canvas;
  const auto message = [&](std::string_view text, const Box& box) -> std::string {
    try {
      fit_text(draw, text, box, 54);
    } catch (const CaptionDoesNotFit& e) {
      return e.what();
    }
    return "fitted";
  };
  EXPECT_EQ(message("Supercalifragilisticexpialidocious", Box{0, 0, 60, 400}),
            "Caption does not fit. Shorten the title or feature text.");
  EXPECT_EQ(message("", Box{0, 0, 200, 20.9}), "Caption does not fit. Shorten the title or feature text.");
  EXPECT_EQ(canvas, before);
  EXPECT_EQ(message("", Box{0, 0, 200, 21}), "fitted");
  EXPECT_EQ(canvas, before);  // an empty caption draws nothing
}

TEST_F(Captions, FitTextDrawsLeftAlignedFromTheTopInTheCaptionColour) {
  fit_text(draw, "Travel bottle", Box{50.5, 30.25, 300, 100}, 40);
  int darkest = 255, left = 400, top = 400, bottom = -1;
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 400; ++x) {
      const Rgba p = canvas.at(x, y);
      if (p == WHITE) continue;
      darkest = std::min<int>(darkest, p.r);
      left = std::min(left, x), top = std::min(top, y), bottom = std::max(bottom, y);
    }
  EXPECT_EQ(darkest, CAPTION_INK.r);  // full coverage is exactly the ink
  EXPECT_GE(left, 50);
  EXPECT_LE(left, 56);
  EXPECT_GE(top, 30);  // nothing above the ascender line
  EXPECT_LE(bottom, 30 + 100);
}

TEST_F(Captions, DrawingHonoursFractionalPositions) {
  Image a(60, 40, WHITE), b(60, 40, WHITE);
  const auto face = font(20);
  face->draw(a, 10.0, 5, "l", CAPTION_INK);
  face->draw(b, 10.5, 5, "l", CAPTION_INK);
  EXPECT_NE(a, b);
}

TEST(Font, FirstExistingCandidateIsFinalAndUnloadableFilesFail) {
  test::TempDir dir;
  write_file(dir / "broken.ttf", "not a font");
  ::setenv("IMAGE_FONT", (dir / "broken.ttf").c_str(), 1);
  EXPECT_THROW(font(20), FontError);
  ::setenv("IMAGE_FONT", (dir / "missing.ttf").c_str(), 1);  // skipped: does not exist
  EXPECT_EQ(font(20)->size(), 20);
  ::unsetenv("IMAGE_FONT");
}

}  // namespace
}  // namespace pictora

namespace pictora {
namespace {

TEST(Font, WithoutAnyCandidateTheBuiltInFaceKeepsItsOwnSizeWhileThePitchFollowsTheTriedSize) {
  FaceCache faces(find_font_source({"/nonexistent/a.ttf", "/nonexistent/b.ttc"}));
  EXPECT_EQ(faces.get(40)->size(), faces.get(14)->size());
  Image canvas(300, 300, WHITE);
  Draw draw{canvas, &faces};
  // Two lines in a 100-pixel box: sizes down to 33 give a pitch that fits two lines.
  const CaptionLayout layout = layout_caption(draw, "a\nb", Box{0, 0, 280, 100}, 64);
  EXPECT_EQ(layout.size, 33);
  fit_text(draw, "Built-in", Box{0, 0, 280, 100}, 64);
  EXPECT_NE(canvas, Image(300, 300, WHITE));
}

}  // namespace
}  // namespace pictora
