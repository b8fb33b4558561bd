#include "image/render.h"

#include <gtest/gtest.h>
#include <vips/vips8>

#include "core/utils/files.h"
#include "core/utils/media.h"
#include "core/utils/zip.h"
#include "image/cutout.h"
#include "image/encode.h"
#include "image/load.h"
#include "image/ops.h"
#include "image/templates.h"
#include "support/samples.h"
#include "support/temp_dir.h"

namespace pictora {
namespace {

const Json kSelfTestBrief = Json::parse(R"({"title": "Travel bottle", "features": "Blue finish",
  "dimensions": "Height 24 cm", "style": "studio",
  "platforms": ["amazon", "temu", "tiktok", "independent_store"]})");

class Render : public ::testing::Test {
 protected:
  void SetUp() override { write_file(dir / "sample.png", encode_png(test::self_test_sample())); }

  std::vector<OutputEntry> render(const Json& brief, const BackgroundFn& bg = {}, const CutoutFn& cut = cutout) {
    const BackgroundFn white = [this](const Brief&) {
      ++background_calls;
      return std::pair{Image(512, 512, WHITE), std::string("offline-smoke")};
    };
    // As a brief file arrives: its manifest records the file's members as they are.
    return render_pack(dir / "sample.png", brief_from_json(brief), dir / "outputs", bg ? bg : white, cut, &brief);
  }

  std::vector<std::string> files() const {
    std::vector<std::string> names;
    if (!fs::exists(dir / "outputs")) return names;
    for (const auto& e : fs::directory_iterator(dir / "outputs")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempDir dir;
  int background_calls = 0;
};

TEST_F(Render, SelfTestPackHasTwentyTwoEntriesInPackOrder) {
  const std::vector<OutputEntry> entries = render(kSelfTestBrief);
  ASSERT_EQ(entries.size(), 22u);
  EXPECT_EQ(background_calls, 1);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  const std::vector<std::string> expected = {"product-cutout.png",
                                             "amazon-main.jpg",
                                             "amazon-scene.jpg",
                                             "amazon-features.jpg",
                                             "amazon-dimensions.jpg",
                                             "amazon-banner.jpg",
                                             "temu-main.jpg",
                                             "temu-scene.jpg",
                                             "temu-features.jpg",
                                             "temu-dimensions.jpg",
                                             "tiktok-main.jpg",
                                             "tiktok-scene.jpg",
                                             "tiktok-features.jpg",
                                             "tiktok-dimensions.jpg",
                                             "tiktok-social.jpg",
                                             "independent_store-main.jpg",
                                             "independent_store-scene.jpg",
                                             "independent_store-features.jpg",
                                             "independent_store-dimensions.jpg",
                                             "independent_store-banner.jpg",
                                             "manifest.json",
                                             "product-image-pack.zip"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(entries[0], (OutputEntry{"product-cutout.png", "cutout", "all", 121, 261}));
  EXPECT_EQ(entries[5], (OutputEntry{"amazon-banner.jpg", "banner", "amazon", 1464, 600}));
  EXPECT_EQ(entries[14], (OutputEntry{"tiktok-social.jpg", "social", "tiktok", 1080, 1920}));
  EXPECT_EQ(entries[20], (OutputEntry{"manifest.json", "manifest", "all", std::nullopt, std::nullopt}));
  EXPECT_EQ(entries[21], (OutputEntry{"product-image-pack.zip", "bundle", "all", std::nullopt, std::nullopt}));

  // Every image decodes at its listed size.
  for (std::size_t i = 0; i < 20; ++i) {
    const Image img = load_image(dir / "outputs" / entries[i].name);
    EXPECT_EQ(img.width, *entries[i].width) << entries[i].name;
    EXPECT_EQ(img.height, *entries[i].height) << entries[i].name;
  }
  std::vector<std::string> zipped(names.begin(), names.begin() + 21);
  EXPECT_EQ(zip_names(dir / "outputs/product-image-pack.zip"), zipped);
  for (const std::string& name : zipped)
    EXPECT_EQ(zip_member(dir / "outputs/product-image-pack.zip", name), read_file(dir / "outputs" / name)) << name;
}

TEST_F(Render, ManifestRecordsFactsTimingsAndImagesInItsExactLayout) {
  render(kSelfTestBrief);
  const std::string text = read_file(dir / "outputs/manifest.json");
  EXPECT_TRUE(text.starts_with("{\n  \"timings\": {\n    \"cutout_ms\": ")) << text.substr(0, 60);
  EXPECT_TRUE(text.ends_with("\n  }\n}"));
  EXPECT_NE(text.find("  \"source_size\": [\n    300,\n    300\n  ],\n"), std::string::npos);
  const Json m = parse_json(text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : m.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"timings", "template_version", "sku", "title", "source_size",
                                            "ai_background_native_size", "quality", "model", "outputs",
                                            "review_required", "facts"}));
  // The 121 × 261 product is drawn 653 × 1408 in the main image: 5.4 times.
  EXPECT_EQ(m["quality"]["enlargement"], 5.4);
  EXPECT_EQ(m["quality"]["main_fill"], 0.88);
  EXPECT_GT(m["quality"]["edge_contrast"].get<int>(), 100);
  EXPECT_EQ(m["template_version"], config()["version"]);
  EXPECT_EQ(m["sku"], "");
  EXPECT_EQ(m["model"], "offline-smoke");
  EXPECT_EQ(m["ai_background_native_size"], Json::array({512, 512}));
  EXPECT_EQ(m["outputs"].size(), 20u);
  EXPECT_EQ(m["outputs"][0], Json::parse(R"({"name": "product-cutout.png", "kind": "cutout", "platform": "all",
                                              "width": 121, "height": 261})"));
  EXPECT_EQ(m["review_required"].size(), 5u);
  EXPECT_EQ(m["review_required"][2],
            "1600px exports may include resized AI backgrounds; not native high-resolution detail.");
  EXPECT_EQ(m["facts"], kSelfTestBrief);
  for (const char* t : {"cutout_ms", "model_ms", "layout_ms"}) EXPECT_TRUE(m["timings"][t].is_number_integer()) << t;
}

TEST_F(Render, EmptyFeaturesAndDimensionsLeaveOnlyTheOtherImages) {
  Json brief = kSelfTestBrief;
  brief["features"] = "";
  brief.erase("dimensions");
  brief["platforms"] = {"temu", "tiktok"};
  std::vector<std::string> names;
  for (const auto& e : render(brief)) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"product-cutout.png", "temu-main.jpg", "temu-scene.jpg", "tiktok-main.jpg",
                                             "tiktok-scene.jpg", "tiktok-social.jpg", "manifest.json",
                                             "product-image-pack.zip"}));
}

TEST(ProductBox, SquarePresetRectanglesBeforeCentring) {
  struct Case {
    const char* kind;
    std::array<int, 4> expected;
  };
  // 0.57 x 1600 lies just below 912 in double precision, so the last height truncates to 911.
  const Case cases[] = {{"main", {96, 96, 1408, 1408}},
                        {"scene", {256, 400, 1088, 1072}},
                        {"features", {96, 416, 736, 1040}},
                        {"dimensions", {240, 352, 1120, 911}}};
  for (const Case& c : cases) {
    const Box b = product_box(c.kind, 1600, 1600);
    EXPECT_EQ((std::array<int, 4>{static_cast<int>(b.x), static_cast<int>(b.y), static_cast<int>(b.w),
                                  static_cast<int>(b.h)}),
              c.expected)
        << c.kind;
  }
}

TEST_F(Render, CaptionThatDoesNotFitTheBannerStopsAfterThatPlatformsEarlierImages) {
  Json brief = kSelfTestBrief;
  // One token: fits the wide title boxes of features and dimensions, not the banner's.
  brief["title"] = std::string(60, 'W');
  brief["platforms"] = {"temu", "amazon", "tiktok"};
  try {
    render(brief);
    FAIL() << "rendered";
  } catch (const CaptionDoesNotFit&) {
  }
  EXPECT_EQ(files(), (std::vector<std::string>{"amazon-dimensions.jpg", "amazon-features.jpg", "amazon-main.jpg",
                                               "amazon-scene.jpg", "product-cutout.png", "temu-dimensions.jpg",
                                               "temu-features.jpg", "temu-main.jpg", "temu-scene.jpg"}));
}

TEST_F(Render, BadPhotoOrFailedCutoutCostsNoBackgroundAndWritesNothing) {
  write_file(dir / "sample.png", "not an image");
  EXPECT_THROW(render(kSelfTestBrief), ImageRefused);
  // A camera JPEG with a stretch of its data overwritten: it would decode half grey.
  ensure_vips();
  const vips::VImage noise = vips::VImage::gaussnoise(900, 700, vips::VImage::option()->set("mean", 128));
  VipsBlob* blob = noise.cast(VIPS_FORMAT_UCHAR).bandjoin({noise, noise}).cast(VIPS_FORMAT_UCHAR).jpegsave_buffer();
  std::size_t n = 0;
  const void* data = vips_blob_get(blob, &n);
  std::string jpeg(static_cast<const char*>(data), n);
  vips_area_unref(VIPS_AREA(blob));
  unsigned seed = 11;
  for (std::size_t i = n / 2; i < n / 2 + 2048; ++i)
    jpeg[i] = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
  write_file(dir / "sample.png", jpeg);
  EXPECT_THROW(render(kSelfTestBrief), ImageRefused);
  write_file(dir / "sample.png", encode_png(Image(50, 50, Rgba{0, 0, 0, 0})));
  EXPECT_THROW(render(kSelfTestBrief), ProductNotIsolated);
  EXPECT_EQ(background_calls, 0);
  EXPECT_TRUE(files().empty());
}

TEST_F(Render, TransparentBackgroundKeepsItsStoredColourAndTheCutoutItsAlpha) {
  // A background of exactly the square size is used as it is: its transparent red stays red.
  const BackgroundFn clear_red = [](const Brief&) {
    return std::pair{Image(1600, 1600, Rgba{255, 0, 0, 0}), std::string("m")};
  };
  Json brief = kSelfTestBrief;
  brief["platforms"] = {"temu"};
  render(brief, clear_red);
  const Image scene = load_image(dir / "outputs/temu-scene.jpg");
  EXPECT_GT(scene.at(20, 20).r, 240);
  EXPECT_LT(scene.at(20, 20).g, 20);
  const Image cut = load_image(dir / "outputs/product-cutout.png");
  EXPECT_EQ(cut.at(0, 0).a, 255);
  EXPECT_EQ(cut, crop_to_product(test::self_test_sample()));
}

TEST_F(Render, SmallBackgroundIsEnlargedAndItsNativeSizeRecorded) {
  const BackgroundFn tiny = [](const Brief&) {
    return std::pair{Image(40, 30, Rgba{10, 120, 10, 255}), std::string("m")};
  };
  Json brief = kSelfTestBrief;
  brief["platforms"] = {"tiktok"};
  render(brief, tiny);
  const Json m = read_json(dir / "outputs/manifest.json");
  EXPECT_EQ(m["ai_background_native_size"], Json::array({40, 30}));
  const Image social = load_image(dir / "outputs/tiktok-social.jpg");
  EXPECT_EQ(social.width, 1080);
  EXPECT_NEAR(social.at(20, 1900).g, 120, 3);
}

TEST_F(Render, SidewaysPhotoIsLaidOutUpright) {
  ensure_vips();
  vips::VImage stored = vips::VImage::black(80, 40).new_from_image({200, 30, 30}).cast(VIPS_FORMAT_UCHAR).copy();
  stored.set(VIPS_META_ORIENTATION, 6);
  VipsBlob* blob = stored.jpegsave_buffer();
  std::size_t n = 0;
  const void* data = vips_blob_get(blob, &n);
  write_file(dir / "sample.png", std::string_view(static_cast<const char*>(data), n));
  vips_area_unref(VIPS_AREA(blob));
  Json brief = kSelfTestBrief;
  brief["platforms"] = {"temu"};
  const auto entries = render(brief, {}, [](const Image& photo) { return photo; });
  EXPECT_EQ(entries[0].width, 40);
  EXPECT_EQ(entries[0].height, 80);
  EXPECT_EQ(read_json(dir / "outputs/manifest.json")["source_size"], Json::array({40, 80}));
}

TEST_F(Render, RenderingTwiceGivesTheSameBytes) {
  Json brief = kSelfTestBrief;
  brief["platforms"] = {"amazon", "tiktok"};
  render(brief);
  const std::string first = read_file(dir / "outputs/tiktok-social.jpg");
  const std::string banner = read_file(dir / "outputs/amazon-banner.jpg");
  render(brief);
  EXPECT_EQ(read_file(dir / "outputs/tiktok-social.jpg"), first);
  EXPECT_EQ(read_file(dir / "outputs/amazon-banner.jpg"), banner);
}

// Image editors and marketplaces read a JPEG's JFIF header and a PNG's physical size: every
// JPEG carries the header a default encoder writes (JFIF 1.01, aspect ratio 1:1, no physical
// resolution) and the cutout claims no resolution at all.
TEST_F(Render, PackFilesCarryTheHeadersEditorsExpect) {
  Json brief = kSelfTestBrief;
  brief["platforms"] = {"amazon"};
  const std::string jfif("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
  for (const OutputEntry& e : render(brief)) {
    const std::string bytes = read_file(dir / "outputs" / e.name);
    if (e.name.ends_with(".jpg")) {
      EXPECT_EQ(bytes.substr(0, jfif.size()), jfif) << e.name;
      EXPECT_EQ(load_image(dir / "outputs" / e.name).width, e.width) << e.name;
    }
    if (e.name.ends_with(".png")) {
      EXPECT_EQ(bytes.find("pHYs"), std::string::npos) << e.name;
      EXPECT_EQ(load_image(dir / "outputs" / e.name).width, e.width) << e.name;
    }
  }
}

TEST_F(Render, APlatformNamedTwiceIsRenderedOnce) {
  Json brief = kSelfTestBrief;
  brief["platforms"] = {"temu", "amazon", "temu"};
  const std::vector<OutputEntry> entries = render(brief);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"product-cutout.png", "temu-main.jpg", "temu-scene.jpg",
                                             "temu-features.jpg", "temu-dimensions.jpg", "amazon-main.jpg",
                                             "amazon-scene.jpg", "amazon-features.jpg", "amazon-dimensions.jpg",
                                             "amazon-banner.jpg", "manifest.json", "product-image-pack.zip"}));
  EXPECT_EQ(read_json(dir / "outputs/manifest.json")["facts"]["platforms"], brief["platforms"]);
  EXPECT_EQ(background_calls, 1);
}

TEST_F(Render, ABriefWithoutItsArrivedFormIsRecordedInItsStoredForm) {
  Brief brief = brief_from_json(kSelfTestBrief);
  brief.platforms = {"temu"};
  render_pack(
      dir / "sample.png", brief, dir / "outputs",
      [](const Brief&) {
        return std::pair{Image(512, 512, WHITE), std::string("m")};
      },
      cutout);
  const Json m = read_json(dir / "outputs/manifest.json");
  EXPECT_EQ(dump_json(m["facts"], JsonLayout::OneLine), dump_json(to_json(brief), JsonLayout::OneLine));
  EXPECT_EQ(m["sku"], "");
  EXPECT_EQ(m["title"], "Travel bottle");
}

// A one-colour background is filled instead of scaled: the very pixels scaling would give, for
// every picture size of the shipped presets and backgrounds smaller and larger than them.
TEST(FittedBackground, OneColourIsThePictureScalingWouldGive) {
  for (const Rgba colour : {WHITE, Rgba{12, 200, 99, 255}, Rgba{0, 0, 0, 255}})
    for (const auto& [bw, bh] : {std::pair{512, 512}, std::pair{1024, 768}, std::pair{3000, 2000}})
      for (const auto& [tw, th] :
           {std::pair{1600, 1600}, std::pair{1464, 600}, std::pair{1080, 1920}, std::pair{1920, 800}}) {
        const Image background(bw, bh, colour);
        const Image scaled = resample(background, tw, th, [&] {
          const double target = static_cast<double>(tw) / th, source = static_cast<double>(bw) / bh;
          const double rw = source > target ? target * bh : bw, rh = source < target ? bw / target : bh;
          return Region{(bw - rw) / 2, (bh - rh) / 2, (bw + rw) / 2, (bh + rh) / 2};
        }());
        EXPECT_EQ(fitted_background(background, tw, th), scaled) << bw << "x" << bh << " to " << tw << "x" << th;
      }
}

TEST(Config, ReadsAfreshAndRefusesAByteOrderMark) {
  test::TempDir dir;
  write_file(dir / "t.json", R"({"platforms": {}, "styles": {}, "version": 1})");
  EXPECT_EQ(config(dir / "t.json")["version"], 1);
  write_file(dir / "t.json", R"({"platforms": {}, "styles": {}, "version": 2})");
  EXPECT_EQ(config(dir / "t.json")["version"], 2);
  write_file(dir / "t.json", "\xEF\xBB\xBF{}");
  EXPECT_THROW(config(dir / "t.json"), JsonError);
  write_file(dir / "t.json", "{");
  EXPECT_THROW(config(dir / "t.json"), JsonError);
}

TEST(Config, ShippedTemplatesKeepThePlatformOrderAndTheSelfTestsOptionalImages) {
  const Json t = config();
  std::vector<std::string> keys;
  int optional = 0;
  for (const auto& [k, preset] : t["platforms"].items()) {
    keys.push_back(k);
    optional += preset.contains("banner") + preset.contains("social");
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"amazon", "temu", "tiktok", "independent_store"}));
  EXPECT_EQ(optional, 3);
  EXPECT_TRUE(t["styles"].contains("studio"));
  EXPECT_EQ(t.begin().key(), "platforms");
}

}  // namespace
}  // namespace pictora

namespace pictora {
namespace {

// What the seller is warned of before paying, judged from the cutout as the pack will show it.
TEST(AssessProduct, WarnsOfSoftSmallSparseAndWhiteOnWhiteProducts) {
  const Brief brief = brief_from_json(Json::parse(R"({"title": "Bottle", "features": "Cold 24 h", "dimensions": "24 cm",
    "platforms": ["amazon"], "style": "studio"})"));
  const auto product = [](int w, int h, Rgba colour) { return Image(w, h, colour); };
  const Rgba dark{40, 60, 90, 255};
  struct Case {
    const char* name;
    Image cutout;
    std::vector<std::string> starts;  // of the warnings, in order
  };
  Image shadowed = product(1500, 1000, dark);
  for (int y = 0; y < 1000; ++y)
    for (int x = 1000; x < 1500; ++x) shadowed.row(y)[x * 4 + 3] = 60;  // a long soft shadow to the right
  const Case cases[] = {
      {"a large dark product", product(1500, 1500, dark), {}},
      {"a small photo", product(200, 300, dark), {"the photo is small: results may look soft (enlarged 4.7×)"}},
      {"a product beside its long shadow", shadowed, {"the product fills only 58 % of the main image"}},
      {"white on white", product(1500, 1500, Rgba{250, 250, 248, 255}), {"the product's edges barely stand out"}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> warnings = product_warnings(assess_product(c.cutout, brief));
    ASSERT_EQ(warnings.size(), c.starts.size()) << c.name << ": " << (warnings.empty() ? "" : warnings[0]);
    for (std::size_t i = 0; i < warnings.size(); ++i) EXPECT_TRUE(warnings[i].starts_with(c.starts[i])) << warnings[i];
  }
}

}  // namespace
}  // namespace pictora
