#include "engine/unpack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/utils/files.h"
#include "core/utils/json.h"
#include "core/utils/zip.h"
#include "engine/cloud.h"
#include "support/temp_dir.h"

namespace pictora {
namespace {

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string manifest_of(const std::vector<std::string>& names) {
  Json outputs = Json::array();
  for (const std::string& name : names) outputs.push_back(Json{{"name", name}, {"kind", "main"}, {"platform", "all"}});
  return dump_json(Json{{"outputs", outputs}}, JsonLayout::OneLine);
}

// Makes a member claim `size` bytes in both its local and its central header, as a crafted
// archive may; its data stays as it was.
void declare_size(std::string& zip, const std::string& name, std::uint32_t size) {
  const auto put = [&](std::size_t at) {
    for (int i = 0; i < 4; ++i) zip[at + static_cast<std::size_t>(i)] = static_cast<char>(size >> (8 * i));
  };
  for (std::size_t at = zip.find("PK\3\4"); at != std::string::npos; at = zip.find("PK\3\4", at + 1))
    if (zip.compare(at + 30, name.size(), name) == 0) put(at + 22);
  for (std::size_t at = zip.find("PK\1\2"); at != std::string::npos; at = zip.find("PK\1\2", at + 1))
    if (zip.compare(at + 46, name.size(), name) == 0) put(at + 24);
}

// A pack from a service that names files it should not: only the pack's own pictures that the
// manifest lists land in the folder, each once, the manifest last, and the ZIP stays. Names a
// Windows folder would take as a device or as one of the task's own files never do, and a link
// planted under a temporary's name is replaced, not written through.
TEST(UnpackPack, WritesOnlyThePacksOwnPicturesTheManifestLists) {
  test::TempDir dir;
  const std::vector<std::string> listed = {"amazon-main.jpg",
                                           "product-cutout.png",
                                           "../escape.png",
                                           "sub/inner.png",
                                           ".hidden.png",
                                           "cached-background.png",
                                           "CACHED-BACKGROUND.png",
                                           "settings.json",
                                           "notes.jpg",
                                           "AMAZON-MAIN.jpg",
                                           "CON.png",
                                           "aux.jpg",
                                           "Com1.jpeg",
                                           "lpt9.png",
                                           "nul.tar.png",
                                           "amazon-main.jpg"};
  std::vector<std::string> contents;
  for (const std::string& name : listed) contents.push_back("bytes of " + name);
  std::vector<ZipMember> members;
  for (std::size_t i = 0; i < listed.size(); ++i)
    if (std::none_of(members.begin(), members.end(), [&](const ZipMember& m) { return m.name == listed[i]; }))
      members.push_back({listed[i], contents[i]});
  const std::string manifest = manifest_of(listed);
  members.push_back({"manifest.json", manifest});
  const fs::path folder = dir / "task";
  fs::create_directories(folder);
  write_zip(folder / "product-image-pack.zip", members);
  write_file(dir / "victim", "the victim's");
  fs::create_symlink(dir / "victim", folder / "amazon-main.jpg.part");

  unpack_pack(folder);

  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"amazon-main.jpg", "manifest.json", "product-cutout.png",
                                                        "product-image-pack.zip"}));
  EXPECT_EQ(read_file(folder / "amazon-main.jpg"), "bytes of amazon-main.jpg");
  EXPECT_EQ(read_file(folder / "manifest.json"), manifest);
  EXPECT_FALSE(fs::exists(dir / "escape.png"));
  EXPECT_EQ(read_file(dir / "victim"), "the victim's");
}

// A manifest may list as many entries as the cap, repeats and names no pack writes among them:
// each of the pack's own pictures is still written once.
TEST(UnpackPack, AManifestListingAsManyEntriesAsTheCapIsUnpacked) {
  test::TempDir dir;
  std::vector<std::string> listed(MAX_PACK_PICTURES, "amazon-main.jpg");
  listed[1] = "notes.jpg";
  listed.back() = "product-cutout.png";
  const fs::path folder = dir / "task";
  fs::create_directories(folder);
  write_zip(folder / "product-image-pack.zip", {{"amazon-main.jpg", "main"},
                                                {"notes.jpg", "notes"},
                                                {"product-cutout.png", "cutout"},
                                                {"manifest.json", manifest_of(listed)}});
  unpack_pack(folder);
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"amazon-main.jpg", "manifest.json", "product-cutout.png",
                                                        "product-image-pack.zip"}));
}

// Whatever stops an unpacking, the folder is left as it was found: nothing of the pack is
// written (what was is removed again), the seller's own files and the ZIP stay.
TEST(UnpackPack, AnUnpackingThatFailsLeavesTheFolderAsItFoundIt) {
  const std::string picture(3000, 'p');
  struct FailureCase {
    const char* name;
    std::function<std::string(const fs::path& scratch)> zip;  // the archive's bytes
  };
  const auto pack = [&](const fs::path& scratch, const std::vector<std::string>& listed,
                        const std::vector<std::string>& stored) {
    std::vector<ZipMember> members;
    for (const std::string& name : stored) members.push_back({name, picture});
    const std::string manifest = manifest_of(listed);
    members.push_back({"manifest.json", manifest});
    write_zip(scratch / "made.zip", members);
    return read_file(scratch / "made.zip");
  };
  const std::vector<std::string> three = {"amazon-main.jpg", "amazon-scene.jpg", "product-cutout.png"};
  const FailureCase cases[] = {
      {"a listed picture missing from the ZIP",
       [&](const fs::path& s) {
         return pack(s, three, {"amazon-main.jpg", "amazon-scene.jpg"});
       }},
      {"a damaged member after good ones",
       [&](const fs::path& s) {
         std::string zip = pack(s, three, three);
         const auto byte = [&](std::size_t at) { return std::size_t{static_cast<unsigned char>(zip[at])}; };
         const std::size_t name = zip.find("product-cutout.png");  // in its local header
         const std::size_t extra = byte(name - 2) | byte(name - 1) << 8;
         zip[name + 18 + extra + 2] ^= 0x20;  // inside its deflated data
         return zip;
       }},
      {"a member declaring more than the download limit",
       [&](const fs::path& s) {
         std::string zip = pack(s, three, three);
         declare_size(zip, "product-cutout.png", static_cast<std::uint32_t>(MAX_PACK_BYTES + 1));
         return zip;
       }},
      {"members declaring more than the download limit together",
       [&](const fs::path& s) {
         std::string zip = pack(s, three, three);
         declare_size(zip, "amazon-scene.jpg", static_cast<std::uint32_t>(MAX_PACK_BYTES / 2 + 1));
         declare_size(zip, "product-cutout.png", static_cast<std::uint32_t>(MAX_PACK_BYTES / 2 + 1));
         return zip;
       }},
      {"a manifest listing more entries than any pack",
       [&](const fs::path& s) {
         std::vector<std::string> listed(MAX_PACK_PICTURES + 1, "amazon-main.jpg");
         listed.back() = "product-cutout.png";
         return pack(s, listed, three);
       }},
      {"more members than any pack has",
       [&](const fs::path& s) {
         std::vector<std::string> stored = three;
         for (std::uint64_t i = stored.size() + 1; i <= MAX_ZIP_ENTRIES; ++i) stored.push_back("x" + std::to_string(i));
         return pack(s, three, stored);
       }},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path folder = dir / "task";
    fs::create_directories(folder);
    write_file(folder / "product-image-pack.zip", c.zip(dir.path()));
    write_file(folder / "notes.txt", "the seller's");
    EXPECT_THROW(unpack_pack(folder), std::exception);
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"notes.txt", "product-image-pack.zip"}));
  }
}

}  // namespace
}  // namespace pictora
