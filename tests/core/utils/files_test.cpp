/*
 * Runs the file helpers against a real file system: the tests write into their own temporary
 * folders, then compare the bytes, modes or links left on disk with exact expectations, so line
 * endings, quoting and a missing last newline all count. The atomic writes are judged by two paths
 * together, the target and the temporary beside it, after success and after failure. Two tests
 * change state of the whole process, the file size limit with its signal in one and the umask in
 * the other, and must put it back before they end, or later tests would inherit it.
 */
#include "core/utils/files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <functional>

#include "support/temp_dir.h"

namespace pictora {
namespace {

using test::TempDir;

TEST(WriteCsv, WritesHeaderAndCleanedRowsWithCrLf) {
  TempDir dir;
  // The column list decides what is written: "ignored" is not in it and is dropped, and the second
  // row has no "title", so its line is "B2," with an empty field. A line break inside a value
  // becomes a space, which keeps one row on one line.
  const Json rows[] = {Json{{"sku", "A1"}, {"title", "Line one\nline two"}, {"ignored", 1}}, Json{{"sku", "B2"}}};
  const auto path = dir / "out/nested/items.csv";
  // The count is of data rows, without the header, and the folders out/nested are made on the way.
  EXPECT_EQ(write_csv(path, rows, {"sku", "title"}), 2u);
  EXPECT_EQ(read_file(path), "sku,title\r\nA1,Line one line two\r\nB2,\r\n");
}

TEST(WriteCsv, QuotesOnlyWhatTheSeparatorRequires) {
  TempDir dir;
  // The same rows go through both writers to show that quoting depends on the separator: "x,y"
  // needs quotes in the CSV and none in the TSV. A quote character forces quoting in both and is
  // doubled. The number 7 is written bare and null becomes an empty field.
  const Json rows[] = {Json{{"a", "say \"hi\""}, {"b", "x,y"}}, Json{{"a", 7}, {"b", nullptr}}};
  write_csv(dir / "q.csv", rows, {"a", "b"});
  write_tsv(dir / "q.tsv", rows, {"a", "b"});
  EXPECT_EQ(read_file(dir / "q.csv"), "a,b\r\n\"say \"\"hi\"\"\",\"x,y\"\r\n7,\r\n");
  EXPECT_EQ(read_file(dir / "q.tsv"), "a\tb\r\n\"say \"\"hi\"\"\"\tx,y\r\n7\t\r\n");
}

TEST(WriteCsv, SingleEmptyFieldRowIsTwoQuotes) {
  TempDir dir;
  // With one column, an empty value would leave a blank line, which CSV readers may skip as no row
  // at all. Two quotes keep the row visible, and a row lacking the key is written the same way.
  const Json rows[] = {Json{{"only", ""}}, Json::object()};
  EXPECT_EQ(write_csv(dir / "e.csv", rows, {"only"}), 2u);
  EXPECT_EQ(read_file(dir / "e.csv"), "only\r\n\"\"\r\n\"\"\r\n");
}

TEST(WriteCsv, HeaderNamesAreWrittenAsPassedAndQuotedByTheSameRule) {
  TempDir dir;
  // No rows still gives a file with its header line, and the count is 0. Only the name holding a
  // tab is quoted, since the comma is ordinary text in a TSV.
  EXPECT_EQ(write_tsv(dir / "h.tsv", {}, {"a\tb", "c,d"}), 0u);
  EXPECT_EQ(read_file(dir / "h.tsv"), "\"a\tb\"\tc,d\r\n");
}

TEST(WriteJson, UsesPrettyLayoutWithReadableChineseAndNoBom) {
  TempDir dir;
  write_json(dir / "a/b.json", Json{{"标题", "蓝牙"}, {"n", {1}}});
  const std::string text = read_file(dir / "a/b.json");
  // The text ends at the closing brace, with no newline after it.
  EXPECT_EQ(text, "{\n  \"标题\": \"蓝牙\",\n  \"n\": [\n    1\n  ]\n}");
  EXPECT_EQ(read_json(dir / "a/b.json"), (Json{{"标题", "蓝牙"}, {"n", {1}}}));
}

TEST(WriteText, WritesExactlyWhatIsGiven) {
  TempDir dir;
  write_text(dir / "t/x.txt", "line\nnext\n蓝");
  EXPECT_EQ(read_file(dir / "t/x.txt"), "line\nnext\n蓝");
}

TEST(ReadJson, RefusesBomBadUtf8MissingFilesAndFolders) {
  TempDir dir;
  // Both files are there and readable, so the failure is about content and is a JsonError. The
  // byte 0xFF can occur nowhere in UTF-8. A missing path or a folder is a FileError instead, and
  // its text must name the path.
  write_file(dir / "bom.json", "\xEF\xBB\xBF{}");
  write_file(dir / "bad.json", "{\"a\": \"\xff\"}");
  EXPECT_THROW(read_json(dir / "bom.json"), JsonError);
  EXPECT_THROW(read_json(dir / "bad.json"), JsonError);
  try {
    read_json(dir / "missing.json");
    FAIL();
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("missing.json"), std::string::npos);
  }
  EXPECT_THROW(read_json(dir.path()), FileError);
}

TEST(EnsureDir, CreatesParentsAcceptsFoldersAndRefusesFiles) {
  TempDir dir;
  const auto deep = dir / "x/y/z";
  EXPECT_EQ(ensure_dir(deep), deep);
  // A second call on an existing folder is no error, so callers need not check first.
  EXPECT_NO_THROW(ensure_dir(deep));
  write_file(dir / "file", "x");
  EXPECT_THROW(ensure_dir(dir / "file"), FileError);
  // Here a plain file stands where a parent folder is needed, so the failure comes from preparing
  // the path.
  EXPECT_THROW(write_text(dir / "file/inner.txt", "x"), FileError);
}

TEST(WriteFileAtomic, ReplacesTheTargetAndLeavesNoTemporary) {
  TempDir dir;
  write_file(dir / "settings.json", "old");
  write_file_atomic(dir / "settings.json", dir / "settings.pending", "new");
  EXPECT_EQ(read_file(dir / "settings.json"), "new");
  EXPECT_FALSE(fs::exists(dir / "settings.pending"));
}

TEST(WriteFileAtomic, KeepsTheOldFileWhenTheTargetCannotBeReplaced) {
  TempDir dir;
  // A non-empty folder cannot be replaced by a file, so the new bytes can be written to the
  // temporary but not moved into place. This reaches the failure at the last step, after which the
  // temporary must still be cleaned up.
  fs::create_directory(dir / "target");
  write_file(dir / "target/keep", "x");
  EXPECT_THROW(write_file_atomic(dir / "target", dir / "target.pending", "new"), FileError);
  EXPECT_TRUE(fs::is_directory(dir / "target"));
  EXPECT_FALSE(fs::exists(dir / "target.pending"));
}

TEST(WriteFileAtomic, FailedWriteRemovesTheTemporaryAndKeepsTheTarget) {
  TempDir dir;
  write_file(dir / "credentials.dpapi", "old");
  // A file size limit makes the write fail half-way, as a full disk does.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write call returns an error that the helper can turn into an exception.
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  // Only the soft limit is lowered. The hard limit stays, so an unprivileged process can raise the
  // soft one again afterwards. Of the 100,000 bytes, at most the first 4,096 fit.
  small.rlim_cur = 4096;
  ::setrlimit(RLIMIT_FSIZE, &small);
  EXPECT_THROW(write_file_atomic(dir / "credentials.dpapi", dir / "credentials.pending", std::string(100'000, 'x')),
               FileError);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  // The handler comes back after the limit does; the other way round, a write in between could end
  // the process.
  std::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(fs::exists(dir / "credentials.pending"));
  EXPECT_EQ(read_file(dir / "credentials.dpapi"), "old");
}

// A temporary is created anew, never opened through what lies under its name: a link planted
// there (dangling or to another file) is replaced, the file it points to is left untouched,
// and so is a temporary an interrupted write left behind.
TEST(WriteFileAtomic, ATemporaryIsCreatedAnewNeverWrittenThroughALinkUnderItsName) {
  struct Planted {
    const char* name;
    std::function<void(const fs::path& temporary, const fs::path& victim)> plant;
  };
  // Each case leaves something different under the temporary's name. Opening the dangling link for
  // writing would create "victim.none", which is why the checks below look for that file.
  const Planted cases[] = {
      {"a link to another file", [](const fs::path& t, const fs::path& v) { fs::create_symlink(v, t); }},
      {"a dangling link", [](const fs::path& t, const fs::path& v) { fs::create_symlink(v.string() + ".none", t); }},
      {"a stale temporary", [](const fs::path& t, const fs::path&) { write_file(t, "half a file"); }},
  };
  using Write = std::function<void(const fs::path& target, const fs::path& temporary)>;
  const std::pair<const char*, Write> writers[] = {
      {"write_file_atomic",
       [](const fs::path& target, const fs::path& temporary) {
         write_file_atomic(target, temporary, "new bytes", Access::Private);
       }},
      {"StreamFile",
       [](const fs::path& target, const fs::path& temporary) {
         // The same steps done by hand: the stream is closed before the rename, so the target name
         // receives a finished file.
         StreamFile file(temporary);
         file.write("new bytes");
         file.close();
         ASSERT_TRUE(rename_over(temporary, target));
       }},
  };
  // Two writers and three plants make six runs, each in a fresh folder so that no leftovers carry
  // over.
  for (const auto& [writer, write] : writers)
    for (const Planted& c : cases) {
      SCOPED_TRACE(std::string(writer) + ": " + c.name);
      TempDir dir;
      const fs::path victim = dir / "victim", target = dir / "amazon-main.jpg",
                     temporary = dir / "amazon-main.jpg.part";
      write_file(victim, "the victim's");
      c.plant(temporary, victim);
      write(target, temporary);
      EXPECT_EQ(read_file(victim), "the victim's");
      EXPECT_FALSE(fs::exists(dir / "victim.none"));
      // symlink_status looks at the name itself. Following links would let a target that is a link
      // to a regular file pass, and would report a dangling temporary as absent.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
      EXPECT_EQ(read_file(target), "new bytes");
      EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
    }
}

TEST(Access, PrivateFilesAndFoldersAreTheOwnersAloneSharedOnesFollowTheUmask) {
  TempDir dir;
  const auto mode = [](const fs::path& p) {
    struct stat st {};
    // On failure this gives 07777, which no expected mode equals, so a missing path fails the
    // comparison.
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 07777u;
  };
  // A fixed umask makes the shared modes predictable: 0777 without 022 is 0755 for folders, and
  // 0666 without 022 is 0644 for files.
  const mode_t old = ::umask(022);
  ensure_dir(dir / "data/Velmora/Pictora", Access::Private);
  write_file(dir / "wide", "x");
  write_file_atomic(dir / "wide", dir / "wide.pending", "secret", Access::Private);  // narrowed on replace
  create_file(dir / "data/jobs.db", Access::Private);
  ensure_dir(dir / "exports/pack", Access::Shared);
  write_file_atomic(dir / "exports/pack/cached.png", dir / "exports/pack/cached.pending", "png");
  ::umask(old);
  // The parent created on the way is private too, not just the last folder.
  EXPECT_EQ(mode(dir / "data"), 0700u);
  EXPECT_EQ(mode(dir / "data/Velmora/Pictora"), 0700u);
  EXPECT_EQ(mode(dir / "wide"), 0600u);
  EXPECT_EQ(mode(dir / "data/jobs.db"), 0600u);
  EXPECT_EQ(mode(dir / "exports/pack"), 0755u);
  EXPECT_EQ(mode(dir / "exports/pack/cached.png"), 0644u);
  // An existing folder or file keeps what it has.
  fs::permissions(dir / "exports", fs::perms(0750));
  ensure_dir(dir / "exports", Access::Private);
  EXPECT_EQ(mode(dir / "exports"), 0750u);
  write_file(dir / "data/jobs.db", "rows");
  // Creating a file that exists must not empty it.
  create_file(dir / "data/jobs.db", Access::Private);
  EXPECT_EQ(read_file(dir / "data/jobs.db"), "rows");
}

}  // namespace
}  // namespace pictora
