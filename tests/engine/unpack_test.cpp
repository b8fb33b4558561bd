/*
 * Builds small product-image-pack.zip files in a temporary folder, runs unpack_pack on the folder
 * that holds them and looks at what is on disk afterwards. The manifest inside the ZIP lists the
 * outputs, and the tests set that list against the ZIP's entries to see which names are written.
 * One test covers names that must be passed over without an error, the other a listed picture the
 * ZIP lacks, which must throw.
 */
#include "engine/unpack.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/utils/files.h"
#include "core/utils/json.h"
#include "core/utils/zip.h"
#include "support/temp_dir.h"

namespace pictora {
namespace {

// A pack from a service that names files it should not: only plain picture names of the
// manifest land in the folder, the manifest last, and the ZIP stays.
TEST(UnpackPack, WritesOnlyThePlainPictureNamesTheManifestLists) {
  test::TempDir dir;
  // Two entries are less plain than the rest: cached-background.png is a simple picture name,
  // listed and packed, yet must not be written, and main-amazon.jpg is listed twice, for two
  // platforms, which must not count as an error.
  const Json outputs = Json::array({
      Json{{"name", "main-amazon.jpg"}, {"kind", "main"}, {"platform", "amazon"}},
      Json{{"name", "product-cutout.png"}, {"kind", "cutout"}, {"platform", "all"}},
      Json{{"name", "../escape.png"}, {"kind", "main"}, {"platform", "amazon"}},
      Json{{"name", "sub/inner.png"}, {"kind", "main"}, {"platform", "amazon"}},
      Json{{"name", ".hidden.png"}, {"kind", "main"}, {"platform", "amazon"}},
      Json{{"name", "cached-background.png"}, {"kind", "scene"}, {"platform", "all"}},
      Json{{"name", "settings.json"}, {"kind", "main"}, {"platform", "amazon"}},
      Json{{"name", "main-amazon.jpg"}, {"kind", "main"}, {"platform", "temu"}},
  });
  const std::string manifest = dump_json(Json{{"outputs", outputs}}, JsonLayout::OneLine);
  write_zip(dir / "product-image-pack.zip", {{"main-amazon.jpg", "JPEG"},
                                             {"product-cutout.png", "PNG"},
                                             {"../escape.png", "x"},
                                             {"sub/inner.png", "x"},
                                             {".hidden.png", "x"},
                                             {"cached-background.png", "x"},
                                             {"settings.json", "x"},
                                             {"manifest.json", manifest}});
  const fs::path folder = dir / "task";
  fs::create_directories(folder);
  // The pack is unpacked one level below dir, so an entry written as "../escape.png" would land in
  // dir, where the last check looks for it.
  fs::copy_file(dir / "product-image-pack.zip", folder / "product-image-pack.zip");

  unpack_pack(folder);

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // directory_iterator gives entries in no set order, so they are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"main-amazon.jpg", "manifest.json", "product-cutout.png",
                                             "product-image-pack.zip"}));
  EXPECT_EQ(read_file(folder / "main-amazon.jpg"), "JPEG");
  EXPECT_EQ(read_file(folder / "manifest.json"), manifest);
  EXPECT_FALSE(fs::exists(dir / "escape.png"));
}

TEST(UnpackPack, APictureMissingFromTheZipLeavesNoManifest) {
  test::TempDir dir;
  const Json outputs = Json::array({Json{{"name", "a.png"}}, Json{{"name", "missing.png"}}});
  write_zip(dir / "product-image-pack.zip",
            {{"a.png", "A"}, {"manifest.json", dump_json(Json{{"outputs", outputs}}, JsonLayout::OneLine)}});
  // a.png is present, so the throw comes from missing.png alone.
  EXPECT_THROW(unpack_pack(dir.path()), std::exception);
  EXPECT_FALSE(fs::exists(dir / "manifest.json"));  // the window keeps reading the ZIP
  EXPECT_TRUE(fs::exists(dir / "product-image-pack.zip"));
}

}  // namespace
}  // namespace pictora
