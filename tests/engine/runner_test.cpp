#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <future>
#include <regex>
#include <thread>

#include "core/utils/files.h"
#include "engine/cloud.h"
#include "engine/errors.h"
#include "engine/ledger.h"
#include "engine/resume_plan.h"
#include "engine/sqlite.h"
#include "engine/stop_flag.h"
#include "engine/texts.h"
#include "engine/validation.h"
#include "image/encode.h"
#include "image/gemini.h"
#include "image/load.h"
#include "support/briefs.h"
#include "support/fake_cloud.h"
#include "support/ledger_access.h"
#include "support/refusing_folder.h"
#include "support/samples.h"
#include "support/temp_dir.h"

namespace pictora {
namespace {

using test::CloudScript;

// The general text that stands in the note when the cause is not meant for the user, such as the
// provider's "provider said 500".
const std::string kAttentionNote = PUBLIC_ERROR_TEXT;
const std::string kSourceChanged = "Source changed. Create a new task / 原图已改变，请新建任务。";
const std::string kPausedPolling = "Resume polling; cloud jobs keep running / 可继续查询，云端任务未取消。";

class Runner : public ::testing::Test {
 protected:
  void SetUp() override { write_file(photo, encode_png(test::self_test_sample())); }

  std::string add(Mode mode, const Json& brief = test::valid_brief()) {
    return ledger.add(mode, photo, brief_from_json(brief), dir / "exports", mode == Mode::Cloud ? "PT-TEST-0001" : "");
  }

  CloudFactory fake_factory() {
    return [this](const OrderId& order, const Secret& secret) -> std::unique_ptr<CloudClient> {
      factory_args.push_back(order.value + "|" + secret.value);
      return std::make_unique<test::FakeCloud>(script);
    };
  }

  BackgroundProvider fake_background() {
    return [this](const Brief&, const Secret& key, const std::string& model) {
      ++background_calls;
      keys_seen.push_back(key.value);
      if (while_requesting) while_requesting();
      if (background_fails) throw std::runtime_error("provider said 500");
      if (provider_refuses) throw ProviderRefused(provider_refuses);
      return std::pair{Image(64, 64, Rgba{220, 230, 240, 255}), model + "-used"};
    };
  }

  void run(const std::string& id, const std::string& secret = "the-secret") { run_in(ledger, id, secret); }

  void run_in(const Ledger& on, const std::string& id, const std::string& secret = "the-secret") {
    on.run(id, Secret{secret}, stop,
           {.say = [this](const std::string& m) { messages.push_back(m); },
            .cloud = fake_factory(),
            .background = fake_background(),
            .timing = PollTiming{0.3, 0.02}});
  }

  test::TempDir dir;
  fs::path photo = dir / "photo.png";
  Ledger ledger{dir / "state"};
  StopFlag stop;
  CloudScript script;
  std::vector<std::string> factory_args, messages, keys_seen;
  int background_calls = 0;
  bool background_fails = false;
  long provider_refuses = 0;  // a status the provider answers with instead of a picture
  std::function<void()> while_requesting;  // what happens elsewhere while the request is out
};

TEST_F(Runner, CompletedOrRunningTasksAreLeftAlone) {
  const std::string id = add(Mode::Cloud);
  ledger.update(id, {.note = "done before", .status = Status::Completed});
  run(id);
  ledger.update(id, {.status = Status::Running});
  run(id);
  EXPECT_TRUE(script.calls.empty());
  EXPECT_TRUE(messages.empty());
  EXPECT_TRUE(factory_args.empty());
  EXPECT_EQ(ledger.get(id).note, "done before");
}

TEST_F(Runner, StopRequestedBeforeTheRunPausesWithoutValidating) {
  const std::string id = add(Mode::Byok);
  JobData broken = ledger.get(id).data;
  broken.brief["style"] = "gone";
  ledger.update(id, {.data = broken, .note = "old"});
  stop.set();
  run(id);
  const Job job = ledger.get(id);
  EXPECT_EQ(job.status, Status::Paused);
  EXPECT_EQ(job.note, "");
  EXPECT_EQ(background_calls, 0);
}

TEST_F(Runner, CloudTaskUploadsSubmitsPollsAndDownloads) {
  const std::string id = add(Mode::Cloud);
  script.statuses = {"queued", "running", "completed"};
  run(id, "order-key");
  const Job job = ledger.get(id);
  EXPECT_EQ(job.status, Status::Completed);
  EXPECT_EQ(job.note, "Downloaded; review before publishing / 已下载，请人工复核。");
  EXPECT_EQ(script.calls, (std::vector<std::string>{"upload", "submit", "status", "status", "status", "download"}));
  EXPECT_EQ(factory_args, std::vector<std::string>{"PT-TEST-0001|order-key"});
  EXPECT_EQ(job.data.source_id, "FILE-1");
  EXPECT_EQ(job.data.remote_id, script.job_id);
  // The brief's members in stored order, then the file ID and the task's key.
  Json expected = test::valid_brief();
  expected["source_id"] = "FILE-1";
  expected["request_key"] = job.data.request_key;
  ASSERT_EQ(script.submitted.size(), 1u);
  EXPECT_EQ(dump_json(script.submitted[0], JsonLayout::OneLine), dump_json(expected, JsonLayout::OneLine));
  // What the seller sees on the status line while it runs: each step as it starts, the
  // service's state with the time waited, never a step that has already ended.
  EXPECT_EQ(messages,
            (std::vector<std::string>{
                "Uploading the photo / 正在上传图片", "Submitting the job / 正在提交任务",
                "Cloud job / 云端任务: " + script.job_id, "Waiting for the service / 等待云端服务: queued, 0:00",
                "Waiting for the service / 等待云端服务: running, 0:00", "Downloading the pack / 正在下载图片包"}));
  EXPECT_TRUE(fs::exists(fs::path(job.output) / "product-image-pack.zip"));
  const std::string stored = ledger.recent()[0].data;
  EXPECT_EQ(stored.find("order-key"), std::string::npos);
}

TEST_F(Runner, PollThatRunsOutOrIsStoppedPausesAndKeepsTheIds) {
  const std::string id = add(Mode::Cloud);
  script.list_job = false;  // never listed: still in progress
  run(id);
  EXPECT_EQ(ledger.get(id).status, Status::Paused);
  EXPECT_EQ(ledger.get(id).note, kPausedPolling);
  EXPECT_GE(script.status_calls, 3);

  // A resume neither uploads nor submits; a pause during the poll ends its wait at once.
  script.calls.clear();
  std::thread pauser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.set();
  });
  const auto start = std::chrono::steady_clock::now();
  ledger.run(id, Secret{"k"}, stop,
             {.cloud = fake_factory(), .background = fake_background(), .timing = PollTiming{30, 10}});
  pauser.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(script.calls, std::vector<std::string>{"status"});
  EXPECT_EQ(ledger.get(id).status, Status::Paused);
  EXPECT_EQ(ledger.get(id).note, kPausedPolling);
}

TEST_F(Runner, FailedCloudJobNeedsAttentionOnEveryRun) {
  const std::string id = add(Mode::Cloud);
  script.statuses = {"failed"};
  run(id);
  const std::string failed =
      "Cloud generation failed; reserved credit released. Create a new task to retry / "
      "云端生成失败，额度已释放；重试需新建任务。";
  EXPECT_EQ(ledger.get(id).note, failed);
  EXPECT_EQ(messages.back(), failed);
  script.calls.clear();
  run(id);
  EXPECT_EQ(script.calls, std::vector<std::string>{"status"});
  EXPECT_EQ(ledger.get(id).status, Status::Attention);
}

TEST_F(Runner, EachCloudFailureLeavesWhatTheNextRunNeeds) {
  const std::string interrupted =
      "Cloud connection interrupted; resume the same task, not a new one / 云端连接中断，请继续原任务。";
  const std::string remote = CloudScript{}.job_id;
  struct Case {
    const char* name;
    const char* failing;  // operation that fails on the first run
    bool inside_body;     // an internal failure of the transfer, after the answer's head
    std::optional<std::string> source_id;
    std::optional<std::string> remote_id;
    std::vector<std::string> resume_calls;
  };
  const Case cases[] = {
      {"failed upload", "upload", false, std::nullopt, std::nullopt, {"upload", "submit", "status", "download"}},
      {"failed submission", "submit", false, "FILE-1", std::nullopt, {"submit", "status", "download"}},
      {"failed status", "status", false, "FILE-1", remote, {"status", "download"}},
      {"failed download", "download", false, "FILE-1", remote, {"status", "download"}},
      {"download cut inside the pack", "download", true, "FILE-1", remote, {"status", "download"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script = CloudScript{};
    messages.clear();
    const std::string id = add(Mode::Cloud);
    script.fail = [&](const std::string& op) {
      if (op != c.failing) return;
      if (c.inside_body) throw HttpError(HttpError::Kind::Transport, "request failed: partial file", true);
      throw UserError(interrupted);
    };
    run(id);
    Job job = ledger.get(id);
    EXPECT_EQ(job.status, Status::Attention);
    EXPECT_EQ(job.note, c.inside_body ? DOWNLOAD_BROKEN_NOTE : interrupted);
    EXPECT_EQ(job.data.source_id, c.source_id);
    EXPECT_EQ(job.data.remote_id, c.remote_id);
    script.calls.clear();
    script.fail = {};
    run(id);
    EXPECT_EQ(script.calls, c.resume_calls);
    job = ledger.get(id);
    EXPECT_EQ(job.status, Status::Completed);
    // Every submission of one task carries the same key.
    for (const Json& p : script.submitted) EXPECT_EQ(p["request_key"], job.data.request_key);
    if (c.remote_id) {
      EXPECT_NE(std::find(messages.begin(), messages.end(), "Cloud job / 云端任务: " + *c.remote_id), messages.end());
    }
  }
}

// What the resume question promised is what the run then spends: a credit or an image request
// for a new request, nothing for a known cloud job or a saved scene.
TEST_F(Runner, ARunSpendsWhatItsResumePlanSaid) {
  struct Case {
    const char* name;
    Mode mode;
    bool submitted;
    bool saved_scene;
    ResumeAction planned;
    int submits;
    int image_requests;
  };
  const Case cases[] = {
      {"cloud, no job yet", Mode::Cloud, false, false, ResumeAction::NewRequest, 1, 0},
      {"cloud, job known", Mode::Cloud, true, false, ResumeAction::Collect, 0, 0},
      {"local, no saved scene", Mode::Byok, false, false, ResumeAction::NewRequest, 0, 1},
      {"local, saved scene", Mode::Byok, false, true, ResumeAction::ReuseScene, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script = CloudScript{};
    background_calls = 0;
    const std::string id = add(c.mode);
    if (c.submitted) {
      JobData d = ledger.get(id).data;
      d.source_id = "FILE-1";
      d.remote_id = script.job_id;
      ledger.update(id, {.data = d, .status = Status::Paused});
    }
    if (c.saved_scene) {
      const fs::path folder = ledger.get(id).output;
      fs::create_directories(folder);
      write_file(folder / CACHED_BACKGROUND, encode_png(Image(64, 64, Rgba{220, 230, 240, 255})));
    }
    const ResumePlan plan = plan_resume({ledger.get(id)}, "PT-TEST-0001");
    ASSERT_EQ(plan.tasks.at(0).action, c.planned);
    run(id);
    EXPECT_EQ(ledger.get(id).status, Status::Completed);
    EXPECT_EQ(std::count(script.calls.begin(), script.calls.end(), "submit"), c.submits);
    EXPECT_EQ(background_calls, c.image_requests);
    const ResumeCost& cost = plan.cost(c.mode);
    EXPECT_EQ(cost.new_requests, static_cast<std::size_t>(c.submits + c.image_requests));
    EXPECT_EQ(cost.already_paid, c.planned == ResumeAction::NewRequest ? 0u : 1u);
  }
}

TEST_F(Runner, RefusedBriefOrKeyChangesNothingUntilFixed) {
  const std::string id = add(Mode::Cloud);
  JobData data = ledger.get(id).data;
  JobData broken = data;
  broken.brief["scene"] = "FDA approved backdrop";
  ledger.update(id, {.data = broken});
  run(id);
  // The note names the field and the words to change.
  EXPECT_EQ(ledger.get(id).note,
            "Blocked claims or competitor terms in the scene preference (\"FDA approved\"). Change these words / "
            "场景偏好含风险声明或竞品词（“FDA approved”），请修改这些词语。");
  EXPECT_TRUE(script.calls.empty());

  ledger.update(id, {.data = data});
  ledger.run(id, Secret{"   "}, stop, {.background = fake_background(), .timing = PollTiming{0.1, 0.01}});
  EXPECT_EQ(ledger.get(id).note, "Order access key required / 请输入订单访问密钥。");
  EXPECT_EQ(ledger.get(id).data, data);
  run(id);
  EXPECT_EQ(ledger.get(id).status, Status::Completed);
}

TEST_F(Runner, ChangedPhotoIsCaughtBeforeTheUploadAndOnEveryByokRun) {
  const std::string cloud_id = add(Mode::Cloud);
  const std::string byok_id = add(Mode::Byok);
  write_file(photo, encode_png(Image(30, 30, Rgba{1, 2, 3, 255})));
  run(cloud_id);
  run(byok_id);
  EXPECT_EQ(ledger.get(cloud_id).note, kSourceChanged);
  EXPECT_FALSE(ledger.get(cloud_id).data.source_id);
  EXPECT_EQ(ledger.get(byok_id).note, kSourceChanged);
  EXPECT_EQ(ledger.get(byok_id).data.call_attempts, 0);
  EXPECT_TRUE(script.calls.empty());
  EXPECT_EQ(background_calls, 0);
}

TEST_F(Runner, ByokTaskRendersWithOneCountedRequestAndCachesItsBackground) {
  const std::string id = add(Mode::Byok);
  run(id, "gemini-key");
  const Job job = ledger.get(id);
  EXPECT_EQ(job.status, Status::Completed);
  EXPECT_TRUE(std::regex_match(
      job.note,
      std::regex(
          R"(\d+\.\ds; provider attempts=1; check provider bill and review the pictures / 请核对供应商账单并人工复核图片。)")))
      << job.note;
  EXPECT_EQ(job.data.call_attempts, 1);
  EXPECT_EQ(background_calls, 1);
  EXPECT_EQ(keys_seen, std::vector<std::string>{"gemini-key"});
  EXPECT_EQ(messages, (std::vector<std::string>{"Making the pack on this computer / 正在本机制作图片包",
                                                "Calling your Gemini account once / 正在调用您的 Gemini，一次请求。"}));
  const fs::path folder = job.output;
  EXPECT_EQ(load_image(folder / "cached-background.png"), Image(64, 64, Rgba{220, 230, 240, 255}));
  EXPECT_FALSE(fs::exists(folder / "cached-background.pending.png"));
  EXPECT_EQ(read_json(folder / "manifest.json")["model"], "gemini-2.5-flash-image-used");
  EXPECT_EQ(read_file(ledger.path()).find("gemini-key"), std::string::npos);
}

TEST_F(Runner, FailedRequestIsCountedAndTheResumeCountsAgain) {
  const std::string id = add(Mode::Byok);
  background_fails = true;
  run(id);
  EXPECT_EQ(ledger.get(id).status, Status::Attention);
  EXPECT_EQ(ledger.get(id).note, kAttentionNote);
  EXPECT_EQ(ledger.get(id).data.call_attempts, 1);
  background_fails = false;
  run(id);
  EXPECT_EQ(ledger.get(id).data.call_attempts, 2);
  EXPECT_TRUE(ledger.get(id).note.find("provider attempts=2;") != std::string::npos);
}

// What the provider refused is said in the note (the attempt is counted), never the fixed text.
TEST_F(Runner, ARefusedImageRequestSaysWhatWasRefused) {
  for (const long status : {429L, 403L, 404L, 503L}) {
    const std::string id = add(Mode::Byok);
    provider_refuses = status;
    run(id);
    const Job job = ledger.get(id);
    EXPECT_EQ(job.status, Status::Attention) << status;
    EXPECT_EQ(job.note, provider_refused_note(status)) << status;
    EXPECT_NE(job.note, kAttentionNote) << status;
    EXPECT_EQ(job.data.call_attempts, 1) << status;
  }
  EXPECT_NE(provider_refused_note(429).find("quota"), std::string::npos);
}

TEST_F(Runner, SavedBackgroundIsReusedAfterALaterFailure) {
  const std::string id = add(Mode::Byok);
  // A folder where the first image goes: the render fails after the request, at the disk.
  const fs::path blocked = fs::path(ledger.get(id).output) / "amazon-main.jpg";
  fs::create_directories(blocked);
  run(id);
  EXPECT_EQ(ledger.get(id).status, Status::Attention);
  EXPECT_EQ(background_calls, 1);
  messages.clear();
  fs::remove(blocked);
  run(id);
  EXPECT_EQ(ledger.get(id).status, Status::Completed);
  EXPECT_EQ(background_calls, 1);
  EXPECT_EQ(ledger.get(id).data.call_attempts, 1);
  EXPECT_EQ(messages.at(1), "Reusing background: no new model call / 复用背景，不再次调用模型。");

  // A cached picture that does not decode fails every run and is never replaced by a request.
  write_file(fs::path(ledger.get(id).output) / "cached-background.png", "not a picture");
  ledger.update(id, {.status = Status::Attention});
  run(id);
  EXPECT_EQ(ledger.get(id).note, kAttentionNote);
  EXPECT_EQ(background_calls, 1);
  EXPECT_EQ(read_file(fs::path(ledger.get(id).output) / "cached-background.png"), "not a picture");
}

TEST_F(Runner, FailedSaveOfTheReceivedPictureCountsTheRequestAndTheResumeAsksAgain) {
  const std::string id = add(Mode::Byok);
  const fs::path folder = ledger.get(id).output;
  fs::create_directories(folder / "cached-background.pending.png");  // the picture cannot be written
  run(id);
  EXPECT_EQ(ledger.get(id).status, Status::Attention);
  EXPECT_EQ(ledger.get(id).data.call_attempts, 1);
  EXPECT_FALSE(fs::exists(folder / "cached-background.png"));
  fs::remove(folder / "cached-background.pending.png");
  run(id);
  EXPECT_EQ(ledger.get(id).status, Status::Completed);
  EXPECT_EQ(ledger.get(id).data.call_attempts, 2);
  EXPECT_EQ(background_calls, 2);
}

// Fitting a caption depends only on the words, the sizes and the fonts, so a title that cannot
// fit, or holds a character no installed face can draw, is refused with its own text before the
// upload, the submission or the background request is paid for. A cloud job already submitted is
// only collected: its pack is made remotely.
TEST_F(Runner, CaptionThatCannotFitNeedsAttentionBeforeAnythingIsRequested) {
  const struct {
    std::string title;
    std::string note;
  } refused[] = {
      {std::string(60, 'W'),  // one word wider than the banner's caption box
       "Caption does not fit. Shorten the title or feature text."},
      {"Bottle \u0378",  // unassigned: no face has it
       "No font here can draw: \u0378 (U+0378). Remove or replace these characters / "
       "本机没有能显示这些字符的字体：\u0378 (U+0378)。请删除或替换这些字符。"},
  };
  Json brief = test::valid_brief();
  for (const auto& [title, note] : refused)
    for (const Mode mode : {Mode::Cloud, Mode::Byok}) {
      brief["title"] = title;
      const std::string id = add(mode, brief);
      run(id);
      const Job job = ledger.get(id);
      EXPECT_EQ(job.status, Status::Attention) << to_text(mode);
      EXPECT_EQ(job.note, note) << to_text(mode);
      EXPECT_EQ(job.data.call_attempts, 0) << to_text(mode);
    }
  EXPECT_TRUE(script.calls.empty());
  EXPECT_EQ(background_calls, 0);

  const std::string submitted = add(Mode::Cloud, brief);
  Job job = ledger.get(submitted);
  job.data.source_id = "FILE-1";
  job.data.remote_id = script.job_id;
  ledger.update(submitted, {.data = job.data});
  run(submitted);
  EXPECT_EQ(ledger.get(submitted).status, Status::Completed);
  EXPECT_EQ(script.calls, (std::vector<std::string>{"status", "download"}));
}

TEST_F(Runner, FailuresBeforeTheClaimGoToTheCallerAndChangeNothing) {
  EXPECT_THROW(run("LOCAL-00000000000000000000"), LedgerError);
  const std::string id = add(Mode::Cloud);
  test::LedgerAccess::db(ledger, true, [&](SqliteDb& conn) {
    Statement(conn.get(), "UPDATE jobs SET data = '{not json' WHERE id = ?").bind(1, id).step();
  });
  EXPECT_THROW(run(id), LedgerError);
  EXPECT_EQ(ledger.recent()[0].status, Status::Ready);
  EXPECT_TRUE(script.calls.empty());
  EXPECT_TRUE(messages.empty());
}

TEST_F(Runner, CutoutFailureCostsNoRequest) {
  write_file(photo, encode_png(Image(50, 50, Rgba{0, 0, 0, 0})));
  const std::string id = add(Mode::Byok);
  run(id);
  EXPECT_EQ(ledger.get(id).note, kAttentionNote);
  EXPECT_EQ(ledger.get(id).data.call_attempts, 0);
  EXPECT_EQ(background_calls, 0);
}

TEST_F(Runner, ExactlyOneOfTwoRacersClaimsTheTask) {
  const std::string id = add(Mode::Cloud);
  std::atomic<int> uploads{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  script.fail = [&](const std::string& op) {
    if (op == "upload") {
      ++uploads;
      released.wait();
    }
  };
  std::thread first([&] { run(id); });
  while (ledger.get(id).status != Status::Running) std::this_thread::yield();
  Ledger other(dir / "state");
  StopFlag other_stop;
  other.run(id, Secret{"k"}, other_stop,
            {.cloud = fake_factory(), .background = fake_background(), .timing = PollTiming{0.1, 0.01}});
  release.set_value();
  first.join();
  EXPECT_EQ(uploads, 1);
  EXPECT_EQ(ledger.get(id).status, Status::Completed);
}

TEST_F(Runner, StartUpRecoveryTurnsRecentRunningTasksIntoAttention) {
  const std::string running = add(Mode::Byok), paused = add(Mode::Byok);
  ledger.update(running, {.status = Status::Running});
  ledger.update(paused, {.status = Status::Paused});
  EXPECT_EQ(ledger.recover_interrupted(), 1);
  EXPECT_EQ(ledger.get(running).status, Status::Attention);
  EXPECT_EQ(ledger.get(running).note, "Interrupted; review provider usage before resume / 上次中断，继续前核查用量。");
  EXPECT_EQ(ledger.get(paused).status, Status::Paused);
  EXPECT_EQ(ledger.recover_interrupted(), 0);

  // A cloud task whose job the service took is collected free by a resume: its note says so.
  const std::string submitted = add(Mode::Cloud), unsent = add(Mode::Cloud);
  JobData d = ledger.get(submitted).data;
  d.remote_id = script.job_id;
  ledger.update(submitted, {.data = d, .status = Status::Running});
  ledger.update(unsent, {.status = Status::Running});
  EXPECT_EQ(ledger.recover_interrupted(), 2);
  EXPECT_EQ(ledger.get(submitted).note, CLOUD_INTERRUPTED_NOTE);
  EXPECT_EQ(ledger.get(unsent).note, INTERRUPTED_NOTE);
}

// Found by the fault soak: a task left running that is older than the newest 500 (the window's
// list) stayed running for ever, and no resume could claim it again.
TEST_F(Runner, StartUpRecoveryReachesRunningTasksOlderThanTheListShows) {
  const std::string old = add(Mode::Byok);
  ledger.update(old, {.status = Status::Running});
  test::LedgerAccess::db(ledger, true, [&](SqliteDb& conn) {
    for (int i = 0; i < RECENT_LIMIT; ++i)
      Statement(conn.get(),
                "INSERT INTO jobs (id, mode, data, status, note, output, created, updated) SELECT ?, mode, data, "
                "'completed', '', output, created + ?, updated FROM jobs WHERE id = ?")
          .bind(1, "LOCAL-newer-" + std::to_string(i))
          .bind(2, static_cast<long long>(i + 1))
          .bind(3, old)
          .step();
    return 0;
  });
  const std::vector<JobListing> listed = ledger.recent();
  ASSERT_TRUE(std::none_of(listed.begin(), listed.end(), [&](const JobListing& j) { return j.id == old; }));
  EXPECT_EQ(ledger.recover_interrupted(), 1);
  EXPECT_EQ(ledger.get(old).status, Status::Attention);
}

// Both ways a folder refuses the pack: a file where the output folder should be, and the task's
// own folder existing but refusing files (read-only media; for root, who writes through any
// permission, a read-only file system), so that only writing a file there can tell.
TEST_F(Runner, AFolderThatCannotTakeFilesStopsTheTaskBeforeAnythingIsPaid) {
  bool skipped = false;
  for (const bool existing_folder : {false, true})
    for (const Mode mode : {Mode::Cloud, Mode::Byok}) {
      SCOPED_TRACE(std::string(existing_folder ? "an existing task folder" : "a file for the output folder") + ", " +
                   to_text(mode));
      script = CloudScript{};
      const std::string id = add(mode);
      const fs::path before_move = ledger.get(id).output;
      std::optional<test::RefusingFolder> refusing;
      if (existing_folder) {
        refusing.emplace(before_move);
        if (!refusing->refuses()) {
          skipped = true;
          continue;
        }
      } else {
        write_file(dir / "exports", "a file where the folder was");
      }
      const int requests = background_calls;
      run(id);
      const Job job = ledger.get(id);
      EXPECT_EQ(job.status, Status::Attention);
      EXPECT_EQ(job.note,
                "The output folder cannot be written: " + (dir / "exports").string() +
                    ". Resume this task to choose another folder; nothing is paid twice / 输出目录无法写入：" +
                    (dir / "exports").string() + "。请继续此任务并选择其他目录；不会重复扣费。");
      EXPECT_TRUE(script.calls.empty());
      EXPECT_EQ(background_calls, requests);

      // Moved to a folder that takes files, the task completes there.
      const fs::path moved = ledger.relocate(id, dir / "elsewhere");
      EXPECT_EQ(moved, fs::weakly_canonical(dir / "elsewhere") / before_move.filename());
      EXPECT_EQ(ledger.get(id).output, moved.string());
      run(id);
      EXPECT_EQ(ledger.get(id).status, Status::Completed);
      if (!existing_folder) fs::remove(dir / "exports");
    }
  if (skipped) GTEST_SKIP() << test::RefusingFolder::kCannot;
}

TEST_F(Runner, AMovedTaskTakesItsSavedBackgroundAlongAndNeverMovesWhileRunningOrDone) {
  const std::string id = add(Mode::Byok);
  const fs::path first = ledger.get(id).output;
  fs::create_directories(first / "amazon-main.jpg");  // the render fails after the one request
  run(id);
  ASSERT_EQ(ledger.get(id).status, Status::Attention);
  ASSERT_EQ(background_calls, 1);
  const fs::path moved = ledger.relocate(id, dir / "elsewhere");
  EXPECT_EQ(read_file(moved / "cached-background.png"), read_file(first / "cached-background.png"));
  run(id);
  EXPECT_EQ(ledger.get(id).status, Status::Completed);
  EXPECT_EQ(background_calls, 1);  // the saved scene went with it: nothing is paid twice
  EXPECT_THROW(ledger.relocate(id, dir / "third"), LedgerError);
  const std::string running = add(Mode::Byok);
  ledger.update(running, {.status = Status::Running});
  EXPECT_THROW(ledger.relocate(running, dir / "third"), LedgerError);
  EXPECT_EQ(ledger.get(running).output,
            (fs::weakly_canonical(dir / "exports") / task_folder_name("TB-1", photo, running)).string());
}

// Either folder of a move may hold links someone planted: the saved scene is copied only as
// the file it is, never read through a link to another file nor written through one into
// another. A scene that is a link stops the move with the seller's text, and nothing changes.
TEST_F(Runner, AMoveNeverFollowsALinkAtEitherEnd) {
  const std::string id = add(Mode::Byok);
  const fs::path first = ledger.get(id).output;
  const fs::path own = dir / "private.png", victim = dir / "victim.png";
  fs::create_directories(first);
  write_file(own, "a file of the user's alone");
  fs::permissions(own, fs::perms::owner_read | fs::perms::owner_write);
  write_file(victim, "the victim's");
  const fs::path moved_to = fs::weakly_canonical(dir / "elsewhere") / first.filename();

  fs::create_symlink(own, first / "cached-background.png");
  try {
    ledger.relocate(id, dir / "elsewhere");
    ADD_FAILURE() << "moved with a linked scene";
  } catch (const UserError& e) {
    EXPECT_EQ(std::string(e.what()), LINKED_SCENE_NOTE);
  }
  EXPECT_EQ(ledger.get(id).output, first.string());
  EXPECT_FALSE(fs::exists(moved_to / "cached-background.png"));

  fs::remove(first / "cached-background.png");
  write_file(first / "cached-background.png", "the scene");
  fs::create_directories(moved_to);
  fs::create_symlink(victim, moved_to / "cached-background.png");
  fs::create_symlink(victim, moved_to / "cached-background.pending.png");
  EXPECT_EQ(ledger.relocate(id, dir / "elsewhere"), moved_to);
  EXPECT_EQ(read_file(victim), "the victim's");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(moved_to / "cached-background.png")));
  EXPECT_EQ(read_file(moved_to / "cached-background.png"), "the scene");
  EXPECT_FALSE(fs::exists(fs::symlink_status(moved_to / "cached-background.pending.png")));
}


// Fills the disk holding `folder` with one file, leaving `room` bytes free.
void fill_leaving(const fs::path& folder, off_t room) {
  const int fd = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  const std::string block(64 << 10, 'x');
  off_t size = 0;
  for (ssize_t n; (n = ::write(fd, block.data(), block.size())) > 0;) size += n;
  ASSERT_EQ(::ftruncate(fd, std::max<off_t>(0, size - room)), 0);
  ::close(fd);
}

// Bytes the files in `folder` take on a disk of 4 KiB pages: the ZIP apart from the rest.
std::pair<off_t, off_t> pack_room(const fs::path& folder) {
  off_t pictures = 0, zip = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const auto paged = static_cast<off_t>((entry.file_size() + 4095) / 4096 * 4096);
    (entry.path().filename() == "product-image-pack.zip" ? zip : pictures) += paged;
  }
  return {pictures, zip};
}

// The data folder and the packs on one disk, as on most computers, and the disk fills up while
// the image request is out: wherever the render then stops (saving the scene, a picture, the
// ZIP), the task ends in attention saying the disk is full, no half pack stays behind, and the
// resume pays for a new scene only when none could be saved.
TEST_F(Runner, ADiskThatFillsDuringALocalRenderStopsTheTaskSayingSo) {
  const std::string measured = add(Mode::Byok);
  run(measured);
  ASSERT_EQ(ledger.get(measured).status, Status::Completed);
  const auto [pictures, zip] = pack_room(ledger.get(measured).output);
  const struct {
    const char* where;
    off_t room;
    bool scene_saved;
  } cases[] = {
      {"saving the scene", 0, false},
      {"writing the pictures", pictures / 3, true},
      {"writing the ZIP", pictures + zip / 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    const fs::path disk = dir / "disk";
    fs::create_directories(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=16m") != 0) GTEST_SKIP() << "a small disk needs mount rights";
    const std::shared_ptr<void> unmount(nullptr, [&](void*) { ::umount2(disk.c_str(), MNT_DETACH); });
    const Ledger on_disk(disk / "state");
    const std::string id = on_disk.add(Mode::Byok, photo, brief_from_json(test::valid_brief()), disk / "packs");
    const int requests = background_calls;
    while_requesting = [&] { fill_leaving(disk, c.room); };
    run_in(on_disk, id);
    while_requesting = nullptr;

    const Job stopped = on_disk.get(id);
    EXPECT_EQ(stopped.status, Status::Attention);
    const std::uintmax_t estimate = pack_space_estimate(brief_from_json(stopped.data.brief));
    EXPECT_EQ(stopped.note,
              disk_full_note(static_cast<long long>((estimate + (1u << 20) - 1) >> 20), false, c.scene_saved));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(stopped.output)) left.push_back(entry.path().filename());
    EXPECT_EQ(left, c.scene_saved ? std::vector<std::string>{"cached-background.png"} : std::vector<std::string>{});

    fs::remove(disk / "filler");
    run_in(on_disk, id);
    EXPECT_EQ(on_disk.get(id).status, Status::Completed);
    EXPECT_EQ(background_calls - requests, c.scene_saved ? 1 : 2);
    EXPECT_EQ(on_disk.get(id).data.call_attempts, c.scene_saved ? 1 : 2);
  }
}

}  // namespace
}  // namespace pictora
