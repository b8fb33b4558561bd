// A batch from the Generate tab to the worker: checked on the window thread and off it,
// confirmed at its maximum cost, then run task after task.
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <utility>

#include "core/utils/unicode.h"
#include "image/templates.h"
#include "core/utils/user_error.h"
#include "desktop/app_state.h"
#include "desktop/connection_page.h"
#include "desktop/generate_page.h"
#include "desktop/photo_strip.h"
#include "desktop/tasks_page.h"
#include "desktop/texts.h"
#include "desktop/widgets.h"
#include "engine/errors.h"
#include "engine/validation.h"
#include "image/render.h"

namespace pictora {
namespace {

using ui::q;

// One line of the problem list: "Title: 81 characters, limit 80 / 标题：81 个字符，上限 80".
struct FormProblem {
  std::string field;  // the object name of the widget to focus
  std::string en, zh;
  std::string line() const {
    const texts::FieldWords l = texts::field_words(field);
    return std::string(l.en) + ": " + en + " / " + l.zh + "：" + zh;
  }
};

FormProblem described(const BriefProblem& p) {
  using Kind = BriefProblem::Kind;
  const std::string limit = std::to_string(p.limit);
  switch (p.kind) {
    case Kind::Unconfirmed: return {p.field, "not ticked", "未勾选"};
    case Kind::NoPlatform: return {p.field, "tick at least one", "请至少勾选一个"};
    case Kind::NoStyle: return {p.field, "choose one", "请选择一项"};
    case Kind::NotText: return {p.field, "not text", "不是文本"};
    case Kind::ControlCharacter:
      return {p.field, "contains a control character; limit " + limit + " characters",
              "含无效控制字符；上限 " + limit + " 个字符"};
    case Kind::TooLong:
      return {p.field, std::to_string(p.count) + " characters, limit " + limit,
              std::to_string(p.count) + " 个字符，上限 " + limit};
    case Kind::NoTitle: return {p.field, "required", "必填"};
  }
  return {p.field, p.text, p.text};
}

// Found words, a line each with its field and rule; the first `explained` with the rule's
// reason and fix, the rest by their words alone, so a long list stays a box that fits a screen.
std::string findings_text(const std::vector<FieldFinding>& findings, std::size_t explained) {
  std::string out;
  for (std::size_t i = 0; i < findings.size(); ++i) {
    const FieldFinding& f = findings[i];
    const texts::FieldWords l = texts::field_words(f.field);
    out += "\n• " + std::string(l.en) + " / " + l.zh + ": \"" + f.finding.matched + "\" (" + f.finding.rule_name + ")";
    if (i >= explained) continue;
    if (!f.finding.reason.empty()) out += "\n   Why / 原因: " + f.finding.reason;
    if (!f.finding.fix.empty()) out += "\n   Fix / 修改: " + f.finding.fix;
  }
  return out;
}

// The box of a brief the screen refused: the blocked words with their field and rule, the first
// few with reason and fix, then the warnings that do not block.
std::string screening_text(const BlockedBrief& blocked) {
  constexpr std::size_t kBlocksExplained = 3, kWarningsExplained = 2;
  std::string text = blocked.what();
  text += "\n" + findings_text(blocked.screening.blocks, kBlocksExplained);
  if (!blocked.screening.warnings.empty())
    text += "\n\nWarnings, not blocking; check them / 提醒（不阻止生成），请核对:" +
            findings_text(blocked.screening.warnings, kWarningsExplained);
  return text;
}

// The photos a warning is about: up to three by name, more as a count with the first two.
std::string photo_list(const std::vector<std::string>& names) {
  if (names.size() <= 3) {
    std::string out = names.front();
    for (std::size_t i = 1; i < names.size(); ++i) out += ", " + names[i];
    return out;
  }
  const std::string n = std::to_string(names.size());
  return n + " photos / " + n + " 张 (" + names[0] + ", " + names[1] + ", …)";
}

std::string count_of(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Each photo is read and decoded once: the decoded picture only tells whether it is usable and
// is let go at once; the digest of those bytes is what the task stores.
PhotoVerdict photo_verdict(const std::filesystem::path& photo) {
  PhotoVerdict verdict;
  try {
    PhotoCheck check = check_photo(photo);
    verdict.problem = std::move(check.problem);
    if (check.checked) verdict.sha256 = std::move(check.checked->sha256);
  } catch (...) {
    verdict.failure = std::current_exception();
  }
  return verdict;
}

// Both checks of a batch, off the window thread: the screening and the captions' fitting, and
// beside them every photo, counted as each one ends.
void check_all(QPromise<BatchVerdict>& promise, const Brief& brief, bool check_brief,
               const std::vector<std::filesystem::path>& files) {
  promise.setProgressRange(0, static_cast<int>(files.size()));
  std::atomic<int> checked = 0;
  QFuture<PhotoVerdict> photos = QtConcurrent::mapped(files, [&](const std::filesystem::path& photo) {
    PhotoVerdict verdict = photo_verdict(photo);
    promise.setProgressValue(++checked);
    return verdict;
  });
  BatchVerdict verdict;
  try {
    if (check_brief) {
      validate_brief(brief);
      validate_captions(brief);
      verdict.warnings = screen_brief_fields(brief).warnings;
    }
  } catch (...) {
    verdict.refused = std::current_exception();
  }
  photos.waitForFinished();
  const QList<PhotoVerdict> results = photos.results();
  verdict.photos.assign(results.begin(), results.end());
  promise.addResult(std::move(verdict));
}

}  // namespace

void App::form_problems(BatchPlan& plan) const {
  std::vector<FormProblem> problems;
  const bool cloud = plan.mode == Mode::Cloud;
  const ConnectionValues connection = s_->connection->values();
  if (uni::strip(cloud ? connection.order_key : connection.gemini_key).empty())
    problems.push_back({cloud ? "order_key" : "gemini_key", "empty; enter it on the Connection tab",
                        "未填写，请在“连接与费用”页填写"});
  if (cloud && !valid_order_id(uni::strip(connection.order)))
    problems.push_back(
        {"order", "must be PT- and 6 to 60 letters, digits or hyphens", "须为 PT- 加 6 至 60 位字母、数字或连字符"});
  for (const BriefProblem& p : brief_problems(plan.brief)) problems.push_back(described(p));
  if (problems.empty()) return;
  plan.form_refusal = texts::FIX_THESE;
  for (const FormProblem& p : problems) plan.form_refusal += "\n• " + p.line();
  plan.first_fault = problems.front().field;
}

// The first field at fault, on its own tab.
void App::focus_field(std::string field) {
  if (field == "platforms") field = "platform_" + config().at("platforms").begin().key();
  const char* name = field == "facts_confirmed" ? "facts" : field == "rights_confirmed" ? "rights" : field.c_str();
  if (auto* widget = s_->root->findChild<QWidget*>(name)) {
    s_->tabs->setCurrentIndex(field == "order" || field.ends_with("_key") ? CONNECTION_TAB : GENERATE_TAB);
    widget->setFocus(Qt::OtherFocusReason);
  }
}

void App::start_batch(BatchRequest request) {
  if (s_->busy || s_->pending) return;
  try {
    if (request.files.empty()) throw UserError(texts::NO_PHOTOS);
    const ConnectionValues connection = s_->connection->values();
    BatchPlan plan;
    plan.mode = connection.mode;
    plan.order = uni::strip(connection.order);
    plan.model = uni::strip(connection.model);
    plan.output = std::move(request.output);
    plan.files = std::move(request.files);
    plan.brief = std::move(request.brief);
    // Every problem goes into one box once the photos have been checked too.
    form_problems(plan);
    if (plan.form_refusal.empty()) {
      plan.secret = secret_for(plan.mode);
      // Checks the order ID's form and the key only: no request is made.
      if (plan.mode == Mode::Cloud) Cloud(OrderId{plan.order}, plan.secret, nullptr, s_->services.cloud);
    }
    check_batch(std::move(plan));
  } catch (const std::exception& e) {
    s_->dialogs.error(s_->root, q(texts::CANNOT_START), q(public_error(e)));
  }
}

void App::check_batch(BatchPlan plan) {
  s_->pending = std::move(plan);
  say(texts::checking_photos(1, s_->pending->files.size()));
  s_->check_watcher.setFuture(
      QtConcurrent::run(check_all, s_->pending->brief, s_->pending->form_refusal.empty(), s_->pending->files));
}

namespace {

// What the brief's own checks refused, as the box says it.
std::string brief_refusal(const std::exception_ptr& refused) {
  try {
    std::rethrow_exception(refused);
  } catch (const BlockedBrief& blocked) {
    return screening_text(blocked);
  } catch (const std::exception& e) {
    return public_error(e);
  }
}

}  // namespace

void App::batch_checked() {
  std::optional<BatchPlan> plan = std::exchange(s_->pending, std::nullopt);
  say(texts::READY);
  if (!plan) return;
  try {
    const BatchVerdict verdict = s_->check_watcher.result();
    // One box with every problem, by kind: the form, the words, the photos, the output folder.
    std::vector<std::string> refusals;
    if (!plan->form_refusal.empty()) refusals.push_back(plan->form_refusal);
    if (verdict.refused) refusals.push_back(brief_refusal(verdict.refused));
    std::string list;
    for (std::size_t i = 0; i < plan->files.size(); ++i) {
      const PhotoVerdict& photo = verdict.photos.at(i);
      if (photo.failure) std::rethrow_exception(photo.failure);
      if (photo.problem) list += "\n• " + path_text(plan->files[i].filename()) + ": " + *photo.problem;
      plan->hashes.push_back(photo.sha256);
    }
    if (!list.empty()) refusals.push_back(texts::BAD_PHOTOS + list);
    plan->word_warnings = verdict.warnings;
    // Before the cost question, in both modes: a pack that cannot be saved is paid for and lost.
    try {
      check_output_folder(path_from_text(plan->output));
    } catch (const UserError& e) {
      refusals.emplace_back(e.what());
    }
    if (!refusals.empty()) {
      std::string text = refusals.front();
      for (std::size_t i = 1; i < refusals.size(); ++i) text += "\n\n" + refusals[i];
      s_->dialogs.error(s_->root, q(texts::CANNOT_START), q(text));
      if (!plan->first_fault.empty()) focus_field(plan->first_fault);
      return;
    }
    ask_cost(std::move(*plan));
  } catch (const std::exception& e) {
    s_->dialogs.error(s_->root, q(texts::CANNOT_START), q(public_error(e)));
  }
}

void App::ask_cost(BatchPlan plan) {
  if (plan.mode != Mode::Cloud) return confirm_batch(plan, std::nullopt);
  // The order's credits for the cost question; a check that fails only leaves them out.
  const std::string order_id = plan.order;
  const Secret key = plan.secret;
  s_->pending = std::move(plan);
  say(texts::CHECKING_CREDITS);
  s_->credit_watcher.setFuture(
      QtConcurrent::run([order_id, key, options = s_->services.cloud]() -> std::optional<long long> {
        try {
          CloudOptions quick = options;
          quick.connect_timeout_s = std::min(quick.connect_timeout_s, 5.0);
          quick.read_timeout_s = std::min(quick.read_timeout_s, 10.0);
          const Json answer = Cloud(OrderId{order_id}, key, nullptr, quick).status();
          const Json& remaining = answer.at("credits").at("remaining");
          if (remaining.is_number_integer()) return remaining.get<long long>();
        } catch (const std::exception&) {
        }
        return std::nullopt;
      }));
}

namespace {

// The cost question: what the batch may cost at most, what it makes, and what to check first.
std::string cost_text(const BatchPlan& plan, std::optional<long long> credits, const GeneratePage& page);

}  // namespace

void App::confirm_batch(const BatchPlan& plan, std::optional<long long> credits) {
  if (s_->busy) return;
  try {
    if (!s_->dialogs.ask(s_->root, q(texts::CONFIRM_COST_TITLE), q(cost_text(plan, credits, *s_->generate)))) return;
    const bool cloud = plan.mode == Mode::Cloud;
    std::vector<std::pair<std::string, Secret>> batch;
    for (std::size_t i = 0; i < plan.files.size(); ++i)
      batch.emplace_back(s_->ledger.add(plan.mode, plan.files[i], plan.brief, path_from_text(plan.output), cloud ? plan.order : "",
                                        plan.model, plan.hashes.at(i)),
                         plan.secret);
    run_batch(std::move(batch));
  } catch (const std::exception& e) {
    s_->dialogs.error(s_->root, q(texts::CANNOT_START), q(public_error(e)));
  }
}

namespace {

std::string cost_text(const BatchPlan& plan, std::optional<long long> credits, const GeneratePage& page) {
  const std::size_t photos = plan.files.size();
  const std::string n = std::to_string(photos);
  const std::vector<std::string> pictures = planned_pictures(plan.brief);
  const std::size_t per_photo = pictures.size();
  const std::size_t platform_count = plan.brief.platforms.size();
  const bool cloud = plan.mode == Mode::Cloud;
  std::string text = cloud ? "Up to " + n + " image credits / 最多 " + n + " 个商品图额度。"
                           : "Up to " + n + " new Gemini image requests; billed by your provider / 最多 " + n +
                                 " 次新生图请求，由您的供应商计费。";
  text += "\n" + count_of(photos, "photo", "photos") + " × " + count_of(platform_count, "platform", "platforms") +
          ": " + std::to_string(per_photo) + " pictures per photo, " + std::to_string(per_photo * photos) +
          " in all / " + n + " 张图片 × " + std::to_string(platform_count) + " 个平台：每张图片 " +
          std::to_string(per_photo) + " 张成品图，共 " + std::to_string(per_photo * photos) + " 张。";
  const bool no_features = uni::strip(plan.brief.features).empty();
  const bool no_dimensions = uni::strip(plan.brief.dimensions).empty();
  if (no_features || no_dimensions) {
    const std::string en = no_features && no_dimensions ? "features or dimensions"
                           : no_features                ? "features"
                                                        : "dimensions";
    const std::string zh = no_features && no_dimensions ? "卖点和尺寸" : no_features ? "卖点" : "尺寸";
    text += "\nNo " + en + " typed: the pack has no " + en + " picture / 未填写" + zh + "：图片包不含" + zh + "图。";
  }
  if (cloud && credits) {
    const std::string left = std::to_string(*credits);
    text += "\nCredits left on the order: " + left + " / 订单剩余额度：" + left + "。";
    if (*credits < static_cast<long long>(photos)) {
      const std::string wait = std::to_string(static_cast<long long>(photos) - std::max(0LL, *credits));
      text += "\n" + wait + " of " + n + " tasks will wait for credits: buy more, then Resume them / " + n +
              " 个任务中有 " + wait + " 个将等待额度：购买后继续即可。";
    }
  }
  text += "\nSame facts for every image. No automatic retries / 每张图共用相同事实，不自动重试。";
  // One line per warning, naming every photo it is about: ten photos of one shoot share them.
  std::vector<std::pair<std::string, std::vector<std::string>>> warned;
  for (const std::filesystem::path& photo : plan.files)
    if (const PhotoFacts* facts = page.facts(photo))
      for (const std::string& warning : photo_warnings(*facts, plan.brief)) {
        auto it = std::find_if(warned.begin(), warned.end(), [&](const auto& w) { return w.first == warning; });
        if (it == warned.end()) it = warned.insert(warned.end(), {warning, {}});
        it->second.push_back(path_text(photo.filename()));
      }
  // Words the screen lets through but a person should confirm (a brand the product fits, a
  // certification by name): listed apart, before the seller pays for pictures carrying them.
  if (!plan.word_warnings.empty())
    text += "\n" + std::string(texts::CONFIRM_WORDS) + findings_text(plan.word_warnings, 0);
  if (warned.empty()) return text;
  // A few lines, then how many more: ten photos each with its own warning would make a box
  // taller than the screen; every photo's tile still says its own.
  constexpr std::size_t kMostLines = 4;
  text += "\nCheck before paying / 付费前请检查：";
  for (std::size_t i = 0; i < std::min(warned.size(), kMostLines); ++i)
    text += "\n• " + photo_list(warned[i].second) + ": " + warned[i].first;
  if (warned.size() > kMostLines) text += "\n" + texts::more_warnings(warned.size() - kMostLines);
  return text + "\n" + texts::IF_WARNED;
}

}  // namespace

void App::run_batch(std::vector<std::pair<std::string, Secret>> batch) {
  s_->tabs->setCurrentIndex(TASKS_TAB);
  s_->batch_ids.clear();
  for (const auto& [id, key] : batch) s_->batch_ids.push_back(id);
  s_->see_tasks = false;
  show_tasks_link();
  s_->batch_total = batch.size();
  s_->batch_started = s_->batch_finished = 0;
  show_batch_count();
  s_->progress_band->show();
  // The batch works from what is captured here: task IDs, their keys, the flag, the queue.
  background([batch = std::move(batch), ledger = s_->ledger, events = s_->events, stop = s_->stop,
              services = s_->services] {
    const CloudFactory cloud = [&services](const OrderId& order_id, const Secret& key) {
      return std::unique_ptr<CloudClient>(std::make_unique<Cloud>(order_id, key, nullptr, services.cloud));
    };
    const BackgroundProvider provider = [&services](const Brief& brief, const Secret& key,
                                                    const std::string& image_model) {
      return generate_background(brief, key.value, image_model, services.gemini);
    };
    for (const auto& [id, secret] : batch) {
      if (stop->is_set()) break;
      events->put({UiEvent::Kind::TaskStarted, id});
      // The runner speaks first right after it has claimed the task: its row turns "running".
      bool claimed = false;
      const Emit report = [&events, &claimed](const std::string& text) {
        if (!std::exchange(claimed, true)) events->put({UiEvent::Kind::TaskClaimed, ""});
        events->put({UiEvent::Kind::Message, text});
      };
      ledger.run(id, secret, *stop, {.say = report, .cloud = cloud, .background = provider, .timing = services.poll});
      events->put({UiEvent::Kind::Refresh, ""});
    }
    // Before "done": the next batch cannot start while this lets go of what the renders kept.
    release_idle_memory();
  });
  refresh();
  // The seller follows the batch from its first task, wherever the list was scrolled.
  s_->tasks->show_task(s_->batch_ids.front());
}

}  // namespace pictora
