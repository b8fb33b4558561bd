#include "image/cutout.h"

#include <gtest/gtest.h>

#include <functional>

#include <cstdlib>

#include "core/utils/digest.h"
#include "core/utils/files.h"
#include "image/load.h"
#include "image/ops.h"
#include "support/local_server.h"
#include "support/temp_dir.h"

namespace pictora {
namespace {

const fs::path kModels = fs::path(PICTORA_FIXTURES) / "models";

// Opaque white with a "#205577" rectangle (corners included), optionally with rounded corners.
Image product_photo(int radius, std::uint8_t alpha = 255) {
  Image img(300, 300, Rgba{255, 255, 255, alpha});
  for (int y = 20; y <= 280; ++y)
    for (int x = 90; x <= 210; ++x) {
      const int dx = std::max({90 + radius - x, x - (210 - radius), 0});
      const int dy = std::max({20 + radius - y, y - (280 - radius), 0});
      if (dx * dx + dy * dy > radius * radius) continue;
      std::uint8_t* p = img.row(y) + x * 4;
      p[0] = 0x20, p[1] = 0x55, p[2] = 0x77;
    }
  return img;
}

// A models folder (U2NET_HOME) holding one fixture model as u2netp.onnx, and a source that
// accepts exactly that model and downloads from a closed port, so any download attempt fails.
class Segmentation : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("U2NET_HOME", models.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("U2NET_HOME"); }

  ModelSource install(const std::string& fixture) {
    fs::copy_file(kModels / fixture, models / MODEL_FILE, fs::copy_options::overwrite_existing);
    ModelSource source;
    source.sha256 = sha256_file_hex(kModels / fixture);
    source.url = "http://127.0.0.1:9/u2netp.onnx";
    source.http.connect_timeout_s = 2;
    return source;
  }

  test::TempDir models;
};

TEST_F(Segmentation, FixtureModelIsolatesTheSelfTestsOpaqueProduct) {
  Segmenter segmenter(install("saliency.onnx"));
  const Image photo = product_photo(20);
  const Image cut = segmenter.cutout(photo);
  EXPECT_TRUE(segmenter.has_session());
  EXPECT_GT(cut.width, 10);
  int lowest = 255;
  for (std::size_t i = 3; i < cut.pixels.size(); i += 4) lowest = std::min<int>(lowest, cut.pixels[i]);
  EXPECT_LT(lowest, 250);
  // The crop hugs the rectangle, and red, green and blue are the photo's own.
  EXPECT_NEAR(cut.width, 121, 6);
  EXPECT_NEAR(cut.height, 261, 6);
  const Rgba centre = cut.at(cut.width / 2, cut.height / 2);
  EXPECT_EQ((Rgba{centre.r, centre.g, centre.b, 0}), (Rgba{0x20, 0x55, 0x77, 0}));
  EXPECT_GT(centre.a, 200);
  EXPECT_EQ(photo, product_photo(20));  // the photo itself is untouched
}

// The runtime's telemetry client (a connection to its maker, and a hang under Wine) is off
// before the runtime starts, whoever loaded it first.
TEST_F(Segmentation, TheRuntimeStartsWithItsTelemetryOff) {
  Segmenter segmenter(install("saliency.onnx"));
  segmenter.cutout(product_photo(20));
  const char* telemetry = std::getenv("ORT_DISABLE_TELEMETRY");
  EXPECT_STREQ(telemetry, "1");
}

// After a batch the session is let go (its memory goes back to the system); the next batch's
// first opaque photo creates it again and cuts out the same.
TEST_F(Segmentation, AReleasedSessionIsCreatedAgainAndCutsOutTheSame) {
  Segmenter segmenter(install("saliency.onnx"));
  const Image photo = product_photo(20);
  const Image first = segmenter.cutout(photo);
  ASSERT_TRUE(segmenter.has_session());
  segmenter.release();
  EXPECT_FALSE(segmenter.has_session());
  segmenter.release();  // nothing held: nothing happens
  EXPECT_EQ(segmenter.cutout(photo), first);
  EXPECT_TRUE(segmenter.has_session());
  EXPECT_GT(segmenter.last_timings().session_ms, 0);
}

TEST_F(Segmentation, OpacityThresholdDecidesWhetherTheModelRuns) {
  // No model file and a download that cannot connect: only a segmentation would fail.
  ModelSource unreachable;
  unreachable.url = "http://127.0.0.1:9/u2netp.onnx";
  unreachable.http.connect_timeout_s = 2;
  Segmenter segmenter(unreachable);

  Image almost = product_photo(0);
  almost.row(150)[150 * 4 + 3] = 249;  // one pixel below the threshold: already cut out
  EXPECT_EQ(segmenter.cutout(almost), almost);
  EXPECT_FALSE(segmenter.has_session());
  EXPECT_FALSE(fs::exists(models / MODEL_DOWNLOAD_FILE));

  EXPECT_THROW(segmenter.cutout(product_photo(0, 250)), HttpError);  // exactly 250 is opaque
  EXPECT_FALSE(segmenter.has_session());
}

TEST_F(Segmentation, FailedSessionCreationIsRetriedAtTheNextPhoto) {
  const ModelSource source = install("saliency.onnx");
  ::unsetenv("U2NET_HOME");
  Segmenter segmenter(source);
  EXPECT_THROW(segmenter.cutout(product_photo(20)), ModelError);
  EXPECT_FALSE(segmenter.has_session());
  ::setenv("U2NET_HOME", models.path().c_str(), 1);
  EXPECT_GT(segmenter.cutout(product_photo(20)).width, 10);
  EXPECT_TRUE(segmenter.has_session());
}

TEST_F(Segmentation, ConstantMapIsolatesNothing) {
  Segmenter segmenter(install("constant.onnx"));
  try {
    segmenter.cutout(product_photo(20));
    FAIL();
  } catch (const ProductNotIsolated& e) {
    EXPECT_STREQ(e.what(), "Product could not be isolated. Use a clearer photo or a transparent PNG.");
  }
}

TEST_F(Segmentation, MapOfTheWrongShapeIsAClearFailure) {
  Segmenter segmenter(install("wrong_shape.onnx"));
  EXPECT_THROW(segmenter.cutout(product_photo(20)), ModelError);
}

TEST_F(Segmentation, ModelWithAnotherDigestIsNotLoaded) {
  ModelSource source = install("saliency.onnx");
  source.sha256 = std::string(64, '0');
  Segmenter segmenter(source);
  EXPECT_THROW(segmenter.cutout(product_photo(20)), HttpError);  // it tried to download instead
  EXPECT_FALSE(segmenter.has_session());
}

TEST(CropToProduct, KeepsTheBoxOfAlphaAboveThirtyTwoWithItsFullAlpha) {
  struct Case {
    const char* name;
    int w, h;
    bool isolated;
  };
  const Case cases[] = {{"10 x 10 is 100 pixels", 10, 10, true}, {"9 x 11 is 99 pixels", 9, 11, false}};
  for (const Case& c : cases) {
    Image img(40, 40, Rgba{0, 0, 0, 0});
    for (int y = 5; y < 5 + c.h; ++y)
      for (int x = 7; x < 7 + c.w; ++x) img.row(y)[x * 4 + 3] = 33;
    img.row(2)[2 * 4 + 3] = 32;  // at the threshold: not product
    if (c.isolated) {
      const Image cut = crop_to_product(img);
      EXPECT_EQ(cut.width, c.w) << c.name;
      EXPECT_EQ(cut.height, c.h) << c.name;
      EXPECT_EQ(cut.at(0, 0).a, 33) << c.name;
    } else {
      EXPECT_THROW(crop_to_product(img), ProductNotIsolated) << c.name;
    }
  }
  EXPECT_THROW(crop_to_product(Image(30, 30, Rgba{9, 9, 9, 0})), ProductNotIsolated);
}

// What a seller's cut-out photos carry besides the product: dust, stray pixels at the corners,
// a soft shadow under it. Specks neither widen the crop nor stay in the cutout; an attached faint
// shadow is kept whole rather than cut straight at the threshold.
TEST(CropToProduct, DetachedSpecksAreDroppedAndAnAttachedShadowIsKept) {
  const auto product = [] {
    Image img(400, 300, Rgba{0, 0, 0, 0});
    for (int y = 100; y < 220; ++y)
      for (int x = 150; x < 230; ++x) img.row(y)[x * 4 + 3] = 255;
    return img;
  };
  const auto dab = [](Image& img, int left, int top, int size, std::uint8_t alpha) {
    for (int y = top; y < top + size; ++y)
      for (int x = left; x < left + size; ++x) img.row(y)[x * 4 + 3] = alpha;
  };
  struct Case {
    const char* name;
    std::function<void(Image&)> add;
    int left, top, width, height;  // the crop, in the canvas
    bool specks = false;           // something in the crop is dropped: only the product stays
  };
  const Case cases[] = {
      {"clean", [](Image&) {}, 150, 100, 80, 120},
      {"faint specks at two corners",
       [&](Image& img) {
         dab(img, 2, 2, 3, 60);
         dab(img, 393, 293, 4, 90);
       },
       150, 100, 80, 120, true},
      {"a solid speck beside it", [&](Image& img) { dab(img, 300, 150, 6, 255); }, 150, 100, 80, 120, true},
      {"a second product of its size is kept", [&](Image& img) { dab(img, 300, 100, 80, 255); }, 150, 100, 230, 120},
      {"a soft shadow under it, fainter than the threshold",
       [&](Image& img) {
         for (int y = 220; y < 240; ++y)
           for (int x = 140; x < 240; ++x) img.row(y)[x * 4 + 3] = 20;
       },
       140, 100, 100, 140},
  };
  for (const Case& c : cases) {
    Image img = product();
    c.add(img);
    const Image cut = crop_to_product(img);
    EXPECT_EQ(cut.width, c.width) << c.name;
    EXPECT_EQ(cut.height, c.height) << c.name;
    // Nothing but the product and its shadow is left visible in the cutout.
    long long visible = 0, expected = 0;
    for (int y = 0; y < cut.height; ++y)
      for (int x = 0; x < cut.width; ++x) {
        visible += cut.at(x, y).a > 0;
        expected += img.at(c.left + x, c.top + y).a > 0;
      }
    EXPECT_EQ(visible, c.specks ? 80 * 120 : expected) << c.name;
  }
}

// The same on a photo large enough to be searched in cells of several pixels (read four pixels at
// a time), with edges that fall inside cells: the crop is exact to the pixel.
TEST(CropToProduct, OnALargePhotoTheCropIsExactToThePixel) {
  Image img(2501, 1503, Rgba{0, 0, 0, 0});
  const auto dab = [&](int left, int top, int w, int h, std::uint8_t alpha) {
    for (int y = top; y < top + h; ++y)
      for (int x = left; x < left + w; ++x) img.row(y)[x * 4 + 3] = alpha;
  };
  dab(1001, 333, 403, 445, 255);  // the product
  dab(1404, 500, 37, 61, 20);     // a faint shadow touching its right edge
  dab(3, 5, 3, 3, 200);           // specks at two corners
  dab(2496, 1499, 4, 3, 90);
  const Image cut = crop_to_product(img);
  EXPECT_EQ(cut.width, 403 + 37);
  EXPECT_EQ(cut.height, 445);
  EXPECT_EQ(cut.at(0, 0).a, 255);
  EXPECT_EQ(cut.at(403 + 36, 500 - 333).a, 20);
}

// The download: a local server plays the model host.
class ModelDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("U2NET_HOME", models.path().c_str(), 1);
    server.server.Get("/model", [this](const httplib::Request&, httplib::Response& res) {
      ++server.requests;
      res.set_content(body, "application/octet-stream");
    });
    server.server.Get("/moved", [this](const httplib::Request&, httplib::Response& res) {
      ++server.requests;
      res.set_redirect(server.url("/model"));
    });
    server.server.Get("/gone", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    server.start();
  }
  void TearDown() override { ::unsetenv("U2NET_HOME"); }

  ModelSource source_for(const std::string& path, const std::string& expected_body) {
    ModelSource s;
    s.url = server.url(path);
    s.sha256 = sha256_hex(expected_body);
    return s;
  }

  test::TempDir models;
  test::LocalServer server;
  std::string body = read_file(kModels / "saliency.onnx");
};

TEST_F(ModelDownload, VerifiedModelIsUsedWithoutARequest) {
  write_file(models / MODEL_FILE, body);
  EXPECT_EQ(model_path(source_for("/model", body)), models / MODEL_FILE);
  EXPECT_EQ(server.requests, 0);
}

TEST_F(ModelDownload, ModelWithAWrongDigestIsDownloadedAgainAndReplaced) {
  write_file(models / MODEL_FILE, "stale");
  EXPECT_EQ(model_path(source_for("/moved", body)), models / MODEL_FILE);  // redirects are followed
  EXPECT_EQ(read_file(models / MODEL_FILE), body);
  EXPECT_EQ(server.requests, 2);
  EXPECT_FALSE(fs::exists(models / MODEL_DOWNLOAD_FILE));
}

TEST_F(ModelDownload, SizeLimitIsInclusive) {
  body = std::string(MODEL_MAX_BYTES, 'x');
  EXPECT_NO_THROW(model_path(source_for("/model", body)));
  fs::remove(models / MODEL_FILE);

  write_file(models / MODEL_FILE, "old model");
  body += "y";
  try {
    model_path(source_for("/model", body));
    FAIL();
  } catch (const ModelError& e) {
    EXPECT_STREQ(e.what(), "Segmentation model download exceeded size limit.");
  }
  EXPECT_EQ(read_file(models / MODEL_FILE), "old model");
  EXPECT_LE(fs::file_size(models / MODEL_DOWNLOAD_FILE), MODEL_MAX_BYTES);
}

TEST_F(ModelDownload, WrongDigestOrHttpFailureLeavesTheModelUntouched) {
  write_file(models / MODEL_FILE, "old model");
  try {
    model_path(source_for("/model", "something else"));
    FAIL();
  } catch (const ModelError& e) {
    EXPECT_STREQ(e.what(), "Segmentation model integrity check failed.");
  }
  EXPECT_THROW(model_path(source_for("/gone", body)), ModelError);
  EXPECT_EQ(read_file(models / MODEL_FILE), "old model");
}

TEST(ModelsDir, NeedsU2netHomeAndCreatesItForTheOwnerAlone) {
  ::unsetenv("U2NET_HOME");
  EXPECT_THROW(models_dir(), ModelError);
  test::TempDir dir;
  ::setenv("U2NET_HOME", (dir / "Pictora/models").c_str(), 1);
  const mode_t old = ::umask(022);
  models_dir();
  ::umask(old);
  ::unsetenv("U2NET_HOME");
  EXPECT_EQ(fs::status(dir / "Pictora/models").permissions(), fs::perms::owner_all);
}

}  // namespace
}  // namespace pictora
