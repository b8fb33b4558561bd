// The runner against peers that fail in the middle of a request, and against a second runner
// on the same tasks: whatever happens, nothing billable is sent twice and every count holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include "core/utils/files.h"
#include "engine/cloud.h"
#include "engine/errors.h"
#include "engine/ledger.h"
#include "engine/stop_flag.h"
#include "image/encode.h"
#include "support/briefs.h"
#include "support/ledger_access.h"
#include "support/samples.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace pictora {
namespace {

using test::ScriptedServer;

const std::string kInterrupted =
    "Cloud connection interrupted; resume the same task, not a new one / 云端连接中断，请继续原任务。";
const std::string kFiles = "POST /ecommerce-api/api/orders/PT-TEST-0001/files";
const std::string kSubmit = "POST /ecommerce-api/api/orders/PT-TEST-0001/image-jobs";
const std::string kStatus = "GET /ecommerce-api/api/orders/PT-TEST-0001/image-jobs";

class Billing : public ::testing::Test {
 protected:
  void SetUp() override { write_file(photo, encode_png(test::self_test_sample())); }

  std::string add(Mode mode) {
    return ledger.add(mode, photo, test::valid_typed_brief(), dir / "exports",
                      mode == Mode::Cloud ? "PT-TEST-0001" : "");
  }

  // Runs a task against the scripted service with the real cloud client.
  void run_against(const ScriptedServer& server, const std::string& id) {
    CloudOptions options;
    options.origin = server.origin();
    options.read_timeout_s = 2;
    ledger.run(id, Secret{"order-key"}, stop,
               {.say = [this](const std::string& m) { messages.push_back(m); },
                .cloud = [options](const OrderId& order, const Secret& secret) -> std::unique_ptr<CloudClient> {
                  return std::make_unique<Cloud>(order, secret, nullptr, options);
                },
                .timing = PollTiming{0.5, 0.01}});
  }

  test::TempDir dir;
  fs::path photo = dir / "photo.png";
  Ledger ledger{dir / "state"};
  StopFlag stop;
  std::vector<std::string> messages;
};

TEST_F(Billing, SubmissionThatGetsNoAnswerIsSentOnceAndLeftToTheSeller) {
  // The service reads the submission and hangs up on the connection the upload kept open.
  ScriptedServer server([](const ScriptedServer::Request& r, int) {
    return r.path.ends_with("/files") ? ScriptedServer::answer(200, R"({"files": [{"id": "F-1"}]})")
                                      : ScriptedServer::hang_up();
  });
  const std::string id = add(Mode::Cloud);
  run_against(server, id);
  EXPECT_EQ(server.lines(), (std::vector<std::string>{kFiles, kSubmit}));
  const Job job = ledger.get(id);
  EXPECT_EQ(job.status, Status::Attention);
  EXPECT_EQ(job.note, kInterrupted);
  EXPECT_EQ(job.data.source_id, "F-1");
  EXPECT_FALSE(job.data.remote_id);
}

// What the service answers for a submission decides what a resume pays. No job ID is no job:
// the task needs attention and a resume submits again under the same request key (one credit
// on the service's side). An ID of another form than the service's own is kept, so a resume
// never submits again, and needs attention at once: no pack can be collected under it, and the
// service never lists it, so polling would only wait.
TEST_F(Billing, AJobIdThatIsMissingOrMalformedNeedsAttentionAndOnlyAKeptOneSavesTheResubmission) {
  struct Case {
    const char* name;
    std::string answer;
    std::optional<std::string> kept;
  };
  const Case cases[] = {
      {"empty", R"({"job_id": ""})", std::nullopt},
      {"null", R"({"job_id": null})", std::nullopt},
      {"a number", R"({"job_id": 42})", std::nullopt},
      {"a list", R"({"job_id": ["IMG-0123456789abcdef01234567"]})", std::nullopt},
      {"missing", R"({"id": "IMG-0123456789abcdef01234567"})", std::nullopt},
      {"another form", R"({"job_id": "job-42"})", "job-42"},
      {"blank", R"({"job_id": "  "})", "  "},
      {"upper-case hex", R"({"job_id": "IMG-0123456789ABCDEF01234567"})", "IMG-0123456789ABCDEF01234567"},
      {"a path", R"({"job_id": "../IMG-0123456789abcdef01234567"})", "../IMG-0123456789abcdef01234567"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messages.clear();
    ScriptedServer server([&](const ScriptedServer::Request& r, int) {
      if (r.path.ends_with("/files")) return ScriptedServer::answer(200, R"({"files": [{"id": 7}]})");
      if (r.method == "POST") return ScriptedServer::answer(200, c.answer);
      return ScriptedServer::answer(200, R"({"jobs": []})");
    });
    const std::string id = add(Mode::Cloud);
    run_against(server, id);
    Job job = ledger.get(id);
    EXPECT_EQ(job.status, Status::Attention);
    EXPECT_EQ(job.note, c.kept ? INVALID_JOB_ID_TEXT : PUBLIC_ERROR_TEXT);
    EXPECT_EQ(job.data.source_id, "7");  // a file ID of any form is kept as text
    EXPECT_EQ(job.data.remote_id, c.kept);
    EXPECT_EQ(server.lines(), (std::vector<std::string>{kFiles, kSubmit}));

    run_against(server, id);
    job = ledger.get(id);
    EXPECT_EQ(job.status, Status::Attention);
    const std::vector<ScriptedServer::Request> sent = server.requests();
    if (c.kept) {
      EXPECT_EQ(sent.size(), 2u);
      EXPECT_NE(std::find(messages.begin(), messages.end(), "Cloud job / 云端任务: " + *c.kept), messages.end());
    } else {
      ASSERT_EQ(server.lines(), (std::vector<std::string>{kFiles, kSubmit, kSubmit}));
      EXPECT_EQ(parse_json(sent[1].body)["request_key"], parse_json(sent[2].body)["request_key"]);
    }
  }
}

TEST_F(Billing, StatusAnswerOfTheWrongShapeNeedsAttentionAtOnce) {
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  const std::string bodies[] = {R"({"jobs": {}})",    R"({"jobs": "IMG-0"})",     R"({"jobs": null})",
                                R"({"credits": {}})", "{\"jobs\": " + deep + "}", deep};
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body.substr(0, 40));
    ScriptedServer server([&](const ScriptedServer::Request& r, int) {
      if (r.path.ends_with("/files")) return ScriptedServer::answer(200, R"({"files": [{"id": "F-1"}]})");
      if (r.method == "POST") return ScriptedServer::answer(200, R"({"job_id": "IMG-0123456789abcdef01234567"})");
      return ScriptedServer::answer(200, body);
    });
    const std::string id = add(Mode::Cloud);
    run_against(server, id);
    EXPECT_EQ(ledger.get(id).status, Status::Attention);
    EXPECT_EQ(ledger.get(id).note, PUBLIC_ERROR_TEXT);
    EXPECT_EQ(server.lines(), (std::vector<std::string>{kFiles, kSubmit, kStatus}));
  }
}

// A second run that read the task just before the first one stored its IDs and counters must
// claim it afterwards with what was stored, not with the copy it read. The test holds the
// ledger's write lock, lets the second run read the task and wait at its claim, and meanwhile
// stores what a first run would have stored, with the status that run leaves.
class StaleCopy : public Billing {
 protected:
  void race(const std::string& id, const std::function<void(JobData&)>& first_run, const std::function<void()>& run,
            Status left = Status::Attention) {
    std::thread second;
    test::LedgerAccess::db(ledger, true, [&](SqliteDb& conn) {
      second = std::thread(run);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the second run has read and waits
      JobData data = ledger.get(id).data;
      first_run(data);
      Statement(conn.get(), "UPDATE jobs SET data = ?, status = ? WHERE id = ?")
          .bind(1, data.to_text())
          .bind(2, to_text(left))
          .bind(3, id)
          .step();
    });
    second.join();
  }
};

TEST_F(StaleCopy, CloudRunUsesTheJobIdStoredBeforeItsClaim) {
  const std::string id = add(Mode::Cloud);
  ScriptedServer server([&](const ScriptedServer::Request& r, int) {
    if (r.method == "GET")
      return ScriptedServer::answer(200, R"({"jobs": [{"id": "IMG-0123456789abcdef01234567", "status": "failed"}]})");
    return ScriptedServer::answer(200, R"({"files": [{"id": "F-2"}], "job_id": "IMG-ffffffffffffffffffffffff"})");
  });
  const auto stored = [](JobData& d) {
    d.source_id = "F-1";
    d.remote_id = "IMG-0123456789abcdef01234567";
  };
  race(id, stored, [&] { run_against(server, id); });
  EXPECT_EQ(server.lines(), std::vector<std::string>{kStatus});
  EXPECT_EQ(ledger.get(id).data.remote_id, "IMG-0123456789abcdef01234567");
}

TEST_F(StaleCopy, ByokRunCountsOnFromTheStoredAttempts) {
  const std::string id = add(Mode::Byok);
  const BackgroundProvider failing = [](const Brief&, const Secret&,
                                        const std::string&) -> std::pair<Image, std::string> {
    throw std::runtime_error("provider said 500");
  };
  race(
      id, [](JobData& d) { d.call_attempts = 1; },
      [&] { ledger.run(id, Secret{"gemini-key"}, stop, {.background = failing}); });
  EXPECT_EQ(ledger.get(id).data.call_attempts, 2);  // one request by each run
}

// A move to another folder checked the task before a runner claimed it: the move must then
// leave the running task where its run writes the pack.
TEST_F(StaleCopy, AMoveThatReadTheTaskBeforeARunnerClaimedItLeavesItWhereItRuns) {
  const std::string id = add(Mode::Byok);
  ledger.update(id, {.status = Status::Attention});
  const std::string folder = ledger.get(id).output;
  bool moved = false;
  race(
      id, [](JobData&) {},
      [&] {
        try {
          ledger.relocate(id, dir / "elsewhere");
          moved = true;
        } catch (const LedgerError&) {
        }
      },
      Status::Running);
  EXPECT_FALSE(moved);
  EXPECT_EQ(ledger.get(id).output, folder);
  EXPECT_EQ(ledger.get(id).status, Status::Running);
}

// Two runners on one data folder, each going over the same tasks again and again, as two
// workbenches on one data folder would, or a resume racing a batch.
TEST_F(Billing, TwoRunnersRacingOverTheSameTasksNeverPayTwice) {
  std::mutex mutex;
  std::map<std::string, int> submissions;  // by request_key
  std::map<std::string, int> requests;     // image requests by SKU: one SKU per task
  struct Counting : CloudClient {
    std::mutex& mutex;
    std::map<std::string, int>& submissions;
    Counting(std::mutex& m, std::map<std::string, int>& s) : mutex(m), submissions(s) {}
    std::string upload(const fs::path&) override { return "F-1"; }
    std::string submit(const Json& payload) override {
      std::lock_guard lock(mutex);
      ++submissions[payload.at("request_key").get<std::string>()];
      return "IMG-0123456789abcdef01234567";
    }
    Json status() override { return Json{{"jobs", Json::array()}}; }  // still running: the run pauses
    fs::path download(const std::string&, const fs::path&) override { throw std::logic_error("never completed"); }
  };
  const CloudFactory factory = [&](const OrderId&, const Secret&) -> std::unique_ptr<CloudClient> {
    return std::make_unique<Counting>(mutex, submissions);
  };
  // Every request is made and fails, so every run of a local task counts one more.
  const BackgroundProvider provider = [&](const Brief& brief, const Secret&,
                                          const std::string&) -> std::pair<Image, std::string> {
    {
      std::lock_guard lock(mutex);
      ++requests[brief.sku];
    }
    throw std::runtime_error("provider said 500");
  };

  std::vector<std::string> ids;
  for (int i = 0; i < 8; ++i) {
    Brief brief = test::valid_typed_brief();
    brief.sku = "SKU-" + std::to_string(i);
    ids.push_back(
        ledger.add(i % 2 ? Mode::Cloud : Mode::Byok, photo, brief, dir / "exports", i % 2 ? "PT-TEST-0001" : ""));
  }
  const auto runner = [&] {
    Ledger own(dir / "state");
    StopFlag never;
    for (int round = 0; round < 15; ++round)
      for (const std::string& id : ids)
        own.run(id, Secret{"k"}, never, {.cloud = factory, .background = provider, .timing = PollTiming{0, 0}});
  };
  std::thread a(runner), b(runner);
  a.join();
  b.join();

  for (const std::string& id : ids) {
    const Job job = ledger.get(id);
    if (job.mode == Mode::Cloud)
      EXPECT_EQ(submissions[job.data.request_key], 1) << id;
    else
      EXPECT_EQ(job.data.call_attempts, requests[job.data.brief.at("sku").get<std::string>()]) << id;
  }
}

}  // namespace
}  // namespace pictora
