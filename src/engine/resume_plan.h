// What a resume will do to each task and what it may cost, decided from the ledger alone, before
// anything is asked or paid. The window's questions and the runner follow the same rules.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/job.h"

namespace pictora {

// What resuming one task does.
enum class ResumeAction {
  Open,        // completed: its folder is opened, nothing runs
  Collect,     // cloud job known: the service is asked for it and the pack downloaded, no credit
  NewRequest,  // cloud without a job: up to one credit; local without a saved scene: one image request
  ReuseScene,  // local with a saved scene: the pack is made again from it, no request
  NeedsOrder,  // cloud task of another order than the one entered: it needs its own order and key
  LeftAlone,   // not taken by this resume (for "resume all": running, completed, attention but a
               // paid cloud job that only needs collecting)
};

// "Resume selected" takes any task that is not completed (the runner claims only what it may);
// "resume all" takes ready and paused tasks, so that a task needing a look is never re-run in
// bulk, and the paid cloud jobs among those needing a look, which are only collected.
enum class ResumeScope { Selected, All };

// Tasks resumed by `scope` when their status is `status` (for "resume all", beside the paid cloud
// jobs that stopped).
bool resumes(ResumeScope scope, Status status);

// The tasks "resume all" reads to plan (ready, paused, and those needing a look, among which it
// takes only the paid cloud jobs that stopped): a listing's status is enough to leave the rest out.
bool resume_all_considers(Status status);

struct TaskPlan {
  std::string id;
  Mode mode = Mode::Byok;
  ResumeAction action = ResumeAction::LeftAlone;

  // The task runs on this resume.
  bool runs() const;
};

// The tasks of one mode that this resume runs, and what they may cost.
struct ResumeCost {
  std::size_t runs = 0;          // tasks that run
  std::size_t new_requests = 0;  // cloud: credits at most; local: billable image requests at most
  std::size_t already_paid = 0;  // cloud: job known; local: scene saved
  std::size_t other_orders = 0;  // cloud tasks left for their own order
  std::size_t stopped_paid = 0;  // of those that run: paid cloud jobs that had stopped, only collected
};

struct ResumePlan {
  std::vector<TaskPlan> tasks;  // in the order given
  ResumeCost cloud;
  ResumeCost byok;

  const ResumeCost& cost(Mode mode) const;
  std::size_t credits_at_most() const { return cloud.new_requests; }
  std::size_t image_requests_at_most() const { return byok.new_requests; }
  std::size_t already_paid() const { return cloud.already_paid + byok.already_paid; }
  // The IDs of the tasks of `mode` that run, in the order given.
  std::vector<std::string> runs(Mode mode) const;
};

// The plan for resuming `jobs` with the order entered on the Connection tab (surrounding white
// space ignored). Looks at each task's folder for its saved scene.
ResumePlan plan_resume(const std::vector<Job>& jobs, const std::string& entered_order,
                       ResumeScope scope = ResumeScope::All);

}  // namespace pictora
