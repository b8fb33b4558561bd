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

// The pack's pictures are read from one opening: a reader keeps reading members after the
// file's name is gone, which a reader that opened the archive anew for each would not.
TEST(ZipReader, ReadsEveryMemberFromOneOpening) {
  test::TempDir dir;
  write_zip(dir / "a.zip", {{"manifest.json", "{}"}, {"amazon-main.jpg", std::string(5000, 'j')}});
  const ZipReader reader(dir / "a.zip");
  fs::remove(dir / "a.zip");
  EXPECT_EQ(reader.names(), (std::vector<std::string>{"manifest.json", "amazon-main.jpg"}));
  EXPECT_EQ(reader.declared_size("amazon-main.jpg"), 5000u);
  EXPECT_EQ(reader.declared_size("missing.jpg"), std::nullopt);
  EXPECT_EQ(reader.read("manifest.json"), "{}");
  EXPECT_EQ(reader.read("amazon-main.jpg"), std::string(5000, 'j'));
  EXPECT_THROW(reader.read("missing.jpg"), std::runtime_error);
}

// An archive of more members than any pack is refused, and one whose end record claims more
// is refused from that record alone, before a directory of that many entries is read.
TEST(ZipReader, AnArchiveListingMoreMembersThanTheCapIsRefused) {
  const auto members = [](std::uint64_t count) {
    std::vector<std::string> names;
    for (std::uint64_t i = 0; i < count; ++i) names.push_back("m" + std::to_string(i));
    return names;
  };
  const auto refusal = [](const fs::path& path) -> std::string {
    try {
      ZipReader reader(path);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "opened";
  };
  test::TempDir dir;
  for (const std::uint64_t count : {MAX_ZIP_ENTRIES, MAX_ZIP_ENTRIES + 1}) {
    const std::vector<std::string> names = members(count);
    std::vector<ZipMember> zipped;
    for (const std::string& name : names) zipped.push_back({name, ""});
    write_zip(dir / "many.zip", zipped);
    if (count <= MAX_ZIP_ENTRIES)
      EXPECT_EQ(zip_names(dir / "many.zip"), names);
    else
      EXPECT_NE(refusal(dir / "many.zip").find("too many members"), std::string::npos) << count;
  }
  // Two members whose end record (the last 22 bytes: no comment) claims 60,000.
  write_zip(dir / "two.zip", {{"a", "1"}, {"b", "2"}});
  std::string bytes = read_file(dir / "two.zip");
  for (const std::size_t field : {8u, 10u}) {
    bytes[bytes.size() - 22 + field] = static_cast<char>(60000 & 0xff);
    bytes[bytes.size() - 22 + field + 1] = static_cast<char>(60000 >> 8);
  }
  write_file(dir / "claims.zip", bytes);
  EXPECT_NE(refusal(dir / "claims.zip").find("too many members"), std::string::npos);
}

}  // namespace
}  // namespace pictora
