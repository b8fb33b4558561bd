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

constexpr const char* kOrder = "PT-TEST-0001";

enum class Scene { None, Saved, OnlyPending, Folder };

struct Case {
  const char* name;
  const char* mode;
  const char* status;
  const char* order;
  std::optional<std::string> remote_id;
  Scene scene;
  ResumeScope scope;
  ResumeAction expected;
};

// A task in a folder of its own under `root`, its saved scene as the case asks.
Job task(const fs::path& root, const std::string& id, const char* mode, const char* status, const char* order,
         const std::optional<std::string>& remote_id, Scene scene) {
  Job job;
  job.id = id;
  job.mode = mode;
  job.status = status;
  job.data.order = order;
  job.data.remote_id = remote_id;
  job.output = (root / id).string();
  ensure_dir(root / id);
  if (scene == Scene::Saved) write_file(root / id / CACHED_BACKGROUND, "png");
  if (scene == Scene::OnlyPending) write_file(root / id / PENDING_BACKGROUND, "png");
  if (scene == Scene::Folder) ensure_dir(root / id / CACHED_BACKGROUND);
  return job;
}

using S = ResumeScope;
using A = ResumeAction;

const Case kCases[] = {
    {"cloud ready, no job yet: one credit", "cloud", "ready", kOrder, std::nullopt, Scene::None, S::All, A::NewRequest},
    {"cloud job ID stored empty is no job: one credit", "cloud", "paused", kOrder, "", Scene::None, S::All,
     A::NewRequest},
    {"cloud job known: collected", "cloud", "paused", kOrder, "job-42", Scene::None, S::All, A::Collect},
    {"cloud job known, another order: left for it", "cloud", "paused", "PT-OTHER-0002", "job-42", Scene::None, S::All,
     A::NeedsOrder},
    {"cloud without a job, another order", "cloud", "ready", "PT-OTHER-0002", std::nullopt, Scene::None, S::All,
     A::NeedsOrder},
    {"cloud task made without an order", "cloud", "ready", "", std::nullopt, Scene::None, S::All, A::NeedsOrder},
    {"a saved scene in a cloud folder pays nothing back", "cloud", "ready", kOrder, std::nullopt, Scene::Saved, S::All,
     A::NewRequest},
    {"local without a saved scene: one request", "byok", "ready", "", std::nullopt, Scene::None, S::All,
     A::NewRequest},
    {"local with a saved scene: reused", "byok", "paused", "", std::nullopt, Scene::Saved, S::All, A::ReuseScene},
    {"a scene whose write broke off is not saved", "byok", "ready", "", std::nullopt, Scene::OnlyPending, S::All,
     A::NewRequest},
    {"a folder under the scene's name is not a scene", "byok", "ready", "", std::nullopt, Scene::Folder, S::All,
     A::NewRequest},
    {"local tasks need no order", "byok", "ready", "PT-OTHER-0002", std::nullopt, Scene::None, S::All,
     A::NewRequest},
    {"resume all leaves a task needing a look", "byok", "attention", "", std::nullopt, Scene::Saved, S::All,
     A::LeftAlone},
    {"resume all leaves a running task", "cloud", "running", kOrder, "job-42", Scene::None, S::All, A::LeftAlone},
    {"resume all leaves a completed task", "cloud", "completed", kOrder, "job-42", Scene::None, S::All, A::LeftAlone},
    {"a selected completed task is opened", "byok", "completed", "", std::nullopt, Scene::Saved, S::Selected, A::Open},
    {"a selected task needing a look resumes", "byok", "attention", "", std::nullopt, Scene::None, S::Selected,
     A::NewRequest},
    {"a selected interrupted cloud job is collected", "cloud", "attention", kOrder, "job-42", Scene::None, S::Selected,
     A::Collect},
    {"a selected cloud task of another order", "cloud", "attention", "PT-OTHER-0002", "job-42", Scene::None,
     S::Selected, A::NeedsOrder},
};

TEST(ResumePlan, EachTaskStateGetsTheActionThatDecidesItsCost) {
  test::TempDir dir;
  int i = 0;
  for (const Case& c : kCases) {
    const Job job = task(dir.path(), "LOCAL-" + std::to_string(i++), c.mode, c.status, c.order, c.remote_id, c.scene);
    const ResumePlan plan = plan_resume({job}, kOrder, c.scope);
    ASSERT_EQ(plan.tasks.size(), 1u) << c.name;
    EXPECT_EQ(plan.tasks[0].id, job.id) << c.name;
    EXPECT_EQ(plan.tasks[0].action, c.expected) << c.name;
  }
}

TEST(ResumePlan, TheEnteredOrderIsComparedWithoutSurroundingWhiteSpace) {
  test::TempDir dir;
  const Job job = task(dir.path(), "LOCAL-1", "cloud", "ready", kOrder, std::nullopt, Scene::None);
  EXPECT_EQ(plan_resume({job}, std::string(" ") + kOrder + "\t\n").tasks[0].action, A::NewRequest);
  EXPECT_EQ(plan_resume({job}, "PT-TEST-00011").tasks[0].action, A::NeedsOrder);
  EXPECT_EQ(plan_resume({job}, "").tasks[0].action, A::NeedsOrder);
}

TEST(ResumePlan, TotalsSayWhatAResumeOfAllMayCostPerMode) {
  test::TempDir dir;
  const fs::path root = dir.path();
  const std::vector<Job> jobs = {
      task(root, "C-new", "cloud", "ready", kOrder, std::nullopt, Scene::None),
      task(root, "B-saved", "byok", "paused", "", std::nullopt, Scene::Saved),
      task(root, "C-known", "cloud", "paused", kOrder, "job-1", Scene::None),
      task(root, "C-other", "cloud", "ready", "PT-OTHER-0002", std::nullopt, Scene::None),
      task(root, "B-new", "byok", "ready", "", std::nullopt, Scene::None),
      task(root, "C-empty-id", "cloud", "ready", kOrder, "", Scene::None),
      task(root, "B-look", "byok", "attention", "", std::nullopt, Scene::None),
      task(root, "B-new-2", "byok", "paused", "", std::nullopt, Scene::OnlyPending),
  };
  const ResumePlan plan = plan_resume(jobs, kOrder);

  EXPECT_EQ(plan.cloud.runs, 3u);
  EXPECT_EQ(plan.cloud.new_requests, 2u);
  EXPECT_EQ(plan.cloud.already_paid, 1u);
  EXPECT_EQ(plan.cloud.other_orders, 1u);
  EXPECT_EQ(plan.byok.runs, 3u);
  EXPECT_EQ(plan.byok.new_requests, 2u);
  EXPECT_EQ(plan.byok.already_paid, 1u);
  EXPECT_EQ(plan.byok.other_orders, 0u);
  EXPECT_EQ(plan.credits_at_most(), 2u);
  EXPECT_EQ(plan.image_requests_at_most(), 2u);
  EXPECT_EQ(plan.already_paid(), 2u);
  EXPECT_EQ(&plan.cost("cloud"), &plan.cloud);
  EXPECT_EQ(&plan.cost("byok"), &plan.byok);
  // The tasks that run, in the order given; another order's and the one needing a look stay.
  EXPECT_EQ(plan.runs("cloud"), (std::vector<std::string>{"C-new", "C-known", "C-empty-id"}));
  EXPECT_EQ(plan.runs("byok"), (std::vector<std::string>{"B-saved", "B-new", "B-new-2"}));
}

TEST(ResumePlan, NothingToResumeCostsNothing) {
  const ResumePlan plan = plan_resume({}, kOrder);
  EXPECT_TRUE(plan.tasks.empty());
  EXPECT_EQ(plan.cloud.runs + plan.byok.runs + plan.already_paid() + plan.cloud.other_orders, 0u);
}

TEST(JobData, OnlyANonEmptyCloudJobIdIsSubmitted) {
  JobData d;
  EXPECT_FALSE(d.submitted());
  d.remote_id = "";
  EXPECT_FALSE(d.submitted());
  d.remote_id = "job-42";
  EXPECT_TRUE(d.submitted());
}

}  // namespace
}  // namespace pictora
