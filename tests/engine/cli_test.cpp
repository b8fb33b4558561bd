// The command line as a script meets it: the built program, run on small files made here.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/utils/files.h"
#include "core/utils/json.h"
#include "core/utils/process.h"
#include "engine/validation.h"
#include "image/encode.h"
#include "image/load.h"
#include "support/briefs.h"
#include "support/samples.h"
#include "support/temp_dir.h"

namespace pictora {
namespace {

namespace fs = std::filesystem;

// The tests start this binary as a separate process and judge it by its exit code, its two output
// streams and the files it leaves behind.
const std::string kCli = std::string(PICTORA_TEST_BIN) + "/pictora-cli";
// The oversized photo has 5000 x 4001 = 20,005,000 pixels, yet the text says 20.1 and not 20.0:
// the figure is rounded up, so a photo barely over the limit is not reported as being exactly at
// it.
constexpr const char* kTooBig =
    "20.1 megapixels, over the 20-megapixel limit / 20.1 百万像素，超过 2000 万像素上限\n"
    "--reduce DIR uses a reduced copy (20 MP) / --reduce DIR 使用缩小副本";

// Just over the pixel limit, as a phone's 24-megapixel photo is well over it; a product already
// cut out, so that rendering it needs no segmentation model.
Image oversized_cutout() {
  // One row more than 5000 x 4000 = 20,000,000 pixels, which puts it 5,000 pixels over. Alpha
  // starts at 0 everywhere, so whatever the loop leaves alone stays transparent background.
  Image image(5000, 4001, Rgba{0, 0, 0, 0});
  // An opaque 2000 x 2000 square with transparent margins on all four sides. The copy takes
  // exactly four bytes a pixel (40, 90, 160, 255), so the literal's terminating zero is not
  // written.
  for (int y = 1000; y < 3000; ++y)
    for (int x = 1500; x < 3500; ++x) std::memcpy(image.row(y) + 4 * x, "\x28\x5a\xa0\xff", 4);
  return image;
}

// The input files are made once for the whole suite, since encoding a 20-megapixel PNG for each
// test would be slow. Tests must leave these files as they are and write their packs and copies
// under names of their own.
class Cli : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    write_file(*dir_ / "photo.png", encode_png(test::self_test_sample()));
    write_file(*dir_ / "tall.png", encode_png(oversized_cutout()));
    write_brief("brief.json", test::valid_brief());
    Json icon = test::valid_brief();
    icon["features"] = "Blue finish \uE000 with a leak-proof lid";  // an icon font's private-use glyph
    write_brief("icon.json", icon);
  }
  static void TearDownTestSuite() { delete dir_; }
  static void write_brief(const std::string& name, const Json& brief) {
    write_file(*dir_ / name, dump_json(brief, JsonLayout::Pretty, "\n"));
  }
  static std::string at(const std::string& name) { return (*dir_ / name).string(); }
  static CommandResult run(std::vector<std::string> args) {
    args.insert(args.begin(), kCli);
    return run_cmd(args);
  }
  // Parses from the last opening brace, so other lines before the error object do no harm. The
  // object must be flat: a nested object, or a brace inside the message, would move the starting
  // point. Text without a brace makes substr throw, which fails the test.
  static std::string error_of(const CommandResult& r) {
    return r.stderr_text.empty() ? "" : Json::parse(r.stderr_text.substr(r.stderr_text.rfind('{')))["error"];
  }
  static test::TempDir* dir_;
};
test::TempDir* Cli::dir_ = nullptr;

TEST_F(Cli, ValidateGivesTheWindowsReasonsForABriefOrAPhotoItRefuses) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {"accepted", {"--brief", at("brief.json"), at("photo.png")}, "ok"},
      {"icon glyph",
       {"--brief", at("icon.json"), at("photo.png")},
       "No font here can draw: \uE000 (U+E000). Remove or replace these characters / "
       "本机没有能显示这些字符的字体：\uE000 (U+E000)。请删除或替换这些字符。"},
      {"over the pixel limit", {"--brief", at("brief.json"), at("photo.png"), at("tall.png")}, kTooBig},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"validate"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CommandResult r = run(args);
    // A refusal by validate is its result and goes to standard output, with exit code 1. render
    // reports its refusals as a JSON error on standard error instead, hence error_of below.
    EXPECT_EQ(r.stdout_text, c.expected + "\n") << c.name;
    EXPECT_EQ(r.returncode, c.expected == "ok" ? 0 : 1) << c.name;
  }
}

TEST_F(Cli, RenderRefusesAnUndrawableCharacterAndAnOversizedPhotoByName) {
  const CommandResult icon =
      run({"render", at("photo.png"), "--brief", at("icon.json"), "--out", at("icon-pack")});
  EXPECT_EQ(icon.returncode, 1);
  EXPECT_NE(error_of(icon).find("No font here can draw: \uE000 (U+E000)"), std::string::npos) << icon.stderr_text;
  // The refusal must come before a pack is finished: a manifest here would let a script take the
  // folder for a usable pack.
  EXPECT_FALSE(fs::exists(*dir_ / "icon-pack" / "manifest.json"));

  const CommandResult tall = run({"render", at("tall.png"), "--brief", at("brief.json"), "--out", at("tall-pack")});
  EXPECT_EQ(tall.returncode, 1);
  EXPECT_EQ(error_of(tall), kTooBig);
}

// --reduce makes the copy the window makes (the same function, folder and limit), once.
TEST_F(Cli, ReduceWorksFromTheWindowsReducedCopy) {
  const fs::path folder = *dir_ / "reduced";
  const CommandResult checked = run({"validate", "--brief", at("brief.json"), "--reduce", folder.string(), at("tall.png")});
  EXPECT_EQ(checked.stdout_text, "ok\n");
  EXPECT_EQ(checked.returncode, 0);
  // Called after the command, with the same source, folder and limit, this must find the copy
  // already there. If the two chose different file names, the folder would hold two files and the
  // count below would fail.
  const fs::path copy = make_reduced_copy(*dir_ / "tall.png", folder, MAX_SOURCE_BYTES);
  // The whole error stream is parsed here, so a successful run may print nothing on it besides
  // this one object.
  EXPECT_EQ(Json::parse(checked.stderr_text)["reduced_copy"], copy.string());
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  const CommandResult rendered = run({"render", at("tall.png"), "--brief", at("brief.json"), "--out", at("reduced-pack"),
                                      "--reduce", folder.string()});
  ASSERT_EQ(rendered.returncode, 0) << rendered.stderr_text;
  const Json size = read_json(*dir_ / "reduced-pack" / "manifest.json")["source_size"];
  EXPECT_LE(size[0].get<long long>() * size[1].get<long long>(), MAX_PIXELS);
  // The lower bound catches a copy shrunk more than needed: with a limit of 20,000,000 pixels it
  // must keep more than 19,800,000.
  EXPECT_GT(size[0].get<long long>() * size[1].get<long long>(), MAX_PIXELS * 99 / 100);
  // Still one file after validate, the direct call and render: all three shared the same copy.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace pictora
