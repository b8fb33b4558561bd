// Both modes against the development server, and a process killed at every step that can
// cost money: after recovery and one resume each task completes, and the server's counters
// show no credit reserved twice and no image request beyond what the ledger counted.
#include <gtest/gtest.h>

#include "core/utils/files.h"
#include "core/utils/process.h"
#include "core/utils/zip.h"
#include "engine/cloud.h"
#include "engine/ledger.h"
#include "engine/stop_flag.h"
#include "image/encode.h"
#include "image/gemini.h"
#include "support/briefs.h"
#include "support/devserver.h"
#include "support/samples.h"
#include "support/temp_dir.h"

namespace pictora {
namespace {

// Shares one development server across the suite while every test gets its own folder, photo and
// ledger, so the server's counters carry over from test to test and checks compare them with a
// reading taken beforehand. A test creates a task with add, drives it with resume, then sets the
// stored job against the counters. The kill test puts a helper process in front of that path: the
// helper runs the task from the same ledger folder and dies on the way, and recover_interrupted
// has to move the task out of Running before resume takes over.
class EndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new test::DevServer({"--credits", "50"}); }
  static void TearDownTestSuite() { delete server; }
  void SetUp() override { write_file(photo, encode_png(test::self_test_sample())); }
  // The server outlives the test, so a fault left switched on by a failed test would reach the
  // next one.
  void TearDown() override { server->faults(Json::object()); }

  std::string add(Mode mode) {
    return ledger.add(mode, photo, test::valid_typed_brief(), dir / "exports", mode == Mode::Cloud ? test::kOrder : "");
  }

  // Serves for a first run as well as for a continued one: the ledger is handed a fresh stop flag
  // and clients aimed at the test server, and what was already done can only come from the stored
  // job.
  void resume(const std::string& id, Mode mode) {
    CloudOptions cloud_options;
    cloud_options.origin = server->origin();
    cloud_options.ca_file = server->ca_file();
    GeminiOptions gemini;
    gemini.origin = server->origin();
    gemini.ca_file = server->ca_file();
    StopFlag stop;
    ledger.run(
        id, Secret{mode == Mode::Cloud ? test::kToken : test::kGeminiKey}, stop,
        {.cloud = [&](const OrderId& order, const Secret& key) -> std::unique_ptr<CloudClient> {
           return std::make_unique<Cloud>(order, key, nullptr, cloud_options);
         },
         .background = [&](const Brief& brief, const Secret& key,
                           const std::string& model) { return generate_background(brief, key.value, model, gemini); },
         .timing = PollTiming{60, 0.1}});
  }

  long long counter(const char* name) const { return server->stats()[name].get<long long>(); }

  static test::DevServer* server;
  test::TempDir dir;
  // Members are built in order of declaration, so dir has to stay above photo and ledger, which
  // take their paths from it.
  fs::path photo = dir / "photo.png";
  Ledger ledger{dir / "state"};
};
test::DevServer* EndToEnd::server = nullptr;

TEST_F(EndToEnd, CloudTaskCompletesWithADownloadedPackAndOneCredit) {
  const long long credits = counter("credits_reserved");
  const std::string id = add(Mode::Cloud);
  resume(id, Mode::Cloud);
  const Job job = ledger.get(id);
  ASSERT_EQ(job.status, Status::Completed) << job.note;
  const fs::path zip = fs::path(job.output) / "product-image-pack.zip";
  EXPECT_EQ(zip_names(zip).back(), "manifest.json");
  // Unpacked beside the ZIP: the same files a local task leaves.
  const Json manifest = read_json(fs::path(job.output) / "manifest.json");
  // Fatal on a wrong count, since the loop below would pass without a single comparison if the
  // list were empty.
  ASSERT_EQ(manifest["outputs"].size(), 20u);
  for (const Json& entry : manifest["outputs"]) {
    const std::string name = entry["name"].get<std::string>();
    EXPECT_EQ(read_file(fs::path(job.output) / name), zip_member(zip, name)) << name;
  }
  EXPECT_EQ(counter("credits_reserved"), credits + 1);
  resume(id, Mode::Cloud);  // a completed task costs nothing more
  EXPECT_EQ(counter("credits_reserved"), credits + 1);
}

TEST_F(EndToEnd, ByokTaskMakesExactlyOneImageRequest) {
  const long long calls = counter("generate_calls");
  const std::string id = add(Mode::Byok);
  resume(id, Mode::Byok);
  const Job job = ledger.get(id);
  ASSERT_EQ(job.status, Status::Completed) << job.note;
  EXPECT_EQ(read_json(fs::path(job.output) / "manifest.json")["outputs"].size(), 20u);
  EXPECT_EQ(counter("generate_calls"), calls + 1);
  EXPECT_EQ(job.data.call_attempts, 1);
}

TEST_F(EndToEnd, KilledAtAnyStepTheTaskRecoversWithoutPayingTwice) {
  struct KillPoint {
    const char* name;
    Mode mode;
    Json faults;            // set while the helper runs
    int requests_not_sent;  // counted attempts the server never saw
  };
  const KillPoint points[] = {
      {"after-upload", Mode::Cloud, Json::object(), 0},
      {"after-submit", Mode::Cloud, Json::object(), 0},
      {"during-poll", Mode::Cloud, Json::object(), 0},
      {"during-download", Mode::Cloud, Json{{"drip_ms", 100}}, 0},
      {"after-count", Mode::Byok, Json::object(), 1},
      {"during-request", Mode::Byok, Json{{"delay_headers_ms", 2000}, {"path", "generateContent"}}, 0},
      {"during-render", Mode::Byok, Json::object(), 0},
  };
  const std::string helper = std::string(PICTORA_TEST_BIN) + "/run_task";
  for (const KillPoint& p : points) {
    SCOPED_TRACE(p.name);
    // Read afresh for each kill point, because the earlier rounds have already moved both
    // counters.
    const long long credits = counter("credits_reserved"), calls = counter("generate_calls");
    const std::string id = add(p.mode);
    server->faults(p.faults);
    const std::string secret = p.mode == Mode::Cloud ? test::kToken : test::kGeminiKey;
    const CommandResult killed =
        run_cmd({helper, (dir / "state").string(), id, secret, server->origin(), server->ca_file(), p.name}, 120);
    // Cleared before the resume, so the fault touches only the run that is killed.
    server->faults(Json::object());
    // Minus nine stands for death by SIGKILL; a helper that finished or failed by itself would
    // give another code and show that the kill point was never reached.
    EXPECT_EQ(killed.returncode, -9) << killed.stdout_text << killed.stderr_text;
    // A killed process cannot tidy up after itself, so its row still says Running.
    EXPECT_EQ(ledger.get(id).status, Status::Running);

    EXPECT_GE(ledger.recover_interrupted(), 1);
    EXPECT_EQ(ledger.get(id).status, Status::Attention);
    resume(id, p.mode);
    const Job job = ledger.get(id);
    EXPECT_EQ(job.status, Status::Completed) << job.note;
    if (p.mode == Mode::Cloud) {
      EXPECT_EQ(counter("credits_reserved"), credits + 1);
      EXPECT_EQ(counter("generate_calls"), calls);
    } else {
      // With after-count the first attempt is counted but never sent. If the resume brings
      // call_attempts to 2, the server must have seen 2 - 1 = 1 request; for the other points both
      // numbers must agree.
      EXPECT_EQ(counter("generate_calls") - calls, job.data.call_attempts - p.requests_not_sent);
      EXPECT_EQ(counter("credits_reserved"), credits);
    }
  }
}

}  // namespace
}  // namespace pictora
