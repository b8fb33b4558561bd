/*
 * Checks guess_mime, which works from the name alone, and image_size, which has to open the file.
 * The second gives an empty optional for whatever it can't read as an image.
 */
#include "core/utils/media.h"

#include <gtest/gtest.h>

#include "core/utils/files.h"
#include "support/temp_dir.h"

namespace pictora {
namespace {

TEST(GuessMime, UsesTheLastExtensionCaseInsensitively) {
  // An unknown or absent extension falls back to image/jpeg. The dot in "dir.png/file" belongs to
  // the folder, and the one in ".png" starts the name, so neither marks an extension.
  const std::pair<const char*, const char*> cases[] = {
      {"PHOTO.PNG", "image/png"}, {"photo", "image/jpeg"},        {"photo.heic", "image/jpeg"},
      {"a.b.webp", "image/webp"}, {"dir.png/file", "image/jpeg"}, {".png", "image/jpeg"},
      {"x.TIF", "image/tiff"},    {"photo.", "image/jpeg"},       {"scan.tiff", "image/tiff"},
  };
  for (const auto& [name, mime] : cases) EXPECT_EQ(guess_mime(name), mime) << name;
}

TEST(ImageSize, ReadsTheHeaderAndReturnsNothingForNonImages) {
  test::TempDir dir;
  // A 3 x 2 grey PNG, written by hand so the test needs no encoder.
  const unsigned char png[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                               0x44, 0x52, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x08, 0x00, 0x00, 0x00,
                               0x00, 0xb8, 0x1f, 0x39, 0xc6, 0x00, 0x00, 0x00, 0x0b, 0x49, 0x44, 0x41, 0x54, 0x78,
                               0x9c, 0x63, 0x60, 0x80, 0x00, 0x00, 0x00, 0x08, 0x00, 0x01, 0xb7, 0x58, 0x73, 0x95,
                               0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  // The name says JPEG while the bytes are PNG, so the size has to come from the content. The
  // brackets must be taken literally, not as a pattern.
  write_file(dir / "img[page=1].jpg", std::string_view(reinterpret_cast<const char*>(png), sizeof png));
  const auto size = image_size(dir / "img[page=1].jpg");
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(*size, std::make_pair(3, 2));

  write_file(dir / "text.png", "not an image");
  EXPECT_FALSE(image_size(dir / "text.png").has_value());
  EXPECT_FALSE(image_size(dir / "missing.png").has_value());
  EXPECT_FALSE(image_size(dir.path()).has_value());
}

}  // namespace
}  // namespace pictora
