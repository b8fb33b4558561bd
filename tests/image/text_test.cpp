#include "image/text.h"

#include <gtest/gtest.h>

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
  // A comma that overflows starts the next line.
  EXPECT_EQ(wrapped(draw, "abc,", face->advance("abc"), *face), (Lines{"abc", ","}));
  // Non-ASCII letters split a word into tokens: "café" may break before "é".
  EXPECT_EQ(wrapped(draw, "café", face->advance("caf"), *face), (Lines{"caf", "é"}));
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
