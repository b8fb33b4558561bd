// Captions as sellers write them, in every script the packs are made for: where lines break,
// which face draws them, which way they read, and which characters are refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/digest.h"
#include "image/text.h"

namespace pictora {
namespace {

using Lines = std::vector<std::string>;

// The shipped caption face (fontconfig supplies the faces for other scripts).
class ScriptCaptions : public ::testing::Test {
 protected:
  void SetUp() override { ::unsetenv("IMAGE_FONT"); }

  Image canvas{10, 10, WHITE};
  FaceCache faces{find_font_source()};
  Draw draw{canvas, &faces};
};

std::string hash_of(const Image& image) {
  return sha256_hex(std::string_view(reinterpret_cast<const char*>(image.pixels.data()), image.pixels.size()));
}

// English captions that no script rule touches keep their lines and their pixels byte for byte,
// and Chinese ones their lines (their face is chosen by language now): these were taken before
// line breaking moved to ICU.
TEST_F(ScriptCaptions, EnglishAndChineseCaptionsKeepTheirLines) {
  struct Pin {
    const char* caption;
    const char* lines_sha256;   // every width from 60 to the caption's own by 9 px, at 24 px
    const char* pixels_sha256;  // drawn by fit_text in a 420 x 200 box from 54 px down
  };
  const Pin english[] = {
      {"Stainless steel, dishwasher safe; leak-proof lid. Keeps drinks cold!",
       "503a83ac479ae3769daae417da627648bce90ead911009fb14a132850f18bda7",
       "74fdcb7e39afde129576e79dab5669c896c6387915f6d89ebeff6764a09bbd6a"},
      {"Premium travel bottle for hikers, commuters and everyday errands",
       "c63716a2dedd7a1dc4e12769631d30d1b21fc635ac50f7f30e1d22a10e61cb93",
       "e45a6a53141abb2600d4f5d7f2ebbda31cb619b94c017abb73339c4d6114798a"},
      {"Soft-touch grip (silicone sleeve) and a wide mouth for ice cubes.",
       "2ee841d96ae3126514147aa6b3be4a81faff35b93eb1fb8533c141e6cf6235e8",
       "c92d219c0b23166ca3de8b2680125d3925af092609d1808d97d95f73f54ad5bc"},
  };
  const auto face = draw.font(24);
  for (const Pin& pin : english) {
    std::string all;
    for (double width = 60; width < face->advance(pin.caption); width += 9) {
      for (const std::string& line : wrapped(draw, pin.caption, width, *face)) all += line + "|";
      all += "\n";
    }
    Image drawn(420, 200, WHITE);
    Draw on{drawn, &faces};
    fit_text(on, pin.caption, Box{10, 10, 400, 180}, 54);
    EXPECT_EQ(sha256_hex(all), pin.lines_sha256) << pin.caption;
    EXPECT_EQ(hash_of(drawn), pin.pixels_sha256) << pin.caption;
  }
  const char* const thermos = "双层真空保温，冷饮长久冰爽；热饮持久温暖。防滑外壳（粉末涂层），可放入车载杯架！";
  const char* const travel = "「便携」设计，《旅行》必备……轻巧耐用、容量充足。";
  const struct {
    const char* caption;
    double width;
    Lines lines;
  } chinese[] = {
      {thermos,
       114,
       {"双层真空", "保温，冷", "饮长久冰", "爽；热饮", "持久温", "暖。防滑", "外壳（粉", "末涂", "层），可",
        "放入车载", "杯架！"}},
      {thermos,
       168,
       {"双层真空保温，", "冷饮长久冰爽；", "热饮持久温暖。", "防滑外壳（粉末", "涂层），可放入", "车载杯架！"}},
      {thermos, 276, {"双层真空保温，冷饮长久", "冰爽；热饮持久温暖。防", "滑外壳（粉末涂层），可", "放入车载杯架！"}},
      {thermos, 600, {"双层真空保温，冷饮长久冰爽；热饮持久温暖。防滑外壳", "（粉末涂层），可放入车载杯架！"}},
      {travel, 114, {"「便携」", "设计，", "《旅行》", "必备……", "轻巧耐", "用、容量", "充足。"}},
      {travel, 168, {"「便携」设计，", "《旅行》必", "备……轻巧耐", "用、容量充足。"}},
      {travel, 384, {"「便携」设计，《旅行》必备……轻", "巧耐用、容量充足。"}},
  };
  for (const auto& pin : chinese)
    EXPECT_EQ(wrapped(draw, pin.caption, pin.width, *face), pin.lines) << pin.caption << " at " << pin.width;
}

}  // namespace
}  // namespace pictora
