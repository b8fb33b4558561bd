// The features, dimensions and banner pictures as a buyer reads them: the seller's features as a
// list, the seller's figures beside lines along the product, titles centred in their panels.
#include "image/infographic.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "core/utils/files.h"
#include "image/encode.h"
#include "image/load.h"
#include "image/render.h"
#include "support/temp_dir.h"

namespace pictora {
namespace {

TEST(FeatureItems, SplitAtLineBreaksAndSemicolonsWithTheLeadPhraseApart) {
  struct Case {
    const char* name;
    const char* features;
    std::vector<FeatureItem> items;
  };
  const Case cases[] = {
      {"colon and dash lead phrases",
       "Leak-proof: seals tight\nKeeps cold – 24 h; Light",
       {{"Leak-proof:", " seals tight"}, {"Keeps cold", " – 24 h"}, {"", "Light"}}},
      {"full-width marks", "防泼水：日常使用；保冷 24 小时", {{"防泼水：", "日常使用"}, {"", "保冷 24 小时"}}},
      {"a time is no lead phrase", "Timer to 12:30", {{"", "Timer to 12:30"}}},
      {"blank and empty items dropped", " A ;; \r\n B ", {{"", "A"}, {"", "B"}}},
      {"a colon ending the item leads nothing", "Note:", {{"", "Note:"}}},
      {"the fifth holds the rest as typed",
       "a;b;c;d;e: f;g\nh",
       {{"", "a"}, {"", "b"}, {"", "c"}, {"", "d"}, {"e:", " f;g\nh"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(feature_items(c.features), c.items) << c.name;
}

TEST(DimensionFigures, TieFiguresNamingOneSideAndKeepTheRestInOrder) {
  struct Case {
    const char* name;
    const char* dimensions;
    DimensionFigures figures;
  };
  const Case cases[] = {
      {"width typed first", "Width 7 cm; Height 24 cm; 350 g", {"Height 24 cm", "Width 7 cm", {"350 g"}}},
      {"letters and diameter", "H 24 cm, Ø 7,5 cm", {"H 24 cm", "Ø 7,5 cm", {}}},
      {"length stands in for width",
       "Length 44 cm\nHeight 3 cm\nWidth of the box unknown",
       {"Height 3 cm", "Length 44 cm", {"Width of the box unknown"}}},
      {"no side named", "24 × 7 × 7 cm", {"", "", {"24 × 7 × 7 cm"}}},
      {"two sides in one figure", "24 × 7 cm (H × W)", {"", "", {"24 × 7 cm (H × W)"}}},
      {"two languages",
       "Height 26.5 cm, weight 380 g / 高26.5厘米, speed 3 km/h",
       {"Height 26.5 cm", "", {"weight 380 g", "高26.5厘米", "speed 3 km/h"}}},
      {"Chinese", "高 24 厘米，直径 7 厘米", {"高 24 厘米", "直径 7 厘米", {}}},
      {"Korean", "높이 24cm, 너비 7cm", {"높이 24cm", "너비 7cm", {}}},
      {"Japanese", "高さ24cm、幅7cm", {"高さ24cm", "幅7cm", {}}},
      {"Arabic", "الارتفاع 24 سم؛ العرض 7 سم", {"الارتفاع 24 سم", "العرض 7 سم", {}}},
      {"only the first of a side",
       "Height 24 cm; Height with lid 26 cm",
       {"Height 24 cm", "", {"Height with lid 26 cm"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(dimension_figures(c.dimensions), c.figures) << c.name;
}

// Skipping the sizes that cannot fit must never skip the one that does: the layout is the one
// trying every size from the largest gives.
TEST(FittedCaption, GivesTheLayoutTryingEverySizeGives) {
  ::unsetenv("IMAGE_FONT");
  Image canvas(10, 10, WHITE);
  FaceCache faces(find_font_source());
  const Draw draw{canvas, &faces};
  const char* const texts[] = {
      "Insulated steel travel bottle 750 ml, leak-proof lid / 不锈钢保温旅行水瓶 750毫升",
      "Double-wall vacuum insulation keeps drinks cold for 24 hours.\nPowder-coated  non-slip   grip",
      "双层真空保温：冷饮保持24小时，热饮保持12小时。防滑粉末涂层外壳，无双酚A杯盖，可放入车载杯架。",
      "زجاجة سفر معزولة تحافظ على البرودة 24 ساعة",
      "a b c d e f g h i j k l m n o p q r s t u v w x y z a b c d e f g h i j k l m n o p",
      "Supercalifragilisticexpialidocious",
  };
  const Box boxes[] = {{0, 0, 768, 672}, {0, 0, 592, 900}, {0, 0, 300, 120}, {0, 0, 900, 70}, {0, 0, 160, 400}};
  for (const char* text : texts)
    for (const Box& box : boxes) {
      const auto described = std::string(text) + " in " + std::to_string(box.w) + " x " + std::to_string(box.h);
      std::optional<CaptionLayout> every;
      try {
        every = layout_caption(draw, text, box, 72);
      } catch (const CaptionDoesNotFit&) {
      }
      if (!every) {
        EXPECT_THROW(fitted_caption(draw, text, box, 72), CaptionDoesNotFit) << described;
        continue;
      }
      const CaptionLayout fitted = fitted_caption(draw, text, box, 72);
      EXPECT_EQ(fitted.size, every->size) << described;
      EXPECT_EQ(fitted.lines, every->lines) << described;
    }
}

// A product cut out with its own soft shadow: a red solid body and faint grey alpha below it,
// which the measure lines must not follow.
Image product_with_shadow(int w, int solid_h, int shadow_h) {
  Image img(w, solid_h + shadow_h, Rgba{0, 0, 0, 0});
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = img.row(y) + x * 4;
      if (y < solid_h)
        p[0] = 210, p[1] = 40, p[2] = 40, p[3] = 255;
      else
        p[0] = p[1] = p[2] = 90, p[3] = 60;
    }
  return img;
}

struct Extent {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  void add(int x, int y) { x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y); }
  bool empty() const { return x1 < 0; }
};

bool near(const std::uint8_t* p, Rgba c, int tolerance) {
  return std::abs(p[0] - c.r) + std::abs(p[1] - c.g) + std::abs(p[2] - c.b) <= tolerance;
}
bool is_red(const std::uint8_t* p) { return p[0] > 150 && p[1] < 110 && p[2] < 110; }
bool is_ink(const std::uint8_t* p) { return p[0] < 110 && p[1] < 110 && p[2] < 110; }

// Pixels of `image` inside [x0, x1) × [y0, y1) that `pick` takes.
template <typename Pick>
Extent extent(const Image& image, int x0, int y0, int x1, int y1, Pick pick) {
  Extent e;
  for (int y = std::max(0, y0); y < std::min(image.height, y1); ++y)
    for (int x = std::max(0, x0); x < std::min(image.width, x1); ++x)
      if (pick(image.row(y) + x * 4)) e.add(x, y);
  return e;
}

class Infographics : public ::testing::Test {
 protected:
  void SetUp() override { ::unsetenv("IMAGE_FONT"); }

  // Renders a pack of `product` (the cutout as it is) and returns the picture `name`.
  Image render(const Image& product, const Json& brief, const std::string& name) {
    write_file(dir / "photo.png", encode_png(product));
    const BackgroundFn white = [](const Brief&) { return std::pair{Image(512, 512, WHITE), std::string("offline")}; };
    const CutoutFn as_is = [](const Image& photo) { return photo; };
    render_pack(dir / "photo.png", brief_from_json(brief), dir / "out", white, as_is, nullptr);
    return load_image(dir / "out" / name);
  }

  test::TempDir dir;
};

TEST_F(Infographics, DimensionLinesRunAlongTheSolidBodyWithTheFiguresBesideThem) {
  struct Case {
    const char* name;
    Image product;
  };
  const Case cases[] = {{"tall bottle", product_with_shadow(120, 260, 40)},
                        {"wide keyboard", product_with_shadow(440, 80, 20)}};
  const Json brief = Json::parse(R"({"title": "Bottle", "dimensions": "Width 7 cm; Height 24 cm; 350 g",
    "style": "studio", "platforms": ["temu"]})");
  const Rgba accent = accent_colour("studio");
  for (const Case& c : cases) {
    const Image img = render(c.product, brief, "temu-dimensions.jpg");
    const Extent body = extent(img, 0, 0, img.width, img.height, is_red);
    ASSERT_FALSE(body.empty()) << c.name;
    const auto is_accent = [&](const std::uint8_t* p) { return near(p, accent, 60); };
    // The height line: right of the body, from its top to its bottom (JPEG blurs a pixel or two).
    const Extent vertical = extent(img, body.x1 + 1, body.y0 - 20, body.x1 + 100, body.y1 + 20, is_accent);
    ASSERT_FALSE(vertical.empty()) << c.name;
    EXPECT_NEAR(vertical.y0, body.y0, 3) << c.name;
    EXPECT_NEAR(vertical.y1, body.y1, 3) << c.name;
    // The width line: under the body, from its left to its right, not under the shadow.
    const Extent horizontal = extent(img, body.x0 - 20, body.y1 + 1, body.x1 + 20, body.y1 + 100, is_accent);
    ASSERT_FALSE(horizontal.empty()) << c.name;
    EXPECT_NEAR(horizontal.x0, body.x0, 3) << c.name;
    EXPECT_NEAR(horizontal.x1, body.x1, 3) << c.name;
    // "Height 24 cm" to the right of its line, level with the body; "Width 7 cm" under its line;
    // "350 g" below that, centred under the product.
    const Extent height_text = extent(img, vertical.x1 + 5, body.y0, img.width, body.y1, is_ink);
    EXPECT_FALSE(height_text.empty()) << c.name;
    const Extent width_text = extent(img, 0, horizontal.y1 + 5, img.width, horizontal.y1 + 130, is_ink);
    ASSERT_FALSE(width_text.empty()) << c.name;
    EXPECT_NEAR((width_text.x0 + width_text.x1) / 2.0, (body.x0 + body.x1) / 2.0, 0.02 * img.width) << c.name;
    const Extent rest = extent(img, 0, width_text.y1 + 10, img.width, img.height, is_ink);
    ASSERT_FALSE(rest.empty()) << c.name;
    EXPECT_NEAR((rest.x0 + rest.x1) / 2.0, (body.x0 + body.x1) / 2.0, 0.02 * img.width) << c.name;
  }
}

TEST_F(Infographics, DimensionsNamingNoSideStayACaptionCentredUnderTheProduct) {
  const Json brief = Json::parse(R"({"title": "Bottle", "dimensions": "24 × 7 × 7 cm", "style": "studio",
    "platforms": ["temu"]})");
  const Image img = render(product_with_shadow(120, 260, 40), brief, "temu-dimensions.jpg");
  const Extent body = extent(img, 0, 0, img.width, img.height, is_red);
  const Extent caption = extent(img, 0, body.y1 + 60, img.width, img.height, is_ink);
  ASSERT_FALSE(caption.empty());
  EXPECT_NEAR((caption.x0 + caption.x1) / 2.0, img.width / 2.0, 0.01 * img.width);
  const Rgba accent = accent_colour("studio");
  EXPECT_TRUE(
      extent(img, 0, 0, img.width, img.height, [&](const std::uint8_t* p) { return near(p, accent, 60); }).empty());
}

TEST_F(Infographics, FeaturesAreBulletedItemsCentredInTheirPanel) {
  const Json brief = Json::parse(
      R"({"title": "Bottle", "features": "Leak-proof: the lid seals tight\nKeeps cold – 24 h; Fits cup holders",
    "style": "outdoor", "platforms": ["temu"]})");
  const Image img = render(product_with_shadow(120, 260, 40), brief, "temu-features.jpg");
  const Rgba accent = accent_colour("outdoor");
  const int panel_x = static_cast<int>(0.56 * img.width), panel_y = static_cast<int>(0.24 * img.height);
  // One bullet per item: rows of accent in the panel form three runs, top to bottom.
  std::vector<std::pair<int, int>> runs;
  for (int y = panel_y; y < img.height; ++y) {
    const bool any =
        !extent(img, panel_x, y, img.width, y + 1, [&](const std::uint8_t* p) { return near(p, accent, 60); }).empty();
    if (!any) continue;
    if (runs.empty() || y > runs.back().second + 1)
      runs.emplace_back(y, y);
    else
      runs.back().second = y;
  }
  EXPECT_EQ(runs.size(), 3u);
  const Extent block = extent(img, panel_x, panel_y, img.width, img.height, is_ink);
  ASSERT_FALSE(block.empty());
  // The panel runs from 0.26 to 0.91 of the height; the block's middle is the panel's within
  // the part of a line a descender-free last line leaves blank.
  EXPECT_NEAR((block.y0 + block.y1) / 2.0, 0.585 * img.height, 0.02 * img.height);
}

TEST_F(Infographics, BannerTitleGrowsWithTheCanvasAndSitsMidPanel) {
  const Json brief = Json::parse(R"({"title": "Bottle", "style": "studio", "platforms": ["independent_store"]})");
  const Image img = render(product_with_shadow(120, 260, 40), brief, "independent_store-banner.jpg");
  const Extent title = extent(img, 0, 0, img.width / 2, img.height, is_ink);
  ASSERT_FALSE(title.empty());
  // "Bottle" from the top of its "B" and "l" to its baseline: about 0.73 of the size.
  EXPECT_GT(title.y1 - title.y0, 0.055 * img.height);
  EXPECT_NEAR((title.y0 + title.y1) / 2.0, img.height / 2.0, 0.05 * img.height);
}

TEST(CheckCaptions, AFigureTooLongBesideItsLineIsRefusedBeforeAnyRequest) {
  ::unsetenv("IMAGE_FONT");
  Brief brief;
  brief.title = "Bottle";
  brief.style = "studio";
  brief.platforms = {"temu"};
  brief.dimensions = "Height " + std::string(60, '9') + " mm";  // one number: it never breaks
  EXPECT_THROW(check_captions_fit(brief), CaptionDoesNotFit);
  brief.dimensions = "Height 24 cm";
  EXPECT_NO_THROW(check_captions_fit(brief));
}

}  // namespace
}  // namespace pictora
