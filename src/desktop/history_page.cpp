// The Tasks tab: the newest tasks of the ledger, the details of the selected one, and the only
// way to retry a task: resume, which reuses what the task already paid for.
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMainWindow>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <functional>

#include "core/utils/unicode.h"
#include "core/utils/user_error.h"
#include "desktop/app.h"
#include "desktop/pack_view.h"
#include "desktop/photo_icons.h"
#include "desktop/picture_viewer.h"
#include "desktop/widgets.h"
#include "engine/errors.h"
#include "engine/resume_plan.h"
#include "engine/validation.h"

namespace pictora {
namespace {

using ui::q;

// What the list shows of a task's data: its product title and its photo; empty texts when the
// data cannot be read. `brief` tells the tasks of one batch (the same facts) apart from others.
struct ListingFacts {
  std::string title;
  std::string photo;
  std::string brief;
};
ListingFacts facts_of(const std::string& data) {
  ListingFacts facts;
  try {
    const Json doc = parse_json(data, "task data");
    if (doc.contains("brief") && doc.at("brief").contains("title")) {
      const Json& title = doc.at("brief").at("title");
      facts.title = title.is_string() ? title.get<std::string>() : text_form(title);
      facts.brief = text_form(doc.at("brief"));
    }
    if (doc.contains("source") && doc.at("source").is_string()) facts.photo = doc.at("source").get<std::string>();
  } catch (const std::exception&) {
  }
  return facts;
}

// The order of the list: newest batch first, and within a batch its photos in the order they were
// given, as the seller chose them. A batch is what one Generate made: tasks of one mode with the
// same facts, each made within seconds of the one before.
std::vector<std::size_t> list_order(const std::vector<JobListing>& tasks, const std::vector<ListingFacts>& facts) {
  constexpr double kSameBatch = 5.0;  // seconds between two tasks of one batch, at most
  std::vector<std::size_t> order;
  order.reserve(tasks.size());
  for (std::size_t start = 0; start < tasks.size();) {
    std::size_t end = start + 1;  // tasks are newest first
    while (end < tasks.size() && tasks[end].mode == tasks[end - 1].mode && !facts[end].brief.empty() &&
           facts[end].brief == facts[end - 1].brief && tasks[end - 1].created - tasks[end].created < kSameBatch)
      ++end;
    for (std::size_t i = end; i-- > start;) order.push_back(i);
    start = end;
  }
  return order;
}

// Every status a task can have, in the order a task goes through them, with its words.
constexpr std::pair<Status, const char*> kStatusWords[] = {
    {Status::Ready, "ready / 待处理"},         {Status::Running, "running / 处理中"},
    {Status::Paused, "paused / 已暂停"},       {Status::Attention, "attention / 需处理"},
    {Status::Completed, "completed / 已完成"},
};

}  // namespace

QString status_words(Status status) {
  for (const auto& [key, text] : kStatusWords)
    if (status == key) return ui::q(text);
  return ui::q(to_text(status));
}

QString mode_words(Mode mode) { return ui::q(mode == Mode::Cloud ? "cloud / 云端" : "byok / 自有 API"); }

namespace {

// Calls `fit` whenever the watched widget changes its width: wrapped lines change with it.
class OnResize : public QObject {
 public:
  OnResize(QObject* parent, std::function<void()> fit) : QObject(parent), fit_(std::move(fit)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) fit_();
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> fit_;
};

}  // namespace

void App::build_history() {
  QWidget* page = history;
  QGridLayout* grid = ui::grid_of(page);
  QLabel* notice = ui::label(
      q("Resume reuses cloud request IDs and cached local backgrounds when available; a new task is charged again.\n"
        "继续任务会复用云端请求编号及已缓存背景；新建任务会产生新的费用。"),
      page, 900);
  notice->setContentsMargins(0, 0, 0, 10);
  grid->addWidget(notice, 0, 0, 1, 2);

  auto* buttons = new QWidget(page);
  auto* rows = new QVBoxLayout(buttons);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(4);
  auto* line = new QHBoxLayout();
  line->setSpacing(4);
  const std::pair<const char*, std::pair<const char*, void (App::*)()>> actions[] = {
      {"Resume selected / 继续所选任务", {"resume", &App::resume}},
      {"Open output / 打开输出目录", {"open_output", &App::open_output}},
      {"Pause after current call / 本次调用后暂停", {"pause", &App::pause}},
      {"Refresh / 刷新", {"refresh", &App::refresh}},
      {"Use the facts of the selected task / 使用所选任务的商品信息", {"use_facts", &App::use_task_facts}},
      {"Resume all ready / 全部继续", {"resume_all", &App::resume_all}},
  };
  for (const auto& [caption, action] : actions) {
    auto* b = new QPushButton(q(caption), buttons);
    b->setObjectName(action.first);
    QObject::connect(b, &QPushButton::clicked, [this, run = action.second] { (this->*run)(); });
    // From here on a second row (with the status filter), so the first fits the smallest window.
    if (std::string_view(action.first) == "use_facts") {
      line->addStretch(1);
      rows->addLayout(line);
      line = new QHBoxLayout();
    }
    line->addWidget(b);
  }
  status_filter = new QComboBox(buttons);
  status_filter->setObjectName("status_filter");
  status_filter->addItem(q("All statuses / 全部状态"), QString());
  for (const auto& [status, words] : kStatusWords) status_filter->addItem(q(words), q(to_text(status)));
  QObject::connect(status_filter, &QComboBox::currentIndexChanged, [this] { refresh(); });
  line->addWidget(status_filter);
  line->addStretch(1);
  rows->addLayout(line);

  // Above everything whose height changes (the list, the details, thumbnails, the status line
  // and progress bar below the tabs), so a click aimed at a button always lands on it.
  grid->addWidget(ui::padded(buttons, 0, 8), 1, 0, 1, 2);

  tree = new QTreeWidget(page);
  tree->setObjectName("tree");
  tree->setColumnCount(5);
  tree->setHeaderLabels(
      {q("Mode / 模式"), q("Status / 状态"), q("Product / 商品"), q("Photo / 图片"), q("Created / 创建时间")});
  tree->setRootIsDecorated(false);
  tree->setUniformRowHeights(true);
  tree->setSelectionMode(QAbstractItemView::SingleSelection);
  // The product takes what the other columns leave, so the time stays in sight.
  tree->setColumnWidth(0, 115);
  tree->setColumnWidth(1, 130);
  tree->setColumnWidth(3, 120);
  tree->setColumnWidth(4, 125);
  tree->header()->setStretchLastSection(false);
  tree->header()->setSectionResizeMode(2, QHeaderView::Stretch);
  // Twelve rows where there is room; in the smallest window the list gives up rows rather than
  // push the page into scrolling, which would move the buttons.
  tree->setMinimumHeight(tree->fontMetrics().height() * 3 + tree->header()->sizeHint().height());
  // Its preferred height is whatever the page leaves (the page's wrapped notice makes the
  // scroll area size the page by preferred heights, and a list's default one would overflow).
  tree->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
  QObject::connect(tree, &QTreeWidget::itemSelectionChanged, [this] { show_job(); });
  photo_icons_ = new PhotoIcons(tree, 3, tree->fontMetrics().height());
  tree->viewport()->installEventFilter(new OnResize(tree, [this] { photo_icons_->show_visible(); }));
  grid->addWidget(tree, 2, 0, 1, 2);
  grid->setRowStretch(2, 1);

  detail = new QPlainTextEdit(page);
  detail->setObjectName("detail");
  detail->setReadOnly(true);
  detail->setWordWrapMode(QTextOption::WordWrap);
  fit_detail();
  detail->viewport()->installEventFilter(new OnResize(detail, [this] { fit_detail(); }));
  grid->addWidget(ui::padded(detail, 8, 8), 3, 0, 1, 2);

  viewer = new PictureViewer(root);
  pack_view = new PackView(page, viewer);
  grid->addWidget(ui::padded(pack_view, 0, 4), 4, 0, 1, 2);
  grid->setRowStretch(4, 1);  // a larger window shows larger pictures, as well as more tasks
}

void App::fit_detail() {
  // Every line of the details shows, the billing facts last among them, without scrolling; the
  // buttons sit above, so a taller area only shortens the list. Measured on the laid-out text:
  // lines with Chinese in them are taller than the interface font's own lines.
  QTextDocument* doc = detail->document();
  auto* layout = qobject_cast<QPlainTextDocumentLayout*>(doc->documentLayout());
  qreal text_height = 0;
  for (QTextBlock block = doc->begin(); layout && block.isValid(); block = block.next())
    text_height += layout->blockBoundingRect(block).height();
  const int line = detail->fontMetrics().lineSpacing();
  const int wanted = std::clamp(static_cast<int>(std::ceil(text_height)), 4 * line, 12 * line);
  const int height = wanted + 2 * detail->frameWidth() + 2 * static_cast<int>(std::ceil(doc->documentMargin())) + 2;
  if (detail->height() != height) detail->setFixedHeight(height);  // a resize only when it changes
}

void App::refresh() {
  tasks = ledger.recent();
  if (!tree) return;
  QString chosen;
  if (QTreeWidgetItem* item = tree->currentItem(); item && item->isSelected())
    chosen = item->data(0, Qt::UserRole).toString();
  const QString shown = status_filter ? status_filter->currentData().toString() : QString();
  // Rebuilt whole, without a selection event per row; the selection comes back by task ID.
  {
    const QSignalBlocker quiet(tree);
    tree->clear();
    std::vector<ListingFacts> facts;
    facts.reserve(tasks.size());
    for (const JobListing& task : tasks) facts.push_back(facts_of(task.data));
    const std::vector<std::size_t> order = list_order(tasks, facts);
    QList<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<qsizetype>(tasks.size()));
    for (const std::size_t i : order) {
      const JobListing& task = tasks[i];
      auto* row = new QTreeWidgetItem(
          {mode_words(task.mode), status_words(task.status), q(facts[i].title),
           q(std::filesystem::path(facts[i].photo).filename().string()),
           QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(task.created * 1000)).toString("yyyy-MM-dd HH:mm")});
      row->setData(0, Qt::UserRole, q(task.id));
      row->setData(3, PhotoIcons::PHOTO_ROLE, q(facts[i].photo));
      row->setToolTip(3, q(facts[i].photo));
      rows.append(row);
    }
    tree->addTopLevelItems(rows);
    // Hiding takes effect only on rows that are in the list.
    if (!shown.isEmpty())
      for (qsizetype r = 0; r < rows.size(); ++r)
        rows[r]->setHidden(shown != q(to_text(tasks[order[static_cast<std::size_t>(r)]].status)));
  }
  photo_icons_->show_visible();
  if (chosen.isEmpty()) return;
  for (int i = 0; i < tree->topLevelItemCount(); ++i)
    if (QTreeWidgetItem* row = tree->topLevelItem(i); row->data(0, Qt::UserRole).toString() == chosen) {
      tree->setCurrentItem(row);  // a new selection, as a click makes it: show_job follows
      return;
    }
}

std::optional<Job> App::selected() const {
  const QList<QTreeWidgetItem*> rows = tree ? tree->selectedItems() : QList<QTreeWidgetItem*>();
  if (rows.isEmpty()) return std::nullopt;
  return ledger.get(rows.first()->data(0, Qt::UserRole).toString().toStdString());
}

void App::show_job() {
  const std::optional<Job> job = selected();
  if (!job) return;
  const std::string remote = job->data.submitted() ? *job->data.remote_id : "—";
  detail->setPlainText(q(job->id + "\n" + job->note + "\nOutput / 输出: " + job->output + "\nCloud ID: " + remote +
                         " | BYOK request attempts / 请求次数: " + std::to_string(job->data.call_attempts)));
  fit_detail();
  pack_view->show_pack(job->output);
}

void App::open_output() {
  const std::optional<Job> job = selected();
  const std::filesystem::path folder = job ? std::filesystem::path(job->output) : std::filesystem::path(output.get());
  std::error_code ec;
  if (!folder.empty() && std::filesystem::is_directory(folder, ec)) {
    reveal(q(std::filesystem::absolute(folder, ec).string()), Target::Folder);
    return;
  }
  dialogs_.info(root, q("Output / 输出"), q("No output folder yet / 暂无输出目录。"));
}

bool App::writable_output(const Job& job) {
  try {
    check_output_folder(job.output);
    return true;
  } catch (const UserError&) {
  }
  const bool paid_job = job.mode == Mode::Cloud && job.data.submitted();
  const std::string parent = std::filesystem::path(job.output).parent_path().string();
  if (!dialogs_.ask(root, q("Resume / 继续"),
                    q("This task's output folder cannot be written: " + parent + "\nChoose another folder for it? " +
                      (paid_job ? "The pack is paid for: it is only downloaded again, never ordered again. / " : "/ ") +
                      "此任务的输出目录无法写入：" + parent + "\n是否为其选择其他目录？" +
                      (paid_job ? "图片包已付费：只会重新下载，不会再次下单。" : ""))))
    return false;
  const QString folder = dialogs_.choose_folder(root, q("Browse output / 选择输出目录"), q(output.get()));
  if (folder.isEmpty()) return false;
  check_output_folder(folder.toStdString());  // refused with its own text when this one fails too
  ledger.relocate(job.id, folder.toStdString());
  refresh();
  return true;
}

void App::resume_all() {
  if (busy || pending_) return;
  std::vector<std::string> todo;  // oldest first, as the batches were made
  for (auto it = tasks.rbegin(); it != tasks.rend(); ++it)
    if (resumes(ResumeScope::All, it->status)) todo.push_back(it->id);
  if (todo.empty()) {
    dialogs_.info(root, q("Resume / 继续"), q("No task is ready or paused / 没有待继续的任务。"));
    return;
  }
  try {
    std::vector<std::pair<std::string, std::string>> batch;
    bool waiting_for_order = false;  // cloud tasks only of orders other than the one entered
    std::vector<Job> all;
    for (const std::string& id : todo) all.push_back(ledger.get(id));
    const ResumePlan plan = plan_resume(all, order.get());
    for (const Mode mode : {Mode::Cloud, Mode::Byok}) {
      const ResumeCost& cost = plan.cost(mode);
      const std::size_t other_orders = cost.other_orders;
      if (!cost.runs) {
        waiting_for_order = waiting_for_order || other_orders;
        continue;
      }
      const std::string secret = secret_for(mode);
      const std::string n = std::to_string(cost.runs), up_to = std::to_string(cost.new_requests),
                        k = std::to_string(cost.already_paid);
      std::string text = mode == Mode::Cloud
                             ? "Resume " + n + " cloud tasks: up to " + up_to + " image credits; " + k +
                                   " already ordered are only collected / 继续 " + n + " 个云端任务：最多 " + up_to +
                                   " 个额度；其中 " + k + " 个已下单，仅下载。"
                             : "Resume " + n + " local tasks: up to " + up_to + " new image requests (" + k +
                                   " have a saved scene), billed by your provider / 继续 " + n + " 个本机任务：最多 " +
                                   up_to + " 次新生图请求（" + k + " 个已有缓存场景），由您的供应商计费。";
      if (other_orders)
        text += "\n" + std::to_string(other_orders) + " tasks of other orders stay as they are / 其他订单的 " +
                std::to_string(other_orders) + " 个任务保持不变。";
      if (!dialogs_.ask(root, q("Resume all ready / 全部继续"), q(text))) continue;
      for (const std::string& id : plan.runs(mode)) batch.emplace_back(id, secret);
    }
    // Oldest first across both modes, as the tasks were made.
    std::stable_sort(batch.begin(), batch.end(), [&](const auto& a, const auto& b) {
      return std::find(todo.begin(), todo.end(), a.first) < std::find(todo.begin(), todo.end(), b.first);
    });
    if (!batch.empty())
      run_batch(std::move(batch));
    else if (waiting_for_order)
      throw UserError("Enter this job's original order ID and key / 请先填写本任务原订单号及访问密钥。");
  } catch (const std::exception& e) {
    dialogs_.error(root, q("Resume / 继续"), q(public_error(e)));
  }
}

void App::resume() {
  if (busy || pending_) return;  // a batch waiting for its cost question comes first
  std::optional<Job> job;
  try {
    job = selected();
  } catch (const std::exception& e) {
    dialogs_.error(root, q("Resume / 继续"), q(public_error(e)));
    return;
  }
  if (!job) return;
  const ResumeAction action = plan_resume({*job}, order.get(), ResumeScope::Selected).tasks.front().action;
  if (action == ResumeAction::Open) {
    open_output();
    return;
  }
  try {
    if (action == ResumeAction::NeedsOrder)
      throw UserError("Enter this job's original order ID and key / 请先填写本任务原订单号及访问密钥。");
    const std::string secret = secret_for(job->mode);
    if (!writable_output(*job)) return;
    job = ledger.get(job->id);
    if (job->mode != Mode::Cloud) {
      // Whether this resume pays, in the folder the task has now: a saved scene is reused,
      // otherwise one request is made.
      const bool saved =
          plan_resume({*job}, order.get(), ResumeScope::Selected).tasks.front().action == ResumeAction::ReuseScene;
      const std::string tries = std::to_string(job->data.call_attempts);
      const std::string text =
          saved ? "A saved scene exists: no new image request will be made. Earlier requests: " + tries +
                      " / 已有缓存场景：不会发起新的生图请求。此前请求次数：" + tries + "。"
                : "No saved scene: one new billable image request will be made. Earlier requests: " + tries +
                      "; check your provider's bill first / 无缓存场景：将发起一次可能计费的生图请求。此前请求次数：" +
                      tries + "，请先核查供应商账单。";
      if (!dialogs_.ask(root, q("BYOK resume / 继续自有 API 任务"), q(text))) return;
    }
    run_jobs({job->id}, secret);
  } catch (const std::exception& e) {
    dialogs_.error(root, q("Resume / 继续"), q(public_error(e)));
  }
}

}  // namespace pictora
