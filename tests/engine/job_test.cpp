/*
 * Pins the text form of statuses and modes from two sides: through the conversion functions, and
 * in the rows the ledger writes. The StoredWords fixture reads and spoils those rows with SQL
 * beneath the ledger, so a word changed in writing and reading alike would still be noticed. A
 * last test settles when a job's data counts as submitted.
 */
#include "engine/job.h"

#include <gtest/gtest.h>

#include <string>

#include "core/utils/files.h"
#include "engine/ledger.h"
#include "engine/sqlite.h"
#include "image/encode.h"
#include "support/briefs.h"
#include "support/ledger_access.h"
#include "support/samples.h"
#include "support/temp_dir.h"

namespace pictora {
namespace {

// The words every existing ledger holds: changing one would strand the tasks stored with it.
TEST(TaskWords, EachStatusAndModeHasItsStoredWordAndReadsBack) {
  const std::pair<Status, const char*> statuses[] = {{Status::Ready, "ready"},
                                                     {Status::Running, "running"},
                                                     {Status::Paused, "paused"},
                                                     {Status::Attention, "attention"},
                                                     {Status::Completed, "completed"}};
  for (const auto& [status, word] : statuses) {
    EXPECT_STREQ(to_text(status), word);
    EXPECT_EQ(status_from_text(word), status) << word;
  }
  const std::pair<Mode, const char*> modes[] = {{Mode::Cloud, "cloud"}, {Mode::Byok, "byok"}};
  for (const auto& [mode, word] : modes) {
    EXPECT_STREQ(to_text(mode), word);
    EXPECT_EQ(mode_from_text(word), mode) << word;
    EXPECT_EQ(parse_mode(word), mode) << word;
  }
}

// Matching is exact in case and spacing, and the two sets are separate: "cloud" is a mode but no
// status, "ready" a status but no mode. For an unknown mode, mode_from_text returns nullopt where
// parse_mode throws.
TEST(TaskWords, AnyOtherTextIsNoStatusOrMode) {
  for (const char* text : {"", "Ready", "READY", " ready", "ready ", "done", "cloud"})
    EXPECT_EQ(status_from_text(text), std::nullopt) << text;
  for (const char* text : {"", "Cloud", "BYOK", "byok ", "local", "ready"}) {
    EXPECT_EQ(mode_from_text(text), std::nullopt) << text;
    EXPECT_EQ(test::error_text([&] { parse_mode(text); }), "Invalid mode.") << text;
  }
}

class StoredWords : public ::testing::Test {
 protected:
  void SetUp() override { write_file(photo, encode_png(Image(40, 30, Rgba{200, 10, 10, 255}))); }

  // Selects the raw columns, because ledger.get would already have turned the words into enum
  // values. The ID must exist, as the result of step is not looked at.
  std::pair<std::string, std::string> stored(const std::string& id) {
    return test::LedgerAccess::db(ledger, false, [&](SqliteDb& conn) {
      Statement s(conn.get(), "SELECT mode, status FROM jobs WHERE id = ?");
      s.bind(1, id);
      s.step();
      return std::pair{s.text(0), s.text(1)};
    });
  }

  test::TempDir dir;
  std::filesystem::path photo = dir / "photo.png";
  Ledger ledger{dir / "state"};
};

TEST_F(StoredWords, TheLedgerWritesTheWordsItAlwaysWrote) {
  const std::string cloud = ledger.add(Mode::Cloud, photo, test::valid_typed_brief(), dir / "exports", "PT-TEST-0001");
  const std::string local = ledger.add(Mode::Byok, photo, test::valid_typed_brief(), dir / "exports");
  EXPECT_EQ(stored(cloud), (std::pair<std::string, std::string>{"cloud", "ready"}));
  ledger.update(local, {.status = Status::Attention});
  EXPECT_EQ(stored(local), (std::pair<std::string, std::string>{"byok", "attention"}));
  ledger.update(local, {.status = Status::Completed});
  EXPECT_EQ(stored(local).second, "completed");
}

TEST_F(StoredWords, ARowWithAWordThisProgramNeverWroteIsRefused) {
  const std::string id = ledger.add(Mode::Byok, photo, test::valid_typed_brief(), dir / "exports");
  // Each round spoils one column of the same row, so a refusal can be put down to that column
  // alone.
  for (const char* sql :
       {"UPDATE jobs SET status = 'Done' WHERE id = ?", "UPDATE jobs SET mode = 'local' WHERE id = ?"}) {
    SCOPED_TRACE(sql);
    test::LedgerAccess::db(ledger, true, [&](SqliteDb& conn) { Statement(conn.get(), sql).bind(1, id).step(); });
    EXPECT_THROW(ledger.get(id), LedgerError);
    // One unreadable row fails the whole listing; it is not skipped.
    EXPECT_THROW(ledger.recent(), LedgerError);
    // Puts both columns back to valid words, whichever was spoiled. Without this the second round
    // would still meet the bad status and prove nothing about the mode.
    test::LedgerAccess::db(ledger, true, [&](SqliteDb& conn) {
      Statement(conn.get(), "UPDATE jobs SET mode = 'byok', status = 'ready' WHERE id = ?").bind(1, id).step();
    });
    EXPECT_EQ(ledger.get(id).status, Status::Ready);
  }
}

TEST(JobData, OnlyANonEmptyCloudJobIdIsSubmitted) {
  JobData d;
  EXPECT_FALSE(d.submitted());
  // An ID that is present but empty counts the same as none at all.
  d.remote_id = "";
  EXPECT_FALSE(d.submitted());
  d.remote_id = "job-42";
  EXPECT_TRUE(d.submitted());
}

}  // namespace
}  // namespace pictora
