// The only way to retry a task: resume, which reuses what the task already paid for and asks
// before anything that may be billed again.
#include <QMainWindow>
#include <QTabWidget>

#include <algorithm>

#include "core/utils/unicode.h"
#include "core/utils/user_error.h"
#include "desktop/app_state.h"
#include "desktop/connection_page.h"
#include "desktop/generate_page.h"
#include "desktop/tasks_page.h"
#include "desktop/texts.h"
#include "desktop/widgets.h"
#include "engine/errors.h"
#include "engine/resume_plan.h"
#include "engine/validation.h"

namespace pictora {

using ui::q;

// The task read afresh; a ledger that cannot be read is said in a box titled after the action.
std::optional<Job> App::read_task(const std::string& id, const char* title) const {
  try {
    return s_->ledger.get(id);
  } catch (const std::exception& e) {
    s_->dialogs.error(s_->root, q(title), q(public_error(e)));
    return std::nullopt;
  }
}

void App::open_output(const std::optional<std::string>& task) {
  const std::optional<Job> job = task ? read_task(*task, texts::OUTPUT_TITLE) : std::nullopt;
  if (task && !job) return;
  const std::filesystem::path folder = path_from_text(job ? job->output : s_->generate->output());
  std::error_code ec;
  if (!folder.empty() && std::filesystem::is_directory(folder, ec)) {
    reveal(ui::text_of(std::filesystem::absolute(folder, ec)), Target::Folder);
    return;
  }
  s_->dialogs.info(s_->root, q(texts::OUTPUT_TITLE), q(texts::NO_OUTPUT_YET));
}

void App::use_task_facts(const std::optional<std::string>& task) {
  if (!task) return;
  const std::optional<Job> job = read_task(*task, texts::CANNOT_START);
  if (!job) return;
  s_->generate->restore_form(job->data.brief.is_object() ? job->data.brief : Json::object());
  // The confirmations are the seller's, given again for every batch.
  s_->tabs->setCurrentIndex(GENERATE_TAB);
}

namespace {

long long megabytes(std::uint64_t bytes) { return static_cast<long long>((bytes + (1u << 20) - 1) >> 20); }

// The room left on the disk that holds `folder` (or the nearest folder above it that exists).
std::optional<std::uint64_t> free_space(std::filesystem::path folder) {
  std::error_code ec;
  while (!folder.empty() && !std::filesystem::exists(folder, ec) && folder != folder.parent_path())
    folder = folder.parent_path();
  const std::filesystem::space_info space = std::filesystem::space(folder, ec);
  if (ec) return std::nullopt;
  return space.available;
}

}  // namespace

bool App::writable_output(const Job& job) {
  const std::uint64_t needed = pack_space_estimate(brief_from_json(job.data.brief));
  std::optional<std::string> question;
  const bool paid_job = job.mode == Mode::Cloud && job.data.submitted();
  const std::string parent = path_text(path_from_text(job.output).parent_path());
  try {
    check_output_folder(path_from_text(job.output));
    // A folder that takes a small file may still have no room for the pack: a full disk.
    if (const std::optional<std::uint64_t> room = free_space(path_from_text(job.output)); room && *room < needed)
      question = texts::disk_full_choose_other(parent, megabytes(needed), megabytes(*room), paid_job);
  } catch (const UserError&) {
    question = texts::choose_other_folder(parent, paid_job);
  }
  if (!question) return true;
  if (!s_->dialogs.ask(s_->root, q(texts::RESUME_TITLE), q(*question))) return false;
  const QString folder = s_->dialogs.choose_folder(s_->root, q(texts::BROWSE_OUTPUT), q(s_->generate->output()));
  if (folder.isEmpty()) return false;
  check_output_folder(ui::path_of(folder));  // refused with its own text when this one fails too
  s_->ledger.relocate(job.id, ui::path_of(folder));
  refresh();
  return true;
}

void App::resume_all(const std::vector<JobListing>& listed) {
  if (s_->busy || s_->pending) return;
  // Oldest first, as the batches were made; among those needing a look the plan takes the paid
  // cloud jobs that only need collecting.
  std::vector<std::string> todo;
  for (auto it = listed.rbegin(); it != listed.rend(); ++it)
    if (resume_all_considers(it->status)) todo.push_back(it->id);
  if (todo.empty()) {
    s_->dialogs.info(s_->root, q(texts::RESUME_TITLE), q(texts::NOTHING_TO_RESUME));
    return;
  }
  try {
    std::vector<std::pair<std::string, Secret>> batch;
    bool waiting_for_order = false;  // cloud tasks only of orders other than the one entered
    std::vector<Job> all;
    for (const std::string& id : todo) all.push_back(s_->ledger.get(id));
    const ResumePlan plan = plan_resume(all, s_->connection->values().order);
    for (const Mode mode : {Mode::Cloud, Mode::Byok}) {
      const ResumeCost& cost = plan.cost(mode);
      if (!cost.runs) {
        waiting_for_order = waiting_for_order || cost.other_orders;
        continue;
      }
      const Secret secret = secret_for(mode);
      std::string text = texts::resume_question(mode == Mode::Cloud, cost.runs, cost.already_paid);
      if (cost.stopped_paid) text += "\n" + texts::stopped_jobs_collected(cost.stopped_paid);
      if (cost.other_orders) text += "\n" + texts::other_orders_stay(cost.other_orders);
      if (!s_->dialogs.ask(s_->root, q(texts::RESUME_ALL_TITLE), q(text))) continue;
      for (const std::string& id : plan.runs(mode)) batch.emplace_back(id, secret);
    }
    // Oldest first across both modes, as the tasks were made.
    std::stable_sort(batch.begin(), batch.end(), [&](const auto& a, const auto& b) {
      return std::find(todo.begin(), todo.end(), a.first) < std::find(todo.begin(), todo.end(), b.first);
    });
    if (!batch.empty())
      run_batch(std::move(batch));
    else if (waiting_for_order)
      throw UserError(texts::ENTER_ORIGINAL_ORDER);
    else if (plan.cloud.runs + plan.byok.runs == 0)
      s_->dialogs.info(s_->root, q(texts::RESUME_TITLE), q(texts::NOTHING_TO_RESUME));
  } catch (const std::exception& e) {
    s_->dialogs.error(s_->root, q(texts::RESUME_TITLE), q(public_error(e)));
  }
}

void App::resume(const std::optional<std::string>& task) {
  if (s_->busy || s_->pending) return;  // a batch waiting for its cost question comes first
  if (!task) return;
  std::optional<Job> job = read_task(*task, texts::RESUME_TITLE);
  if (!job) return;
  const std::string entered_order = s_->connection->values().order;
  const auto action = [&] { return plan_resume({*job}, entered_order, ResumeScope::Selected).tasks.front().action; };
  if (action() == ResumeAction::Open) {
    open_output(task);
    return;
  }
  try {
    if (action() == ResumeAction::NeedsOrder) throw UserError(texts::ENTER_ORIGINAL_ORDER);
    const Secret secret = secret_for(job->mode);
    if (!writable_output(*job)) return;
    job = s_->ledger.get(job->id);
    // Whether this resume pays, in the folder the task has now: a saved scene is reused,
    // otherwise one request is made.
    if (job->mode == Mode::Byok &&
        !s_->dialogs.ask(s_->root, q(texts::BYOK_RESUME_TITLE),
                         q(texts::byok_resume_question(action() == ResumeAction::ReuseScene, job->data.call_attempts))))
      return;
    run_batch({{job->id, secret}});
  } catch (const std::exception& e) {
    s_->dialogs.error(s_->root, q(texts::RESUME_TITLE), q(public_error(e)));
  }
}

}  // namespace pictora
