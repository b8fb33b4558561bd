/*
 * Checks how a resume sorts tasks into actions and what it says they will cost. Each test builds
 * tasks with real folders on disk, passes them to plan_resume with the entered order, and compares
 * the action per task or the totals per mode. The table covers single tasks one by one, and the
 * later tests cover order matching, mixed lists and the empty list. No task is run here, so the
 * saved scene is represented by placeholder files in the task's folder.
 */
#include "engine/resume_plan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/utils/files.h"
#include "support/temp_dir.h"

namespace pictora {
namespace {

namespace fs = std::filesystem;

// The order entered at resume in the table and the totals. Cloud tasks holding another order, or
// none, are expected to come out as NeedsOrder unless their status already leaves them alone.
constexpr const char* kOrder = "PT-TEST-0001";

// What lies in the task's folder before planning. Only Saved is a reusable scene; OnlyPending and
// Folder are near misses that must not be taken for one.
enum class Scene { None, Saved, OnlyPending, Folder };

struct Case {
  const char* name;
  Mode mode;
  Status status;
  const char* order;
  // No value and an empty string are separate inputs, but both must count as having no cloud job.
  std::optional<std::string> remote_id;
  Scene scene;
  // All skips tasks that need a look, unless a cloud job of the entered order can be collected;
  // Selected takes them as well.
  ResumeScope scope;
  ResumeAction expected;
};

// A task in a folder of its own under `root`, its saved scene as the case asks.
Job task(const fs::path& root, const std::string& id, Mode mode, Status status, const char* order,
         const std::optional<std::string>& remote_id, Scene scene) {
  Job job;
  job.id = id;
  job.mode = mode;
  job.status = status;
  job.data.order = order;
  job.data.remote_id = remote_id;
  // Must be the same folder the scene is written to below, or the plan would look for the scene
  // elsewhere.
  job.output = (root / id).string();
  ensure_dir(root / id);
  // The content is not a decodable picture, yet ReuseScene is expected for it: the plan goes by
  // the file being there, not by decoding it.
  if (scene == Scene::Saved) write_file(root / id / CACHED_BACKGROUND, "png");
  if (scene == Scene::OnlyPending) write_file(root / id / PENDING_BACKGROUND, "png");
  // A directory at the scene's exact path, so a check that the path merely exists would wrongly
  // report a saved scene.
  if (scene == Scene::Folder) ensure_dir(root / id / CACHED_BACKGROUND);
  return job;
}

using S = ResumeScope;
using A = ResumeAction;

// Rows come in near pairs that differ in one input, so a failing name points at the rule that
// broke. For example, a paused cloud task with "job-42" is collected, while the same task with ""
// needs a new request. When adding a status or action, add a row for both modes and both scopes
// where they differ.
const Case kCases[] = {
    {"cloud ready, no job yet: one credit", Mode::Cloud, Status::Ready, kOrder, std::nullopt, Scene::None, S::All,
     A::NewRequest},
    {"cloud job ID stored empty is no job: one credit", Mode::Cloud, Status::Paused, kOrder, "", Scene::None, S::All,
     A::NewRequest},
    {"cloud job known: collected", Mode::Cloud, Status::Paused, kOrder, "job-42", Scene::None, S::All, A::Collect},
    {"cloud job known, another order: left for it", Mode::Cloud, Status::Paused, "PT-OTHER-0002", "job-42", Scene::None,
     S::All, A::NeedsOrder},
    {"cloud without a job, another order", Mode::Cloud, Status::Ready, "PT-OTHER-0002", std::nullopt, Scene::None,
     S::All, A::NeedsOrder},
    {"cloud task made without an order", Mode::Cloud, Status::Ready, "", std::nullopt, Scene::None, S::All,
     A::NeedsOrder},
    {"a saved scene in a cloud folder pays nothing back", Mode::Cloud, Status::Ready, kOrder, std::nullopt,
     Scene::Saved, S::All, A::NewRequest},
    {"local without a saved scene: one request", Mode::Byok, Status::Ready, "", std::nullopt, Scene::None, S::All,
     A::NewRequest},
    {"local with a saved scene: reused", Mode::Byok, Status::Paused, "", std::nullopt, Scene::Saved, S::All,
     A::ReuseScene},
    {"a scene whose write broke off is not saved", Mode::Byok, Status::Ready, "", std::nullopt, Scene::OnlyPending,
     S::All, A::NewRequest},
    {"a folder under the scene's name is not a scene", Mode::Byok, Status::Ready, "", std::nullopt, Scene::Folder,
     S::All, A::NewRequest},
    {"local tasks need no order", Mode::Byok, Status::Ready, "PT-OTHER-0002", std::nullopt, Scene::None, S::All,
     A::NewRequest},
    {"resume all leaves a task needing a look", Mode::Byok, Status::Attention, "", std::nullopt, Scene::Saved, S::All,
     A::LeftAlone},
    // A paid cloud job cut off by a crash only needs collecting: free, so resume all takes it.
    {"resume all collects a paid cloud job that needs a look", Mode::Cloud, Status::Attention, kOrder, "job-42",
     Scene::None, S::All, A::Collect},
    {"resume all leaves a cloud task that needs a look and has no job", Mode::Cloud, Status::Attention, kOrder, "",
     Scene::None, S::All, A::LeftAlone},
    {"resume all leaves another order's paid job that needs a look", Mode::Cloud, Status::Attention, "PT-OTHER-0002",
     "job-42", Scene::None, S::All, A::NeedsOrder},
    {"resume all leaves a running task", Mode::Cloud, Status::Running, kOrder, "job-42", Scene::None, S::All,
     A::LeftAlone},
    {"resume all leaves a completed task", Mode::Cloud, Status::Completed, kOrder, "job-42", Scene::None, S::All,
     A::LeftAlone},
    {"a selected completed task is opened", Mode::Byok, Status::Completed, "", std::nullopt, Scene::Saved, S::Selected,
     A::Open},
    {"a selected task needing a look resumes", Mode::Byok, Status::Attention, "", std::nullopt, Scene::None,
     S::Selected, A::NewRequest},
    {"a selected interrupted cloud job is collected", Mode::Cloud, Status::Attention, kOrder, "job-42", Scene::None,
     S::Selected, A::Collect},
    {"a selected cloud task of another order", Mode::Cloud, Status::Attention, "PT-OTHER-0002", "job-42", Scene::None,
     S::Selected, A::NeedsOrder},
};

TEST(ResumePlan, EachTaskStateGetsTheActionThatDecidesItsCost) {
  test::TempDir dir;
  int i = 0;
  for (const Case& c : kCases) {
    // The counter gives each case its own ID and so its own folder; a scene saved for one case
    // cannot leak into the next.
    const Job job = task(dir.path(), "LOCAL-" + std::to_string(i++), c.mode, c.status, c.order, c.remote_id, c.scene);
    const ResumePlan plan = plan_resume({job}, kOrder, c.scope);
    // ASSERT rather than EXPECT, because the lines below index the first task and an empty plan
    // would be read out of bounds.
    ASSERT_EQ(plan.tasks.size(), 1u) << c.name;
    EXPECT_EQ(plan.tasks[0].id, job.id) << c.name;
    EXPECT_EQ(plan.tasks[0].action, c.expected) << c.name;
  }
}

TEST(ResumePlan, TheEnteredOrderIsComparedWithoutSurroundingWhiteSpace) {
  test::TempDir dir;
  const Job job = task(dir.path(), "LOCAL-1", Mode::Cloud, Status::Ready, kOrder, std::nullopt, Scene::None);
  // The scope is left out here and in the totals below, so these calls also exercise the default
  // one.
  EXPECT_EQ(plan_resume({job}, std::string(" ") + kOrder + "\t\n").tasks[0].action, A::NewRequest);
  // One digit longer than the task's order: a prefix or substring comparison would wrongly accept
  // it.
  EXPECT_EQ(plan_resume({job}, "PT-TEST-00011").tasks[0].action, A::NeedsOrder);
  EXPECT_EQ(plan_resume({job}, "").tasks[0].action, A::NeedsOrder);
}

TEST(ResumePlan, TotalsSayWhatAResumeOfAllMayCostPerMode) {
  test::TempDir dir;
  const fs::path root = dir.path();
  // Both modes are interleaved, so the totals must be kept apart by mode and the run lists must
  // keep the given order within each mode.
  const std::vector<Job> jobs = {
      task(root, "C-new", Mode::Cloud, Status::Ready, kOrder, std::nullopt, Scene::None),
      task(root, "B-saved", Mode::Byok, Status::Paused, "", std::nullopt, Scene::Saved),
      task(root, "C-known", Mode::Cloud, Status::Paused, kOrder, "job-1", Scene::None),
      task(root, "C-other", Mode::Cloud, Status::Ready, "PT-OTHER-0002", std::nullopt, Scene::None),
      task(root, "B-new", Mode::Byok, Status::Ready, "", std::nullopt, Scene::None),
      task(root, "C-empty-id", Mode::Cloud, Status::Ready, kOrder, "", Scene::None),
      task(root, "B-look", Mode::Byok, Status::Attention, "", std::nullopt, Scene::None),
      task(root, "B-new-2", Mode::Byok, Status::Paused, "", std::nullopt, Scene::OnlyPending),
  };
  const ResumePlan plan = plan_resume(jobs, kOrder);

  // C-new and C-empty-id need new requests and C-known is collected: 2 + 1 = 3 runs. C-other
  // counts under other orders and not as a run.
  EXPECT_EQ(plan.cloud.runs, 3u);
  EXPECT_EQ(plan.cloud.new_requests, 2u);
  EXPECT_EQ(plan.cloud.already_paid, 1u);
  EXPECT_EQ(plan.cloud.other_orders, 1u);
  // B-saved reuses its scene, while B-new and B-new-2 each need a request, since a pending file
  // saves nothing. B-look is left alone and enters no total.
  EXPECT_EQ(plan.byok.runs, 3u);
  EXPECT_EQ(plan.byok.new_requests, 2u);
  EXPECT_EQ(plan.byok.already_paid, 1u);
  EXPECT_EQ(plan.byok.other_orders, 0u);
  // Credits come from the cloud's new requests and image requests from the local ones;
  // already_paid adds both modes, 1 + 1 = 2.
  EXPECT_EQ(plan.credits_at_most(), 2u);
  EXPECT_EQ(plan.image_requests_at_most(), 2u);
  EXPECT_EQ(plan.already_paid(), 2u);
  // Comparing addresses shows that cost() returns the plan's own member for that mode, not a copy
  // or the other mode's figures.
  EXPECT_EQ(&plan.cost(Mode::Cloud), &plan.cloud);
  EXPECT_EQ(&plan.cost(Mode::Byok), &plan.byok);
  // The tasks that run, in the order given; another order's and the one needing a look stay.
  EXPECT_EQ(plan.runs(Mode::Cloud), (std::vector<std::string>{"C-new", "C-known", "C-empty-id"}));
  EXPECT_EQ(plan.runs(Mode::Byok), (std::vector<std::string>{"B-saved", "B-new", "B-new-2"}));
}

TEST(ResumePlan, NothingToResumeCostsNothing) {
  const ResumePlan plan = plan_resume({}, kOrder);
  EXPECT_TRUE(plan.tasks.empty());
  EXPECT_EQ(plan.cloud.runs + plan.byok.runs + plan.already_paid() + plan.cloud.other_orders, 0u);
}

}  // namespace
}  // namespace pictora
