#include "image/render.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <vips/vips8>

#include <cmath>
#include <cstring>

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

// Shared and const, so a test that needs another brief changes its own copy. With these four
// platforms the pack has 1 cutout, 4 x 4 standard images, 3 optional ones (two banners, one
// social), the manifest and the zip: 22 entries.
const Json kSelfTestBrief = Json::parse(R"({"title": "Travel bottle", "features": "Blue finish",
  "dimensions": "Height 24 cm", "style": "studio",
  "platforms": ["amazon", "temu", "tiktok", "independent_store"]})");

class Render : public ::testing::Test {
 protected:
  // Tests that need another photo overwrite this same file before they call render().
  void SetUp() override { write_file(dir / "sample.png", encode_png(test::self_test_sample())); }

  std::vector<OutputEntry> render(const Json& brief, const BackgroundFn& bg = {}, const CutoutFn& cut = cutout) {
    const BackgroundFn white = [this](const Brief&) {
      ++background_calls;
      return std::pair{Image(512, 512, WHITE), std::string("offline-smoke")};
    };
    // As a brief file arrives: its manifest records the file's members as they are.
    return render_pack(dir / "sample.png", brief_from_json(brief), dir / "outputs", bg ? bg : white, cut, &brief);
  }

  // Directory iteration has no defined order, so the names are sorted before they are compared. A
  // directory that was never created counts as empty, which lets a test ask for "nothing written"
  // either way.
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
  // An assertion that ends the test, because the checks below index entries up to 21.
  ASSERT_EQ(entries.size(), 22u);
  // All four platforms share one background; asking for it per platform would make this 4.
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
  // The size is that of the cropped product, not of the 300 x 300 photo.
  EXPECT_EQ(entries[0], (OutputEntry{"product-cutout.png", "cutout", "all", 121, 261}));
  EXPECT_EQ(entries[5], (OutputEntry{"amazon-banner.jpg", "banner", "amazon", 1464, 600}));
  EXPECT_EQ(entries[14], (OutputEntry{"tiktok-social.jpg", "social", "tiktok", 1080, 1920}));
  // Entries that are not images carry no size. The loop below dereferences width and height, so it
  // has to stop after the first 20.
  EXPECT_EQ(entries[20], (OutputEntry{"manifest.json", "manifest", "all", std::nullopt, std::nullopt}));
  EXPECT_EQ(entries[21], (OutputEntry{"product-image-pack.zip", "bundle", "all", std::nullopt, std::nullopt}));

  // Every image decodes at its listed size.
  for (std::size_t i = 0; i < 20; ++i) {
    const Image img = load_image(dir / "outputs" / entries[i].name);
    EXPECT_EQ(img.width, *entries[i].width) << entries[i].name;
    EXPECT_EQ(img.height, *entries[i].height) << entries[i].name;
  }
  // The bundle holds everything listed before it, manifest included, but not itself: the first 21
  // of the 22 names, in pack order.
  std::vector<std::string> zipped(names.begin(), names.begin() + 21);
  EXPECT_EQ(zip_names(dir / "outputs/product-image-pack.zip"), zipped);
  for (const std::string& name : zipped)
    EXPECT_EQ(zip_member(dir / "outputs/product-image-pack.zip", name), read_file(dir / "outputs" / name)) << name;
}

TEST_F(Render, ManifestRecordsFactsTimingsAndImagesInItsExactLayout) {
  render(kSelfTestBrief);
  const std::string text = read_file(dir / "outputs/manifest.json");
  // Checked on the raw text, since parsing would lose the two-space indentation and the line
  // breaks.
  EXPECT_TRUE(text.starts_with("{\n  \"timings\": {\n    \"cutout_ms\": ")) << text.substr(0, 60);
  // The file ends at the closing brace, with no newline after it.
  EXPECT_TRUE(text.ends_with("\n  }\n}"));
  EXPECT_NE(text.find("  \"source_size\": [\n    300,\n    300\n  ],\n"), std::string::npos);
  const Json m = parse_json(text);
  // The comparison is ordered, so it also relies on Json keeping keys in file order; a sorting
  // container would put ai_background_native_size first.
  std::vector<std::string> keys;
  for (const auto& [k, v] : m.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"timings", "template_version", "sku", "title", "source_size",
                                            "ai_background_native_size", "quality", "model", "outputs",
                                            "review_required", "facts"}));
  // The 121 × 261 product is drawn 653 × 1408 in the main image: 5.4 times.
  EXPECT_EQ(m["quality"]["enlargement"], 5.4);
  // The product's longer side over the picture's side: 1408 / 1600 = 0.88.
  EXPECT_EQ(m["quality"]["main_fill"], 0.88);
  EXPECT_GT(m["quality"]["edge_contrast"].get<int>(), 100);
  EXPECT_EQ(m["template_version"], config()["version"]);
  // The brief has no sku, and the manifest records that as an empty string instead of leaving the
  // key out.
  EXPECT_EQ(m["sku"], "");
  EXPECT_EQ(m["model"], "offline-smoke");
  EXPECT_EQ(m["ai_background_native_size"], Json::array({512, 512}));
  // Only the images are listed: 22 entries less the manifest and the zip.
  EXPECT_EQ(m["outputs"].size(), 20u);
  EXPECT_EQ(m["outputs"][0], Json::parse(R"({"name": "product-cutout.png", "kind": "cutout", "platform": "all",
                                              "width": 121, "height": 261})"));
  EXPECT_EQ(m["review_required"].size(), 5u);
  EXPECT_EQ(m["review_required"][2],
            "1600px exports may include resized AI backgrounds; not native high-resolution detail.");
  EXPECT_EQ(m["facts"], kSelfTestBrief);
  // Timings differ from run to run, so only their type is checked.
  for (const char* t : {"cutout_ms", "model_ms", "layout_ms"}) EXPECT_TRUE(m["timings"][t].is_number_integer()) << t;
}

// An empty string and a missing key must have the same effect: the image that would show that text
// is left out. The social image does not depend on either, so tiktok still gets three images and
// temu two.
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

// Each expected array is x, y, width, height. The main box is centred with equal margins: (1600 -
// 1408) / 2 = 96 on both axes.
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
    // The casts drop the fraction instead of rounding, which is what makes the 911 below 912
    // visible.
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
  // The order matters. Temu has no banner and completes, amazon fails at its banner after four
  // images, and tiktok is never reached.
  brief["platforms"] = {"temu", "amazon", "tiktok"};
  try {
    render(brief);
    // Reached only if render() returns normally. An exception of another type is not caught here
    // and fails the test too.
    FAIL() << "rendered";
  } catch (const CaptionDoesNotFit&) {
  }
  // Images are written as they are made, so those before the failure stay on disk, while the
  // manifest and the zip, which come last, do not exist. The list is alphabetical because files()
  // sorts, although temu was rendered first.
  EXPECT_EQ(files(), (std::vector<std::string>{"amazon-dimensions.jpg", "amazon-features.jpg", "amazon-main.jpg",
                                               "amazon-scene.jpg", "product-cutout.png", "temu-dimensions.jpg",
                                               "temu-features.jpg", "temu-main.jpg", "temu-scene.jpg"}));
}

// Three photos fail at successive stages: one is no image at all, one is a damaged JPEG, and one
// decodes but shows no product. Each must stop the run before the background is asked for.
TEST_F(Render, BadPhotoOrFailedCutoutCostsNoBackgroundAndWritesNothing) {
  write_file(dir / "sample.png", "not an image");
  EXPECT_THROW(render(kSelfTestBrief), ImageRefused);
  // A camera JPEG with a stretch of its data overwritten: it would decode half grey.
  ensure_vips();
  // Noise compresses badly, which keeps the JPEG large. The overwriting loop needs at least 4096
  // bytes, as it writes 2048 from the middle on.
  const vips::VImage noise = vips::VImage::gaussnoise(900, 700, vips::VImage::option()->set("mean", 128));
  // Joining the bands with the floating-point noise makes the result floating point again, hence
  // the second cast to 8 bits before saving.
  VipsBlob* blob = noise.cast(VIPS_FORMAT_UCHAR).bandjoin({noise, noise}).cast(VIPS_FORMAT_UCHAR).jpegsave_buffer();
  std::size_t n = 0;
  const void* data = vips_blob_get(blob, &n);
  // The string takes its own copy of the bytes, because releasing the blob below may free them.
  std::string jpeg(static_cast<const char*>(data), n);
  vips_area_unref(VIPS_AREA(blob));
  // A fixed seed gives the same damage on every run. The unsigned arithmetic wraps around by
  // definition, so the generator has no overflow problem.
  unsigned seed = 11;
  // Starting at the middle leaves the header intact, so the file still looks like a JPEG and only
  // its picture data is broken.
  for (std::size_t i = n / 2; i < n / 2 + 2048; ++i)
    jpeg[i] = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
  write_file(dir / "sample.png", jpeg);
  EXPECT_THROW(render(kSelfTestBrief), ImageRefused);
  // Fully transparent: it decodes without error, so it is the cutout step that has to refuse it.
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
  // A flat 80 x 40 picture. The copy() matters because libvips images may be shared, and metadata
  // should be set only on a private copy.
  vips::VImage stored = vips::VImage::black(80, 40).new_from_image({200, 30, 30}).cast(VIPS_FORMAT_UCHAR).copy();
  // EXIF orientation 6 means the picture must be turned by 90 degrees for display, so 80 x 40 as
  // stored becomes 40 x 80.
  stored.set(VIPS_META_ORIENTATION, 6);
  VipsBlob* blob = stored.jpegsave_buffer();
  std::size_t n = 0;
  const void* data = vips_blob_get(blob, &n);
  // JPEG bytes under a .png name: loading must go by content, not by extension.
  write_file(dir / "sample.png", std::string_view(static_cast<const char*>(data), n));
  vips_area_unref(VIPS_AREA(blob));
  Json brief = kSelfTestBrief;
  brief["platforms"] = {"temu"};
  // The empty braces select the default background. The photo has one colour and no product to
  // isolate, so the cutout step hands it back whole and the first entry shows the upright photo's
  // size.
  const auto entries = render(brief, {}, [](const Image& photo) { return photo; });
  EXPECT_EQ(entries[0].width, 40);
  EXPECT_EQ(entries[0].height, 80);
  EXPECT_EQ(read_json(dir / "outputs/manifest.json")["source_size"], Json::array({40, 80}));
}

TEST_F(Render, RenderingTwiceGivesTheSameBytes) {
  Json brief = kSelfTestBrief;
  brief["platforms"] = {"amazon", "tiktok"};
  render(brief);
  // Both files are read before the second run, which writes to the same paths. The manifest is
  // left out of the comparison because its timings vary, and so is the zip that contains it.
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
  // The length is given because the literal contains zero bytes; without it the string would end
  // after the first four. The 20 bytes are the start marker (2), the APP0 marker (2) and its
  // 16-byte segment.
  const std::string jfif("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
  for (const OutputEntry& e : render(brief)) {
    const std::string bytes = read_file(dir / "outputs" / e.name);
    if (e.name.ends_with(".jpg")) {
      EXPECT_EQ(bytes.substr(0, jfif.size()), jfif) << e.name;
      // e.width is optional, and an empty optional never equals a number, so a missing size fails
      // here as well.
      EXPECT_EQ(load_image(dir / "outputs" / e.name).width, e.width) << e.name;
    }
    if (e.name.ends_with(".png")) {
      EXPECT_EQ(bytes.find("pHYs"), std::string::npos) << e.name;
      EXPECT_EQ(load_image(dir / "outputs" / e.name).width, e.width) << e.name;
    }
  }
}

// Colour-managed viewers show an untagged JPEG in whatever space they guess; every pack JPEG
// carries an sRGB profile (one APP2 segment right after the JFIF header) that lcms2 reads as
// sRGB, and our own loader takes those pixels as they are, transforming nothing.
TEST_F(Render, PackJpegsCarryTheSrgbProfile) {
  Json brief = kSelfTestBrief;
  brief["platforms"] = {"tiktok"};
  const std::string_view profile = srgb_profile();
  ASSERT_GT(profile.size(), 2000u);
  ASSERT_LT(profile.size(), 4000u);
  cmsHPROFILE ours = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
  ASSERT_NE(ours, nullptr);
  cmsHPROFILE reference = cmsCreate_sRGBProfile();
  cmsHTRANSFORM to_reference = cmsCreateTransform(ours, TYPE_RGB_8, reference, TYPE_RGB_8,
                                                  INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
  int worst = 0;  // one level is lcms2's own rounding between two 8-bit encodings
  for (int v = 0; v < 256 * 256 * 256; v += 4099) {
    const std::uint8_t in[3] = {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                                static_cast<std::uint8_t>(v)};
    std::uint8_t out[3];
    cmsDoTransform(to_reference, in, out, 1);
    for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(out[k] - in[k]));
  }
  cmsDeleteTransform(to_reference);
  cmsCloseProfile(reference);
  cmsCloseProfile(ours);
  EXPECT_LE(worst, 1);

  const std::string app2 = std::string("\xff\xe2") + static_cast<char>((profile.size() + 16) >> 8) +
                           static_cast<char>((profile.size() + 16) & 0xff) + std::string("ICC_PROFILE\0\x01\x01", 14);
  for (const OutputEntry& e : render(brief)) {
    if (!e.name.ends_with(".jpg")) continue;
    const std::string bytes = read_file(dir / "outputs" / e.name);
    EXPECT_EQ(bytes.substr(20, app2.size()), app2) << e.name;
    const vips::VImage raw = vips::VImage::new_from_buffer(bytes, "");
    std::size_t n = 0;
    const void* embedded = raw.get_blob(VIPS_META_ICC_NAME, &n);
    EXPECT_EQ(std::string_view(static_cast<const char*>(embedded), n), profile) << e.name;
    const Image loaded = load_image(dir / "outputs" / e.name);
    const vips::VImage as_stored = raw.bandjoin_const({255});
    std::size_t size = 0;
    void* stored = as_stored.write_to_memory(&size);
    EXPECT_EQ(size, loaded.pixels.size());
    EXPECT_EQ(std::memcmp(stored, loaded.pixels.data(), std::min(size, loaded.pixels.size())), 0) << e.name;
    g_free(stored);
  }
}

TEST_F(Render, APlatformNamedTwiceIsRenderedOnce) {
  Json brief = kSelfTestBrief;
  brief["platforms"] = {"temu", "amazon", "temu"};
  const std::vector<OutputEntry> entries = render(brief);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  // A platform keeps the place of its first mention, so temu comes before amazon and the later
  // temu adds nothing.
  EXPECT_EQ(names, (std::vector<std::string>{"product-cutout.png", "temu-main.jpg", "temu-scene.jpg",
                                             "temu-features.jpg", "temu-dimensions.jpg", "amazon-main.jpg",
                                             "amazon-scene.jpg", "amazon-features.jpg", "amazon-dimensions.jpg",
                                             "amazon-banner.jpg", "manifest.json", "product-image-pack.zip"}));
  // The facts keep the seller's list as it was given, repeated name included; only the rendering
  // drops the duplicate.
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
        // The reference result: the largest centred region with the target's proportions, scaled
        // to the target. For 1024 x 768 to 1600 x 1600 the target ratio is 1 and the source ratio
        // 1.33, so the region is 768 x 768, from x = 128 to 896.
        const Image scaled = resample(background, tw, th, [&] {
          const double target = static_cast<double>(tw) / th, source = static_cast<double>(bw) / bh;
          const double rw = source > target ? target * bh : bw, rh = source < target ? bw / target : bh;
          return Region{(bw - rw) / 2, (bh - rh) / 2, (bw + rw) / 2, (bh + rh) / 2};
        }());
        // Exact equality, with no tolerance: a difference of one level in one pixel fails.
        EXPECT_EQ(fitted_background(background, tw, th), scaled) << bw << "x" << bh << " to " << tw << "x" << th;
      }
}

TEST(Config, ReadsAfreshAndRefusesAByteOrderMark) {
  test::TempDir dir;
  write_file(dir / "t.json", R"({"platforms": {}, "styles": {}, "version": 1})");
  EXPECT_EQ(config(dir / "t.json")["version"], 1);
  // Same path, new content: a result cached by path would still give version 1.
  write_file(dir / "t.json", R"({"platforms": {}, "styles": {}, "version": 2})");
  EXPECT_EQ(config(dir / "t.json")["version"], 2);
  // The three bytes are the UTF-8 byte order mark, in front of JSON that would otherwise parse.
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
    // Each contains() adds 0 or 1. The total of 3 matches the two banners and one social image in
    // the self-test pack above.
    optional += preset.contains("banner") + preset.contains("social");
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"amazon", "temu", "tiktok", "independent_store"}));
  EXPECT_EQ(optional, 3);
  EXPECT_TRUE(t["styles"].contains("studio"));
  // Also shows that the loaded templates keep file order, on which the platform order checked
  // above depends.
  EXPECT_EQ(t.begin().key(), "platforms");
}

}  // namespace
}  // namespace pictora

namespace pictora {
namespace {

// Cut-out products as a seller's export brings them: a dark solid body on transparency, with or
// without the soft grey shadow such exports bake in under it.
constexpr Rgba kBody{40, 60, 90, 255};

Image exported_cutout(int body_w, int body_h, int shadow_rows) {
  const int margin = 6;
  Image out(body_w + 2 * margin, body_h + shadow_rows + 2 * margin, Rgba{0, 0, 0, 0});
  for (int y = 0; y < body_h; ++y)
    for (int x = 0; x < body_w; ++x) std::memcpy(out.row(margin + y) + (margin + x) * 4, &kBody, 4);
  // Darkest right under the body, fading downwards and towards both ends.
  for (int r = 0; r < shadow_rows; ++r)
    for (int x = 0; x < body_w; ++x) {
      const double across = 1.0 - std::abs(2.0 * x / (body_w - 1) - 1.0);
      const double down = 1.0 - static_cast<double>(r) / shadow_rows;
      const auto a = static_cast<std::uint8_t>(10 + 90 * down * std::sqrt(across));
      const Rgba grey{30, 30, 32, a};
      std::memcpy(out.row(margin + body_h + r) + (margin + x) * 4, &grey, 4);
    }
  return out;
}

int lightness(const Image& img, int x, int y) {
  const std::uint8_t* p = img.row(y) + x * 4;
  return (299 * p[0] + 587 * p[1] + 114 * p[2]) / 1000;
}

// The rows and columns of a picture where the product's dark body shows (inclusive).
struct Seen {
  int left = -1, top = -1, right = -1, bottom = -1;
};
Seen body_in(const Image& img) {
  Seen s{img.width, img.height, -1, -1};
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      if (lightness(img, x, y) < 100) {
        s.left = std::min(s.left, x), s.right = std::max(s.right, x);
        s.top = std::min(s.top, y), s.bottom = std::max(s.bottom, y);
      }
  return s;
}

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
    std::array<int, 2> photo{0, 0};   // the size of the photo it was cut from, when known
  };
  Image shadowed = product(1500, 1000, dark);
  for (int y = 0; y < 1000; ++y)
    for (int x = 1000; x < 1500; ++x) shadowed.row(y)[x * 4 + 3] = 60;  // a long soft shadow to the right
  // A photo's grey backdrop kept around the product, nearly opaque, as a failed export leaves it.
  Image backdrop = product(1500, 1200, Rgba{205, 205, 200, 248});
  for (int y = 300; y < 900; ++y)
    for (int x = 500; x < 1000; ++x) std::memcpy(backdrop.row(y) + x * 4, &dark, 4);
  // The backdrop kept on the bottom and left only, where the product touched the photo's edges.
  Image corner = product(1000, 800, Rgba{0, 0, 0, 0});
  for (int y = 0; y < 800; ++y)
    for (int x = 0; x < 1000; ++x)
      if (x < 300 || y >= 500) std::memcpy(corner.row(y) + x * 4, &backdrop.pixels[0], 4);
  for (int y = 100; y < 700; ++y)
    for (int x = 100; x < 900; ++x) std::memcpy(corner.row(y) + x * 4, &dark, 4);
  const std::string kept = "the cutout kept the photo's backdrop";
  const Case cases[] = {
      {"a large dark product", product(1500, 1500, dark), {}},
      {"a small photo", product(200, 300, dark), {"the photo is small: results may look soft (enlarged 4.7×)"}},
      // Sized by its solid body, which fills 88 %; the shadow reaches into the margin.
      {"a product beside its long shadow", shadowed, {}},
      {"white on white", product(1500, 1500, Rgba{250, 250, 248, 255}), {"the product's edges barely stand out"}},
      {"a product over its own soft shadow", exported_cutout(1200, 1400, 200), {}, {1300, 1700}},
      {"a dark product cut out of a larger photo", product(1500, 1500, dark), {}, {3000, 2000}},
      // A transparent PNG trimmed to its product: its edge is the product's own.
      {"a dark box trimmed to its photo", product(1500, 1200, dark), {}, {1500, 1200}},
      {"the whole photo with its backdrop", backdrop, {kept}, {1500, 1200}},
      {"a backdrop kept on two of the photo's sides", corner, {kept}, {1000, 800}},
      {"a backdrop kept inside a larger photo", backdrop, {kept}, {2500, 2500}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> warnings = product_warnings(assess_product(c.cutout, brief, c.photo));
    ASSERT_EQ(warnings.size(), c.starts.size()) << c.name << ": " << (warnings.empty() ? "" : warnings[0]);
    for (std::size_t i = 0; i < warnings.size(); ++i) EXPECT_TRUE(warnings[i].starts_with(c.starts[i])) << warnings[i];
  }
}

}  // namespace
}  // namespace pictora

namespace pictora {
namespace {

class Placement : public Render {
 protected:
  // A pack of the product on a plain white background, for the platforms given.
  void render_product(const Image& product, const Json& platforms) {
    write_file(dir / "sample.png", encode_png(product));
    Json brief = kSelfTestBrief;
    brief["platforms"] = platforms;
    fs::remove_all(dir / "outputs");
    render(brief);
  }
  Image picture(const std::string& name) { return load_image(dir / "outputs" / name); }
};

// A product that brings its own shadow gets no second one: below the column through its middle,
// nothing is darker than the background past where its own shadow ends.
TEST_F(Placement, ProductWithItsOwnShadowGetsNoSecondOne) {
  const int body_h = 300, shadow_rows = 40;
  render_product(exported_cutout(200, body_h, shadow_rows), {"amazon", "tiktok"});
  for (const char* name : {"amazon-scene.jpg", "amazon-features.jpg", "amazon-banner.jpg", "tiktok-social.jpg"}) {
    const Image img = picture(name);
    const Seen body = body_in(img);
    ASSERT_GE(body.bottom, 0) << name;
    const int x = (body.left + body.right) / 2;
    const int background = lightness(img, x, img.height - 1);
    int darkened = body.bottom;
    for (int y = body.bottom + 1; y < img.height; ++y)
      if (lightness(img, x, y) < background - 6) darkened = y;
    const double scale = static_cast<double>(body.bottom - body.top + 1) / body_h;
    // Its own shadow reaches shadow_rows below the body at this scale; JPEG blurs a few pixels.
    EXPECT_LE(darkened, body.bottom + shadow_rows * scale + 4) << name;
  }
}

// A kept shadow is not part of what the main image sizes: the solid body fills 88 %.
TEST_F(Placement, MainImageSizesTheProductByItsSolidBody) {
  for (const int shadow_rows : {0, 80}) {
    render_product(exported_cutout(200, 300, shadow_rows), {"temu"});
    const Image main = picture("temu-main.jpg");
    const Seen body = body_in(main);
    // 0.88 of 1600 is 1408; the edge row of a JPEG may fall either side of the threshold.
    EXPECT_NEAR(body.bottom - body.top + 1, 1408, 3) << shadow_rows;
    EXPECT_NEAR((body.left + body.right) / 2.0, 800, 2) << shadow_rows;
    EXPECT_NEAR(parse_json(read_file(dir / "outputs/manifest.json"))["quality"]["main_fill"].get<double>(), 0.88,
                0.001)
        << shadow_rows;
  }
}

// In scene, banner and social images the product stands on the floor line of its box, whatever
// its shape.
TEST_F(Placement, WideAndTallProductsStandOnOneGroundLine) {
  struct Case {
    const char* name;
    Image product;
  };
  const Case cases[] = {{"a wide keyboard", exported_cutout(600, 90, 0)}, {"a tall bottle", exported_cutout(90, 400, 0)}};
  for (const Case& c : cases) {
    render_product(c.product, {"amazon", "tiktok"});
    for (const auto& [name, kind] : {std::pair{"amazon-scene.jpg", "scene"}, std::pair{"amazon-banner.jpg", "banner"},
                                     std::pair{"tiktok-social.jpg", "social"}}) {
      const Image img = picture(name);
      const Box box = product_box(kind, img.width, img.height);
      const int ground = static_cast<int>(box.y) + static_cast<int>(box.h);
      EXPECT_NEAR(body_in(img).bottom + 1, ground, 2) << c.name << " in " << name;
    }
  }
}

// A cutout that kept the photo's backdrop is recorded as such in the manifest.
TEST_F(Placement, ManifestRecordsACutoutThatKeptTheBackdrop) {
  // The whole photo, grey around a dark product, nearly opaque: a failed export.
  Image kept(300, 240, Rgba{205, 205, 200, 248});
  for (int y = 60; y < 200; ++y)
    for (int x = 100; x < 200; ++x) std::memcpy(kept.row(y) + x * 4, &kBody, 4);
  render_product(kept, {"temu"});
  EXPECT_EQ(parse_json(read_file(dir / "outputs/manifest.json"))["quality"]["backdrop_kept"], true);
  render_product(exported_cutout(200, 300, 40), {"temu"});
  EXPECT_EQ(parse_json(read_file(dir / "outputs/manifest.json"))["quality"]["backdrop_kept"], false);
}

}  // namespace
}  // namespace pictora
