#include "core/utils/zip.h"

#include <gtest/gtest.h>

#include "core/utils/files.h"
#include "support/temp_dir.h"

namespace pictora {
namespace {

TEST(WriteZip, StoresPlainAndPrecompressedMembersInOrderWithTheirBytes) {
  test::TempDir dir;
  const std::string text(100'000, 'a');
  std::string noise(70'000, '\0');
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
  const Deflated packed = deflate_member(noise);
  EXPECT_EQ(packed.size, noise.size());
  write_zip(dir / "a.zip", {{"z-first.txt", text}, {"b-second.bin", noise, &packed}, {"empty", ""}});
  EXPECT_EQ(zip_names(dir / "a.zip"), (std::vector<std::string>{"z-first.txt", "b-second.bin", "empty"}));
  EXPECT_EQ(zip_member(dir / "a.zip", "z-first.txt"), text);
  EXPECT_EQ(zip_member(dir / "a.zip", "b-second.bin"), noise);
  EXPECT_EQ(zip_member(dir / "a.zip", "empty"), "");
  EXPECT_LT(fs::file_size(dir / "a.zip"), 75'000u);  // the text was compressed
  EXPECT_TRUE(is_zip_archive(dir / "a.zip"));
}

TEST(WriteZip, ReplacesAnEarlierArchiveAndRefusesDamagedOnes) {
  test::TempDir dir;
  write_zip(dir / "a.zip", {{"one", "1"}, {"two", "2"}});
  write_zip(dir / "a.zip", {{"three", "3"}});
  EXPECT_EQ(zip_names(dir / "a.zip"), std::vector<std::string>{"three"});
  write_file(dir / "page.zip", "<html>not an archive</html>");
  EXPECT_FALSE(is_zip_archive(dir / "page.zip"));
  EXPECT_FALSE(is_zip_archive(dir / "missing.zip"));
  // A flipped byte inside a member's data fails its CRC check.
  const std::string good = read_file(dir / "a.zip");
  std::string bad = good;
  bad[31 + 5] ^= 0x01;  // inside "three"'s data, just after its local header and name
  write_file(dir / "bad.zip", bad);
  EXPECT_THROW(zip_member(dir / "bad.zip", "three"), std::runtime_error);
}

// Found by the zip_names harness: a name holding a NUL character was cut short at it and stored
// under another name. Names are stored as given or refused, and a refused archive is not written.
TEST(WriteZip, ANameHoldingANulCharacterIsRefusedNotCutShort) {
  test::TempDir dir;
  const std::string name("amazon-main.jpg\0../../escape", 29);
  EXPECT_THROW(write_zip(dir / "a.zip", {{"manifest.json", "{}"}, {name, "x"}}), std::invalid_argument);
  EXPECT_FALSE(fs::exists(dir / "a.zip"));
}

TEST(WriteZip, AMemberStoredLargerThanTheLimitIsRefusedBeforeItIsRead) {
  test::TempDir dir;
  write_zip(dir / "a.zip", {{"big", std::string(100'000, 'x')}});
  EXPECT_THROW(zip_member(dir / "a.zip", "big", 99'999), std::runtime_error);
  EXPECT_EQ(zip_member(dir / "a.zip", "big", 100'000).size(), 100'000u);
}

}  // namespace
}  // namespace pictora
