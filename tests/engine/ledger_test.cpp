/*
 * Checks the ledger as a store of tasks in an SQLite file: how it is opened, what add, update, get
 * and recent write and return, and what is left after a failure. Most tests go through the
 * fixture's own ledger; where its interface would hide something, LedgerAccess runs SQL on the
 * same database, for instance to count rows or plant them. The later tests put the file under
 * strain, with an exception in mid-write, a lock held by another connection, and threads and
 * processes writing together.
 */
#include "engine/ledger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <thread>

#include "core/utils/digest.h"
#include "core/utils/files.h"
#include "core/utils/process.h"
#include "engine/errors.h"
#include "image/encode.h"
#include "support/briefs.h"
#include "support/ledger_access.h"
#include "support/samples.h"
#include "support/temp_dir.h"

namespace pictora {
namespace {

class LedgerTest : public ::testing::Test {
 protected:
  void SetUp() override { write_file(photo, encode_png(Image(40, 30, Rgba{200, 10, 10, 255}))); }

  std::string add(Mode mode = Mode::Byok, const std::string& model = DEFAULT_IMAGE_MODEL) {
    return ledger.add(mode, photo, test::valid_typed_brief(), dir / "exports", "", model);
  }

  // Counts in the table itself, since recent stops at 500 rows and would hide a surplus. The count
  // is read as a real number, which is exact for numbers this small.
  long long count_rows() {
    return test::LedgerAccess::db(ledger, false, [](SqliteDb& conn) {
      Statement s(conn.get(), "SELECT count(*) FROM jobs");
      s.step();
      return static_cast<long long>(s.real(0));
    });
  }

  test::TempDir dir;
  fs::path photo = dir / "photo.png";
  // Neither folder level exists beforehand, so opening the ledger has to create both.
  Ledger ledger{dir / "state/nested"};
};

TEST_F(LedgerTest, OpeningCreatesTheTableAndReopeningKeepsTheRows) {
  EXPECT_TRUE(fs::is_regular_file(dir / "state/nested/jobs.db"));
  EXPECT_TRUE(ledger.recent().empty());
  const std::string id = add();
  // Opened while the first ledger is still alive, so two objects work on one file here.
  const Ledger again(dir / "state/nested");
  ASSERT_EQ(again.recent().size(), 1u);
  EXPECT_EQ(again.recent()[0].id, id);
}

TEST_F(LedgerTest, TheLedgerAndItsJournalAreTheUsersAlone) {
  // Under this mask new folders would usually get 0755 and new files 0644, so the tighter modes
  // checked below cannot come from the mask. The mask belongs to the whole process and is put back
  // as soon as the ledger is open.
  const mode_t old = ::umask(022);
  const Ledger fresh(dir / "data/Velmora/Pictora");
  ::umask(old);
  const auto mode = [](const fs::path& p) {
    struct stat st {};
    // The fallback 07777 lies outside what the 0777 mask can yield, so a missing file fails the
    // comparison and cannot pass for one with the right mode.
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 07777u;
  };
  EXPECT_EQ(mode(dir / "data/Velmora/Pictora"), 0700u);
  EXPECT_EQ(mode(dir / "data/Velmora/Pictora/jobs.db"), 0600u);
  // The journal exists only while a write is under way.
  test::LedgerAccess::db(fresh, true, [&](SqliteDb& conn) {
    // The insert is there to start a write: the journal's mode has to be read inside the callback,
    // before the transaction ends.
    conn.exec("INSERT INTO jobs VALUES ('x', 'byok', '{}', 'ready', '', '', 0, 0)");
    EXPECT_EQ(mode(dir / "data/Velmora/Pictora/jobs.db-journal"), 0600u);
  });
}

TEST_F(LedgerTest, ExistingTableIsUsedUnchanged) {
  const fs::path other = dir / "other";
  fs::create_directories(other);
  {
    // The inner block closes this connection before the ledger opens the file.
    SqliteDb conn(other / "jobs.db", 1000);
    conn.exec(
        "CREATE TABLE jobs (id TEXT PRIMARY KEY, mode TEXT NOT NULL, data TEXT NOT NULL, status TEXT NOT NULL, "
        "note TEXT NOT NULL DEFAULT '', output TEXT NOT NULL DEFAULT '', created REAL NOT NULL, updated REAL NOT NULL, "
        "extra TEXT)");
  }
  const Ledger old(other);
  // The table has a ninth column, so this add works only if the insert names its columns; eight
  // bare values would be refused by SQLite.
  const std::string id = old.add(Mode::Byok, photo, test::valid_typed_brief(), dir / "exports");
  EXPECT_EQ(old.get(id).status, Status::Ready);
  const bool has_extra = test::LedgerAccess::db(old, false, [](SqliteDb& conn) {
    Statement s(conn.get(), "SELECT count(*) FROM pragma_table_info('jobs') WHERE name = 'extra'");
    s.step();
    return s.real(0) == 1;
  });
  EXPECT_TRUE(has_extra);
}

// What a file manager shows of a task's folder: the product, the photo, then the unique ID.
TEST(TaskFolderName, KeepsSkuAndPhotoReadableAndSafeForEveryFileSystem) {
  const struct {
    const char* name;
    std::string sku;
    fs::path photo;
    std::string expected;
  } cases[] = {
      {"plain", "TB-500", "/p/bottle front.png", "TB-500-bottle_front-LOCAL-1"},
      {"any script", "TB-500-红", "/p/水杯.jpg", "TB-500-红-水杯-LOCAL-1"},
      {"separators and reserved signs", "a/b\\c:d*?\"<>|", "/p/x.y.png", "a_b_c_d-x_y-LOCAL-1"},
      {"nothing to keep", "", "/p/..png", "LOCAL-1"},
      {"no SKU", "  ", "/p/shot.png", "shot-LOCAL-1"},
      {"long parts are cut", std::string(60, 'S'), "/p/" + std::string(60, 'p') + ".png",
       std::string(40, 'S') + "-" + std::string(40, 'p') + "-LOCAL-1"},
  };
  // Unusable signs turn into underscores, but not at the end of a part: "a/b\c:d" followed by a
  // run of such signs gives "a_b_c_d". A part with nothing left drops out with its hyphen, so an
  // empty SKU and a photo called "..png" leave the ID alone. SKU and photo name are each cut to 40
  // characters, here from 60, while the ID stays whole.
  for (const auto& c : cases) EXPECT_EQ(task_folder_name(c.sku, c.photo, "LOCAL-1"), c.expected) << c.name;
}

TEST_F(LedgerTest, NewTaskStartsReadyWithNothingPaidFor) {
  const double before = now_seconds();
  const std::string id = add();
  // Six characters for "LOCAL-" and twenty hexadecimal digits after it.
  EXPECT_EQ(id.size(), 26u);
  EXPECT_TRUE(id.starts_with("LOCAL-"));
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 6), std::string::npos);
  const Job job = ledger.get(id);
  EXPECT_EQ(job.mode, Mode::Byok);
  EXPECT_EQ(job.status, Status::Ready);
  EXPECT_EQ(job.note, "");
  EXPECT_EQ(job.data.call_attempts, 0);
  EXPECT_FALSE(job.data.source_id);
  EXPECT_FALSE(job.data.remote_id);
  EXPECT_EQ(job.data.source, fs::canonical(photo).string());
  EXPECT_EQ(job.data.source_hash, sha256_file_hex(photo));
  EXPECT_EQ(job.data.model, "gemini-2.5-flash-image");
  EXPECT_EQ(job.data.order, "");
  EXPECT_EQ(job.data.brief, test::valid_brief());
  // Named so a seller finds it: the SKU, the photo's name, then the ID.
  EXPECT_EQ(job.output, (fs::weakly_canonical(dir / "exports") / ("TB-1-photo-" + id)).string());
  // Adding a task only records where its output will go; the folder itself is not made yet.
  EXPECT_FALSE(fs::exists(job.output));
  EXPECT_GE(job.created, before);
  EXPECT_LE(job.created, job.updated);
  EXPECT_LT(job.updated - job.created, 1.0);
}

TEST_F(LedgerTest, TwoTasksForOnePhotoShareTheHashButNothingElse) {
  const Job a = ledger.get(add()), b = ledger.get(add());
  EXPECT_NE(a.id, b.id);
  // The photo's hash cannot tell the two tasks apart, so each needs a request key of its own.
  EXPECT_NE(a.data.request_key, b.data.request_key);
  EXPECT_EQ(a.data.request_key.size(), 32u);
  EXPECT_EQ(a.data.source_hash, b.data.source_hash);
}

TEST_F(LedgerTest, AddChecksPhotoThenBriefThenModeThenModel) {
  EXPECT_EQ(
      test::error_text([&] { ledger.add(Mode::Byok, dir / "missing.png", test::valid_typed_brief(), dir.path()); }),
      "Use an image up to 20 MB / 图片需小于等于 20 MB。");
  Json bad = test::valid_brief();
  bad["style"] = "nope";
  // The refusal comes from brief_from_json, before ledger.add is entered; likewise parse_mode
  // refuses "BYOK" below.
  EXPECT_EQ(test::error_text([&] { ledger.add(Mode::Byok, photo, brief_from_json(bad), dir.path()); }),
            "Select a scene style / 请选择场景风格。");
  EXPECT_EQ(test::error_text([&] { add(parse_mode("BYOK")); }), "Invalid mode.");
  const std::string bad_model = "Invalid image model name / 生图模型名称无效。";
  EXPECT_EQ(test::error_text([&] { add(Mode::Byok, ""); }), bad_model);
  EXPECT_EQ(test::error_text([&] { add(Mode::Byok, "gemini flash"); }), bad_model);
  // The limit is 100 characters: 101 are refused here, and exactly 100 are accepted further down.
  EXPECT_EQ(test::error_text([&] { add(Mode::Byok, std::string(101, 'a')); }), bad_model);
  // None of the refused calls may leave a row behind.
  EXPECT_EQ(count_rows(), 0);
  EXPECT_EQ(ledger.get(add(Mode::Byok, std::string(100, 'a'))).data.model, std::string(100, 'a'));
  // The model name is checked for Byok tasks only; a Cloud task stores whatever it is given,
  // spaces included.
  EXPECT_EQ(ledger.get(add(Mode::Cloud, "any model, even with spaces")).data.model, "any model, even with spaces");
}

TEST_F(LedgerTest, UpdateChangesOnlyTheGivenColumns) {
  const std::string id = add();
  const Job before = ledger.get(id);
  EXPECT_EQ(test::error_text([&] { ledger.update(id, {}); }), "Invalid ledger fields.");
  // A refused update must not touch the time stamp either.
  EXPECT_EQ(ledger.get(id).updated, before.updated);
  // The data column is replaced as a whole, so the change starts from a copy of the stored data; a
  // fresh JobData would wipe the source, the brief and the request key.
  JobData data = before.data;
  data.remote_id = "job-1";
  data.call_attempts = 2;
  ledger.update(id, {.data = data, .status = Status::Paused});
  const Job after = ledger.get(id);
  EXPECT_EQ(after.data, data);
  EXPECT_EQ(after.status, Status::Paused);
  EXPECT_EQ(after.note, "");
  EXPECT_GE(after.updated, before.updated);
  // An update that matches no row is not an error, and the count below shows that it does not
  // insert one.
  EXPECT_NO_THROW(ledger.update("LOCAL-00000000000000000000", {.note = "x"}));
  EXPECT_EQ(count_rows(), 1);
}

TEST_F(LedgerTest, ChineseTextIsStoredAsItself) {
  Brief brief = test::valid_typed_brief();
  brief.title = "不锈钢保温杯";
  const std::string id = ledger.add(Mode::Byok, photo, brief, dir.path());
  ledger.update(id, {.note = "完成 / done"});
  const Job job = ledger.get(id);
  EXPECT_EQ(job.data.brief["title"], "不锈钢保温杯");
  EXPECT_EQ(job.note, "完成 / done");
  // recent hands back the data column as stored text, which shows the characters themselves, where
  // get would show only the parsed value.
  const std::string stored = ledger.recent()[0].data;
  EXPECT_NE(stored.find("\"title\": \"不锈钢保温杯\""), std::string::npos);
  EXPECT_EQ(stored.find('\n'), std::string::npos);
  EXPECT_TRUE(stored.starts_with("{\"source\": "));
}

TEST_F(LedgerTest, RecentListsTheFiveHundredNewest) {
  test::LedgerAccess::db(ledger, true, [](SqliteDb& conn) {
    // The loop makes LOCAL-1000 to LOCAL-1500 with creation times rising in step. That is one row
    // over the limit of 500, so only the oldest, LOCAL-1000, has to drop out.
    for (int i = 0; i < 501; ++i) {
      Statement(conn.get(),
                "INSERT INTO jobs (id, mode, data, status, created, updated) VALUES (?, 'byok', '{}', 'ready', ?, ?)")
          .bind(1, "LOCAL-" + std::to_string(1000 + i))
          .bind(2, 1000.0 + i)
          .bind(3, 1000.0 + i)
          .step();
    }
  });
  const std::vector<JobListing> rows = ledger.recent();
  ASSERT_EQ(rows.size(), 500u);
  EXPECT_EQ(rows.front().id, "LOCAL-1500");
  EXPECT_EQ(rows.back().id, "LOCAL-1001");
  EXPECT_EQ(rows.back().data, "{}");                    // recent does not parse data
  EXPECT_THROW(ledger.get("LOCAL-1001"), LedgerError);  // get does
}

TEST_F(LedgerTest, GetOfAnUnknownTaskFails) { EXPECT_THROW(ledger.get("LOCAL-ffffffffffffffffffff"), LedgerError); }

TEST_F(LedgerTest, FailedOperationLeavesNoHalfWrittenRow) {
  EXPECT_THROW(test::LedgerAccess::db(ledger, true,
                                      [](SqliteDb& conn) {
                                        conn.exec(
                                            "INSERT INTO jobs (id, mode, data, status, created, updated) VALUES "
                                            "('LOCAL-x', 'byok', '{}', 'ready', 1, 1)");
                                        // Thrown after the insert has succeeded, so only a
                                        // rollback can bring the count back to 0. The exception
                                        // must also reach the caller with its type unchanged.
                                        throw std::runtime_error("disk full");
                                      }),
               std::runtime_error);
  EXPECT_EQ(count_rows(), 0);
}

TEST_F(LedgerTest, LockHeldPastTheBusyTimeOutIsAnInternalFailureThatStoresNothing) {
  // A second ledger on the same folder with a short wait, so the test need not sit out the default
  // one.
  const Ledger impatient(dir / "state/nested", 200);
  SqliteDb holder(dir / "state/nested/jobs.db", 0);
  // Takes the write lock at once without writing anything, so readers may go on but the add below
  // cannot start its write.
  holder.exec("BEGIN IMMEDIATE");
  try {
    impatient.add(Mode::Byok, photo, test::valid_typed_brief(), dir.path());
    FAIL() << "added under a held lock";
  } catch (const LedgerError& e) {
    // The seller sees the general failure text, not the database's own message.
    EXPECT_EQ(public_error(e), PUBLIC_ERROR_TEXT);
  }
  holder.exec("ROLLBACK");
  EXPECT_EQ(count_rows(), 0);
}

// Four writers at once, two threads here and two helper processes, each with a Ledger of its own
// on one folder. Only the database's locking and the busy wait keep them from failing or losing
// each other's rows.
TEST_F(LedgerTest, TwoThreadsAndTwoProcessesLoseNothing) {
  constexpr int kEach = 15;
  const fs::path root = dir / "state/nested";
  std::vector<std::string> ids;
  std::mutex ids_mutex;
  std::vector<std::string> errors;
  const auto thread_body = [&] {
    // An exception that left a thread's function would end the whole test program, so it is
    // collected and reported after the joins.
    try {
      const Ledger mine(root);
      for (int i = 0; i < kEach; ++i) {
        const std::string id = mine.add(Mode::Byok, photo, test::valid_typed_brief(), root);
        mine.update(id, {.note = "thread"});
        mine.recent();
        // Taken only for the push, after the ledger calls; held any earlier, it would make the
        // threads take turns and hide the contention under test.
        std::lock_guard lock(ids_mutex);
        ids.push_back(id);
      }
    } catch (const std::exception& e) {
      std::lock_guard lock(ids_mutex);
      errors.push_back(e.what());
    }
  };
  const std::string hammer = (fs::path(PICTORA_TEST_BIN) / "ledger_hammer").string();
  // Sized before the threads start, so each one writes to its own element and no lock is needed.
  std::vector<CommandResult> processes(2);
  std::thread p1([&] { processes[0] = run_cmd({hammer, root.string(), photo.string(), std::to_string(kEach)}, 120); });
  std::thread p2([&] { processes[1] = run_cmd({hammer, root.string(), photo.string(), std::to_string(kEach)}, 120); });
  std::thread t1(thread_body), t2(thread_body);
  p1.join(), p2.join(), t1.join(), t2.join();
  // The streamed part is evaluated only when the check fails, so front is not called on an empty
  // list.
  EXPECT_TRUE(errors.empty()) << errors.front();
  for (const CommandResult& r : processes) {
    EXPECT_EQ(r.returncode, 0) << r.stderr_text;
    std::size_t start = 0;
    // Cuts the output at each line break; the helper ends every ID with one, so nothing is left
    // over after the last.
    for (std::size_t nl; (nl = r.stdout_text.find('\n', start)) != std::string::npos; start = nl + 1)
      ids.push_back(r.stdout_text.substr(start, nl - start));
  }
  // Four writers with 15 tasks each make 60 IDs; the set below shows that no two are equal, and
  // the row count that none was lost.
  EXPECT_EQ(ids.size(), 4u * kEach);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  EXPECT_EQ(count_rows(), 4 * kEach);
  // Tasks start with an empty note, so any text here proves that the update following each add was
  // kept too.
  for (const std::string& id : ids) EXPECT_NE(ledger.get(id).note, "") << id;
}

}  // namespace
}  // namespace pictora
