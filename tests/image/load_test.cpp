#include "image/load.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <vips/vips8>

#include <lcms2.h>

#include <array>
#include <cmath>
#include <fstream>

#include "core/utils/files.h"
#include "core/utils/media.h"
#include "image/vips_bridge.h"
#include "support/png_bytes.h"
#include "support/temp_dir.h"

namespace pictora {
namespace {

using test::PngSpec;

std::span<const std::byte> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

std::string blob(VipsBlob* b) {
  std::size_t n = 0;
  const void* d = vips_blob_get(b, &n);
  std::string out(static_cast<const char*>(d), n);
  vips_area_unref(VIPS_AREA(b));
  return out;
}

// A black grey-scale PNG of the given size; compresses to almost nothing.
std::string blank_png(int w, int h) {
  ensure_vips();
  return blob(vips::VImage::black(w, h).cast(VIPS_FORMAT_UCHAR).pngsave_buffer());
}

TEST(LoadImage, PixelLimitIsInclusive) {
  const Image ok = load_image(as_bytes(blank_png(5000, 4000)));
  EXPECT_EQ(ok.width, 5000);
  EXPECT_EQ(ok.height, 4000);
  // One row over, and one pixel over: 20,000,001 is 21 × 952,381 and no other shape under a
  // million pixels a side.
  for (const auto& [w, h] : {std::pair{5000, 4001}, std::pair{21, 952'381}}) {
    try {
      load_image(as_bytes(blank_png(w, h)));
      ADD_FAILURE() << w << " x " << h << " accepted";
    } catch (const ImageRefused& e) {
      EXPECT_EQ(e.reason, ImageRefused::Reason::TooManyPixels) << w << " x " << h;
      EXPECT_EQ(e.pixels, static_cast<long long>(w) * h);
    }
  }
}

TEST(LoadImage, OversizedPictureIsRefusedWithTheLoadersText) {
  // A well-formed picture one row over the limit: only its size can be the reason.
  try {
    load_image(as_bytes(blank_png(5000, 4001)));
    FAIL();
  } catch (const ImageRefused& e) {
    EXPECT_STREQ(e.what(), "Use a JPEG, PNG or WebP of at most 20 megapixels.");
  }
}

TEST(LoadImage, DetectsTheFormatFromContentNotName) {
  test::TempDir dir;
  ensure_vips();
  const vips::VImage red = vips::VImage::black(6, 4).new_from_image({200, 10, 10}).cast(VIPS_FORMAT_UCHAR);
  write_file(dir / "really-a-jpeg.png", blob(red.jpegsave_buffer()));
  EXPECT_EQ(load_image(dir / "really-a-jpeg.png").width, 6);

  write_file(dir / "scan.jpg", blob(red.tiffsave_buffer()));
  EXPECT_THROW(load_image(dir / "scan.jpg"), ImageRefused);
  // GIF and BMP, hand-made: 1x1 pictures.
  const std::string gif(
      "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
      "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
      43);
  write_file(dir / "a.png", gif);
  EXPECT_THROW(load_image(dir / "a.png"), ImageRefused);
  std::string bmp(
      "BM\x3a\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x01\0\0\0\x01\0\0\0\x01\0\x18\0\0\0\0\0\x04\0\0\0"
      "\x13\x0b\0\0\x13\x0b\0\0\0\0\0\0\0\0\0\0\xff\0\0\0",
      58);
  write_file(dir / "b.webp", bmp);
  EXPECT_THROW(load_image(dir / "b.webp"), ImageRefused);
}

TEST(LoadImage, RefusesDamagedEmptyAndNonImageDataAndSaysWhich) {
  using Reason = ImageRefused::Reason;
  const std::string png = blank_png(64, 64);
  const std::pair<std::string, Reason> cases[] = {
      {png.substr(0, png.size() / 2), Reason::Damaged},
      {std::string(), Reason::NotAPicture},
      {"hello, not a picture", Reason::NotAPicture},
      {blank_png(5000, 4001), Reason::TooManyPixels},
  };
  for (const auto& [bytes, reason] : cases) {
    try {
      load_image(as_bytes(bytes));
      ADD_FAILURE() << "accepted " << bytes.size() << " bytes";
    } catch (const ImageRefused& e) {
      EXPECT_EQ(e.reason, reason) << bytes.size() << " bytes";
      if (reason == Reason::TooManyPixels) {
        EXPECT_EQ(e.pixels, 5000LL * 4001);
      }
    }
  }
  test::TempDir dir;
  EXPECT_THROW(load_image(dir / "missing.png"), FileError);
  EXPECT_THROW(load_image(dir.path()), FileError);
}

// Bytes this process has read from files so far.
long long bytes_read() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

TEST(LoadImage, AHugeFileIsRefusedFromItsHeaderWithoutBeingRead) {
  test::TempDir dir;
  // An oversized PNG header followed by 400 MB (sparse, so the test writes almost nothing).
  const std::string header = blank_png(5000, 4001).substr(0, 64);
  write_file(dir / "huge.png", header);
  ASSERT_EQ(::truncate((dir / "huge.png").c_str(), 400LL << 20), 0);
  const long long before = bytes_read();
  EXPECT_THROW(load_image(dir / "huge.png"), ImageRefused);
  EXPECT_LT(bytes_read() - before, 1 << 20);
}

TEST(LoadImage, RefusalsPrintNothing) {
  const std::string png = blank_png(64, 64);
  const std::string jpeg = blob(vips::VImage::black(400, 300).cast(VIPS_FORMAT_UCHAR).jpegsave_buffer());
  testing::internal::CaptureStderr();
  EXPECT_THROW(load_image(as_bytes(png.substr(0, png.size() / 2))), ImageRefused);
  EXPECT_THROW(load_image(as_bytes(jpeg.substr(0, jpeg.size() / 2))), ImageRefused);
  EXPECT_THROW(load_image(as_bytes(std::string("GIF89a not really"))), ImageRefused);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A photo-like picture: smooth gradients with grain, so that it compresses like a photo and
// its data spans many chunks or scans.
vips::VImage grainy(int w, int h, int bands) {
  ensure_vips();
  vips::VImage x = vips::VImage::xyz(w, h);
  vips::VImage base = (x[0] * (255.0 / w) + x[1] * (128.0 / h)) / 1.5;
  vips::VImage grain = vips::VImage::gaussnoise(w, h, vips::VImage::option()->set("sigma", 18)->set("mean", 0));
  std::vector<vips::VImage> channels;
  for (int b = 0; b < bands; ++b) channels.push_back((base + grain * (b + 1) / 2).cast(VIPS_FORMAT_UCHAR));
  return vips::VImage::bandjoin(channels).copy(
      vips::VImage::option()->set("interpretation", bands >= 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W));
}

TEST(LoadImage, DamagedFilesAreRefusedEveryTime) {
  struct Damaged {
    std::string name;
    std::string bytes;
  };
  std::vector<Damaged> damaged;
  const auto cut = [&](const std::string& name, const std::string& whole) {
    for (const int percent : {35, 70, 95})
      damaged.push_back(
          {name + " cut at " + std::to_string(percent) + "%", whole.substr(0, whole.size() * percent / 100)});
  };
  cut("RGBA PNG", blob(grainy(1500, 1100, 4).pngsave_buffer()));
  cut("RGB PNG", blob(grainy(1200, 900, 3).pngsave_buffer(vips::VImage::option()->set("compression", 1))));
  cut("interlaced PNG", blob(grainy(800, 600, 3).pngsave_buffer(vips::VImage::option()->set("interlace", true))));
  cut("JPEG", blob(grainy(1600, 1200, 3).jpegsave_buffer()));
  cut("progressive JPEG", blob(grainy(1000, 800, 3).jpegsave_buffer(vips::VImage::option()->set("interlace", true))));
  cut("WebP", blob(grainy(900, 700, 3).webpsave_buffer()));
  for (const Damaged& d : damaged) {
    int accepted = 0;
    for (int i = 0; i < 50; ++i) try {
        load_image(as_bytes(d.bytes));
        ++accepted;
      } catch (const ImageRefused&) {
      }
    EXPECT_EQ(accepted, 0) << d.name;
  }
}

// Bytes of a photo overwritten in place, as a bad sector or a broken transfer leaves them: the
// file keeps its size and its end marker, only the data in between is wrong.
std::string overwritten(std::string bytes, std::size_t at, std::size_t count, unsigned seed) {
  for (std::size_t i = at; i < at + count && i < bytes.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(seed >> 16);
  }
  return bytes;
}

std::string camera_jpeg(int w, int h, vips::VOption* options = nullptr) {
  vips::VImage photo = grainy(w, h, 3).copy();
  photo.set(VIPS_META_ORIENTATION, 1);
  return blob(photo.jpegsave_buffer(options ? options : vips::VImage::option()->set("Q", 90)));
}

TEST(LoadImage, JpegsWithOverwrittenDataAreRefused) {
  struct Case {
    std::string name;
    std::string bytes;
  };
  const std::string plain = camera_jpeg(1600, 1200);
  const std::string restarts = camera_jpeg(1600, 1200, vips::VImage::option()->set("restart_interval", 8));
  const std::string progressive = camera_jpeg(1200, 900, vips::VImage::option()->set("interlace", true));
  std::vector<Case> damaged;
  for (const auto& [name, whole] :
       {std::pair{"baseline", plain}, {"with restart markers", restarts}, {"progressive", progressive}})
    for (const double where : {0.3, 0.5, 0.8})
      damaged.push_back({std::string(name) + " overwritten at " + std::to_string(where),
                         overwritten(whole, static_cast<std::size_t>(whole.size() * where), 2048, 7)});
  for (const Case& c : damaged) {
    ASSERT_EQ(c.bytes.substr(c.bytes.size() - 2), "\xff\xd9") << c.name;
    EXPECT_THROW(load_image(as_bytes(c.bytes)), ImageRefused) << c.name;
  }
}

// What cameras and phones really write loads: restart markers, progressive scans, 4:4:4, grey,
// a multi-picture file (a second JPEG after the first, announced in an APP2 "MPF" segment), a
// file with data after its end marker, and one padded with zero bytes before it.
TEST(LoadImage, CameraJpegsOfEveryKindLoad) {
  const std::string plain = camera_jpeg(640, 480);
  const auto insert_after_soi = [](std::string jpeg, const std::string& segment) { return jpeg.insert(2, segment); };
  const std::string mpf_segment(
      "\xff\xe2\x00\x0a"
      "MPF\0"
      "MM\x00\x2a",
      12);
  const std::pair<std::string, std::string> cases[] = {
      {"baseline", plain},
      {"restart markers", camera_jpeg(640, 480, vips::VImage::option()->set("restart_interval", 4))},
      {"progressive", camera_jpeg(640, 480, vips::VImage::option()->set("interlace", true))},
      {"4:4:4", camera_jpeg(640, 480, vips::VImage::option()->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_OFF))},
      {"grey", blob(grainy(640, 480, 1).jpegsave_buffer())},
      {"multi-picture", insert_after_soi(plain, mpf_segment) + camera_jpeg(320, 240)},
      {"trailing data", plain + std::string(4096, '\x42')},
      {"padded before the end marker", plain.substr(0, plain.size() - 2) + std::string(6, '\0') + "\xff\xd9"},
  };
  for (const auto& [name, bytes] : cases) {
    try {
      const Image image = load_image(as_bytes(bytes));
      EXPECT_EQ(image.width, 640) << name;
    } catch (const std::exception& e) {
      ADD_FAILURE() << name << ": " << e.what();
    }
  }
}

TEST(LoadImage, AppliesExifOrientationAndReportsTheUprightSize) {
  ensure_vips();
  // 40 x 20 stored sideways: the left half red. Orientation 6 turns it a quarter clockwise,
  // so the stored left half becomes the upright top half.
  const vips::VImage left = vips::VImage::black(20, 20).new_from_image({255, 0, 0});
  const vips::VImage right = vips::VImage::black(20, 20).new_from_image({0, 0, 255});
  vips::VImage stored = left.join(right, VIPS_DIRECTION_HORIZONTAL).cast(VIPS_FORMAT_UCHAR).copy();
  stored.set(VIPS_META_ORIENTATION, 6);
  const Image upright = load_image(as_bytes(blob(stored.jpegsave_buffer())));
  ASSERT_EQ(upright.width, 20);
  ASSERT_EQ(upright.height, 40);
  EXPECT_GT(upright.at(10, 5).r, 200);
  EXPECT_LT(upright.at(10, 5).b, 60);
  EXPECT_GT(upright.at(10, 35).b, 200);
  EXPECT_LT(upright.at(10, 35).r, 60);
}

TEST(LoadImage, ConvertsEverySourceLayoutToStraightRgba) {
  struct Case {
    const char* name;
    PngSpec png;
    Rgba first_pixel;
    Rgba second_pixel;
  };
  const Case cases[] = {
      {"grey", {.width = 2, .colour_type = 0, .rows = {7, 200}}, {7, 7, 7, 255}, {200, 200, 200, 255}},
      {"grey with alpha", {.width = 2, .colour_type = 4, .rows = {50, 0, 90, 128}}, {50, 50, 50, 0}, {90, 90, 90, 128}},
      {"palette with a transparent index",
       {.width = 2, .colour_type = 3, .rows = {0, 1}, .palette = {10, 20, 30, 40, 50, 60}, .transparency = {0}},
       {10, 20, 30, 0},
       {40, 50, 60, 255}},
      {"16-bit RGBA",
       {.width = 2,
        .bit_depth = 16,
        .colour_type = 6,
        .rows = {0xFF, 0xFF, 0, 0, 0x80, 0x00, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0x40, 0x00}},
       {255, 0, 128, 255},
       {0, 0, 0, 64}},
      {"RGB", {.width = 2, .colour_type = 2, .rows = {1, 2, 3, 4, 5, 6}}, {1, 2, 3, 255}, {4, 5, 6, 255}},
  };
  for (const Case& c : cases) {
    const Image img = load_image(as_bytes(test::png_bytes(c.png)));
    ASSERT_EQ(img.width, 2) << c.name;
    EXPECT_EQ(img.at(0, 0), c.first_pixel) << c.name;
    EXPECT_EQ(img.at(1, 0), c.second_pixel) << c.name;
  }
}

TEST(LoadImage, ConvertsCmykJpegToRgb) {
  ensure_vips();
  // No ink at all is white paper.
  const vips::VImage cmyk = vips::VImage::black(4, 4, vips::VImage::option()->set("bands", 4))
                                .cast(VIPS_FORMAT_UCHAR)
                                .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_CMYK));
  const Image img = load_image(as_bytes(blob(cmyk.jpegsave_buffer())));
  EXPECT_GT(img.at(1, 1).r, 235);
  EXPECT_GT(img.at(1, 1).g, 235);
  EXPECT_GT(img.at(1, 1).b, 235);
  EXPECT_EQ(img.at(1, 1).a, 255);
}

}  // namespace
}  // namespace pictora

namespace pictora {
namespace {

// Display P3 as phones save it: P3 primaries, D65 white, the sRGB tone curve.
std::string display_p3_profile() {
  const cmsCIExyY white{0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
  const cmsFloat64Number srgb_curve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgb_curve);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(curve);
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::string bytes(size, '\0');
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}

// CIE Lab (D65) of an sRGB colour, for ΔE76 between what was decoded and what it should be.
std::array<double, 3> lab_of(Rgba c) {
  const auto linear = [](int v) {
    const double s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  const double r = linear(c.r), g = linear(c.g), b = linear(c.b);
  const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047, y = 0.2126 * r + 0.7152 * g + 0.0722 * b,
               z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
  const auto f = [](double t) { return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116; };
  return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

double delta_e(Rgba a, Rgba b) {
  const auto p = lab_of(a), q = lab_of(b);
  return std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
}

// Flat 16 × 16 patches side by side, of the given band values (3 for RGB, 4 for CMYK).
vips::VImage patches(const std::vector<std::vector<int>>& colours) {
  ensure_vips();
  vips::VImage row;
  for (const std::vector<int>& c : colours) {
    const std::vector<double> ink(c.begin(), c.end());
    vips::VImage patch =
        (vips::VImage::black(16, 16, vips::VImage::option()->set("bands", static_cast<int>(c.size()))) + ink)
            .cast(VIPS_FORMAT_UCHAR);
    row = row.is_null() ? patch : row.join(patch, VIPS_DIRECTION_HORIZONTAL);
  }
  return row;
}

vips::VImage tagged(vips::VImage image, const std::string& profile) {
  image = image.copy();
  image.set(VIPS_META_ICC_NAME, nullptr, g_memdup2(profile.data(), profile.size()), profile.size());
  return image;
}

// Photos tagged with a wide-gamut or print profile come out as their colours are, not dull: each
// patch within ΔE76 2 of the colour management library's own conversion to sRGB (relative
// colorimetric with black-point compensation), computed once and kept here. Read as sRGB, the
// same patches were 7 to 30 off.
TEST(LoadImage, EmbeddedColourProfilesAreConvertedToSrgb) {
  struct Case {
    const char* name;
    std::string profile;  // empty: the file named in `file`
    const char* file;
    bool cmyk;
    std::vector<std::vector<int>> in;
    std::vector<Rgba> want;
  };
  const std::vector<Case> cases = {
      {"Display P3",
       display_p3_profile(),
       "",
       false,
       {{200, 70, 60}, {210, 150, 60}, {128, 128, 128}},
       {{217, 56, 51, 255}, {221, 147, 30, 255}, {128, 128, 128, 255}}},
      {"Adobe RGB",
       "",
       "/usr/share/color/icc/colord/AdobeRGB1998.icc",
       false,
       {{200, 70, 60}, {210, 150, 60}, {70, 160, 90}},
       {{231, 68, 57, 255}, {230, 151, 48, 255}, {0, 161, 85, 255}}},
      {"ProPhoto RGB",
       "",
       "/usr/share/color/icc/colord/ProPhotoRGB.icc",
       false,
       {{70, 160, 90}, {128, 128, 128}},
       {{0, 189, 94, 255}, {146, 146, 146, 255}}},
      {"CMYK JPEG",
       "",
       "/usr/share/color/icc/ghostscript/default_cmyk.icc",
       true,
       {{0, 200, 200, 0}, {0, 0, 0, 128}, {26, 51, 153, 0}},
       {{241, 94, 67, 255}, {147, 149, 152, 255}, {230, 198, 124, 255}}},
  };
  for (const Case& c : cases) {
    const std::string profile = c.profile.empty() ? read_file(c.file) : c.profile;
    vips::VImage image = patches(c.in);
    std::string bytes;
    if (c.cmyk) {
      image = image.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_CMYK));
      bytes = blob(tagged(image, profile).jpegsave_buffer(vips::VImage::option()->set("Q", 100)));
    } else {
      bytes = blob(tagged(image, profile).pngsave_buffer());
    }
    const Image decoded = load_image(as_bytes(bytes));
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      const Rgba got = decoded.at(static_cast<int>(i) * 16 + 8, 8);
      EXPECT_LE(delta_e(got, c.want[i]), 2.0)
          << c.name << " patch " << i << ": got " << int(got.r) << "," << int(got.g) << "," << int(got.b);
      EXPECT_EQ(got.a, 255) << c.name;
    }
  }
}

// Untagged photos are read exactly as before, and a profile that cannot be used leaves the photo
// as if it had none instead of refusing it.
TEST(LoadImage, UntaggedAndUnusableProfilesLeaveThePixelsAsTheyAre) {
  const std::vector<std::vector<int>> in = {{200, 70, 60}, {12, 34, 56}};
  for (const std::string& profile : {std::string(), std::string("not a profile at all, just some bytes")}) {
    vips::VImage image = patches(in);
    if (!profile.empty()) image = tagged(image, profile);
    const Image decoded = load_image(as_bytes(blob(image.pngsave_buffer())));
    EXPECT_EQ(decoded.at(8, 8), (Rgba{200, 70, 60, 255})) << profile;
    EXPECT_EQ(decoded.at(24, 8), (Rgba{12, 34, 56, 255})) << profile;
  }
}

}  // namespace
}  // namespace pictora

namespace pictora {
namespace {

// Phone photos over the engine's limits get a copy that fits them: fewer pixels (shrunk while
// decoding), a JPEG for HEIC, transparency kept in a PNG; the original untouched, and the same
// copy again for the same photo.
TEST(ReducedCopy, FitsTheLimitsAndLeavesTheOriginalAlone) {
  test::TempDir dir;
  ensure_vips();
  const auto grey = [](int w, int h, int bands) {
    return (vips::VImage::black(w, h, vips::VImage::option()->set("bands", bands)) + 150).cast(VIPS_FORMAT_UCHAR);
  };
  grey(6000, 4000, 3).jpegsave((dir / "phone-24mp.jpg").c_str());
  grey(5000, 5000, 4).pngsave((dir / "cutout-25mp.png").c_str(), vips::VImage::option()->set("compression", 1));
  grey(64, 64, 3).tiffsave((dir / "scan.tif").c_str());
  struct Case {
    const char* name;
    const char* ext;
    int width, height;  // about: as many pixels as allowed, the same shape
  };
  std::vector<Case> cases = {{"phone-24mp.jpg", ".jpg", 5475, 3650}, {"cutout-25mp.png", ".png", 4470, 4470}};
  // Where the image library reads HEIF (its module is installed with it on Debian).
  const bool heif = ensure_heif_support();
  if (heif) {
    grey(640, 480, 3).heifsave((dir / "phone.heic").c_str());
    cases.push_back({"phone.heic", ".jpg", 640, 480});
  }
  for (const Case& c : cases) {
    const std::string before = read_file(dir / c.name);
    EXPECT_TRUE(can_reduce(dir / c.name, 20'971'520)) << c.name;
    const fs::path copy = make_reduced_copy(dir / c.name, dir / "reduced", 20'971'520);
    // Named as the photo, so the seller knows it in the window and in the pack's folder name;
    // a folder of its own per original keeps two photos of one name apart.
    EXPECT_EQ(copy.parent_path().parent_path(), dir / "reduced") << c.name;
    EXPECT_EQ(copy.stem(), fs::path(c.name).stem()) << c.name;
    EXPECT_EQ(copy.extension(), c.ext) << c.name;
    const Image loaded = load_image(copy);            // the engine takes it as it is
    EXPECT_NEAR(loaded.width, c.width, 3) << c.name;  // the decoder's shrinking rounds down a little
    EXPECT_NEAR(loaded.height, c.height, 3) << c.name;
    EXPECT_LE(static_cast<long long>(loaded.width) * loaded.height, MAX_PIXELS) << c.name;
    EXPECT_EQ(read_file(dir / c.name), before) << c.name;
    EXPECT_EQ(make_reduced_copy(dir / c.name, dir / "reduced", 20'971'520), copy) << c.name;
  }
  // Transparency survives in the PNG copy.
  EXPECT_EQ(load_image(make_reduced_copy(dir / "cutout-25mp.png", dir / "reduced", 20'971'520)).at(0, 0).a, 150);
  // A file over the byte limit with few enough pixels is shrunk until its copy fits the limit.
  vips::VImage::gaussnoise(1000, 1000, vips::VImage::option()->set("sigma", 80))
      .bandjoin(vips::VImage::gaussnoise(1000, 1000))
      .bandjoin(vips::VImage::gaussnoise(1000, 1000))
      .cast(VIPS_FORMAT_UCHAR)
      .pngsave((dir / "noisy.png").c_str());
  ASSERT_GT(fs::file_size(dir / "noisy.png"), 200'000u);
  EXPECT_TRUE(can_reduce(dir / "noisy.png", 200'000));
  const fs::path small_copy = make_reduced_copy(dir / "noisy.png", dir / "reduced", 200'000);
  EXPECT_LE(fs::file_size(small_copy), 200'000u);
  EXPECT_LT(load_image(small_copy).width, 1000);
  // A photo within the limits needs no copy; kinds the library cannot reduce are named.
  grey(100, 100, 3).jpegsave((dir / "small.jpg").c_str());
  EXPECT_FALSE(can_reduce(dir / "small.jpg", 20'971'520));
  EXPECT_FALSE(can_reduce(dir / "scan.tif", 20'971'520));
  try {
    load_image(dir / "scan.tif");
    ADD_FAILURE() << "TIFF loaded";
  } catch (const ImageRefused& e) {
    EXPECT_EQ(e.kind, "TIFF");
  }
  if (!heif) return;
  try {
    load_image(dir / "phone.heic");
    ADD_FAILURE() << "HEIC loaded";
  } catch (const ImageRefused& e) {
    EXPECT_EQ(e.kind, "HEIC/HEIF");
  }
}

// A copy is made from what the loader would accept, reduced: a photo the loader refuses as
// damaged gets no copy either (a shrunk copy would hide the damage and then pass the checks), and
// a header claiming more pixels than a copy is ever made from is refused before any decoding.
TEST(ReducedCopy, RefusesDamagedAndGiganticPhotosAndWritesNothing) {
  test::TempDir dir;
  ensure_vips();
  const vips::VImage photo = vips::VImage::xyz(6000, 4000)[0].cast(VIPS_FORMAT_UCHAR);
  const std::string jpeg = blob(photo.jpegsave_buffer());
  const std::string progressive = blob(photo.jpegsave_buffer(vips::VImage::option()->set("interlace", true)));
  const std::string png = blob(photo.pngsave_buffer(vips::VImage::option()->set("compression", 1)));
  vips::VImage on_its_side = vips::VImage::xyz(640, 480)[0].cast(VIPS_FORMAT_UCHAR).copy();
  on_its_side.set(VIPS_META_ORIENTATION, 6);
  const std::string turned = blob(on_its_side.jpegsave_buffer());
  using Reason = ImageRefused::Reason;
  struct Case {
    std::string name;
    std::string bytes;
    Reason reason;
    long long pixels;  // for TooManyPixels
    bool offered;      // whether the window offers a copy, from the header
  };
  std::vector<Case> cases = {
      {"24 MP JPEG cut after 913 bytes", jpeg.substr(0, 913), Reason::Damaged, 0, true},
      {"24 MP JPEG cut at half", jpeg.substr(0, jpeg.size() / 2), Reason::Damaged, 0, true},
      {"24 MP progressive JPEG cut at half", progressive.substr(0, progressive.size() / 2), Reason::Damaged, 0, true},
      {"24 MP PNG cut at half", png.substr(0, png.size() / 2), Reason::Damaged, 0, true},
      // At the limit the header is believed, and the missing rows refuse it.
      {"200 MP PNG header", test::claimed_png(20000, 10000), Reason::Damaged, 0, true},
      {"one row over 200 MP", test::claimed_png(20000, 10001), Reason::TooManyPixels, 20000LL * 10001, false},
      {"900 MP PNG header", test::claimed_png(30000, 30000), Reason::TooManyPixels, 30000LL * 30000, false},
  };
  // Turned upright only once decoded, where the library lost an error of its decoding threads:
  // cut in its last rows, such a photo came out whole at one cut in ten. And one that a
  // decoding at an eighth of its size passes, which leaves its last rows unread.
  for (int permille = 900; permille < 1000; permille += 5)
    cases.push_back({"JPEG on its side by its EXIF, cut at " + std::to_string(permille) + "‰",
                     turned.substr(0, turned.size() * permille / 1000), Reason::Damaged, 0, false});
  cases.push_back({"16 × 12 JPEG upside down, cut short",
                   read_file(fs::path(PICTORA_FIXTURES) / "pictures" / "upside-down-cut-short.jpg"), Reason::Damaged, 0,
                   false});
  for (const Case& c : cases) {
    const fs::path photo_path = dir / "photo.img";
    write_file(photo_path, c.bytes);
    EXPECT_EQ(can_reduce(photo_path, 20'971'520), c.offered) << c.name;
    try {
      const fs::path copy = make_reduced_copy(photo_path, dir / "reduced", 20'971'520);
      ADD_FAILURE() << c.name << ": copied to " << copy;
    } catch (const ImageRefused& e) {
      EXPECT_EQ(e.reason, c.reason) << c.name;
      EXPECT_EQ(e.pixels, c.pixels) << c.name;
    }
    EXPECT_FALSE(fs::exists(dir / "reduced")) << c.name;
    fs::remove_all(dir / "reduced");
  }
}

}  // namespace
}  // namespace pictora
