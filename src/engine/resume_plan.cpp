#include "engine/resume_plan.h"

#include "core/utils/unicode.h"

namespace pictora {
namespace {

// A paid cloud job cut off (a crash, a lost connection) only needs collecting: it costs no
// credit, so "resume all" takes it beside the ready and paused tasks.
bool stopped_with_paid_job(const Job& job) {
  return job.mode == Mode::Cloud && job.status == Status::Attention && job.data.submitted();
}

ResumeAction action_of(const Job& job, const std::string& entered_order, ResumeScope scope) {
  if (scope == ResumeScope::Selected && job.status == Status::Completed) return ResumeAction::Open;
  if (!resumes(scope, job.status) && !(scope == ResumeScope::All && stopped_with_paid_job(job)))
    return ResumeAction::LeftAlone;
  if (job.mode == Mode::Cloud) {
    // A cloud task is resumed only with the order it was made with: another order's key would
    // be refused, or charge the wrong order.
    if (job.data.order != entered_order) return ResumeAction::NeedsOrder;
    return job.data.submitted() ? ResumeAction::Collect : ResumeAction::NewRequest;
  }
  return has_saved_scene(job) ? ResumeAction::ReuseScene : ResumeAction::NewRequest;
}

void count(ResumeCost& cost, ResumeAction action) {
  switch (action) {
    case ResumeAction::Collect:
    case ResumeAction::ReuseScene:
      ++cost.runs;
      ++cost.already_paid;
      break;
    case ResumeAction::NewRequest:
      ++cost.runs;
      ++cost.new_requests;
      break;
    case ResumeAction::NeedsOrder: ++cost.other_orders; break;
    case ResumeAction::Open:
    case ResumeAction::LeftAlone: break;
  }
}

}  // namespace

bool resumes(ResumeScope scope, Status status) {
  if (scope == ResumeScope::All) return status == Status::Ready || status == Status::Paused;
  return status != Status::Completed;
}

bool resume_all_considers(Status status) {
  return resumes(ResumeScope::All, status) || status == Status::Attention;
}

bool TaskPlan::runs() const {
  return action == ResumeAction::Collect || action == ResumeAction::NewRequest || action == ResumeAction::ReuseScene;
}

const ResumeCost& ResumePlan::cost(Mode mode) const { return mode == Mode::Cloud ? cloud : byok; }

std::vector<std::string> ResumePlan::runs(Mode mode) const {
  std::vector<std::string> ids;
  for (const TaskPlan& task : tasks)
    if (task.mode == mode && task.runs()) ids.push_back(task.id);
  return ids;
}

ResumePlan plan_resume(const std::vector<Job>& jobs, const std::string& entered_order, ResumeScope scope) {
  const std::string order = uni::strip(entered_order);
  ResumePlan plan;
  plan.tasks.reserve(jobs.size());
  for (const Job& job : jobs) {
    const ResumeAction action = action_of(job, order, scope);
    plan.tasks.push_back({job.id, job.mode, action});
    ResumeCost& cost = job.mode == Mode::Cloud ? plan.cloud : plan.byok;
    count(cost, action);
    if (action == ResumeAction::Collect && job.status == Status::Attention) ++cost.stopped_paid;
  }
  return plan;
}

}  // namespace pictora
