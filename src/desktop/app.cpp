#include "desktop/app.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>
#include <QScrollArea>
#include <QStandardPaths>
#include <QStyleFactory>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "core/utils/logger.h"
#include "core/utils/media.h"
#include "core/utils/memory.h"
#include "core/utils/process.h"
#include "credentials/protection.h"
#include "desktop/platform.h"
#include "desktop/widgets.h"
#include "engine/errors.h"
#include "image/cutout.h"
#include "image/templates.h"

namespace pictora {
namespace {

constexpr int kPumpMs = 150;

using ui::label;
using ui::q;

// The close button asks the controller, which may refuse, instead of destroying the window.
class CloseHook : public QObject {
 public:
  explicit CloseHook(std::function<bool()> may_close) : may_close_(std::move(may_close)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Close || may_close_()) return QObject::eventFilter(watched, event);
    event->ignore();
    return true;
  }

 private:
  std::function<bool()> may_close_;
};

// "Segoe UI" where the machine has it, otherwise the platform's own interface font, at the
// given size; characters it lacks (the Chinese halves) come from the system's fallback fonts.
QFont ui_font(int points, bool bold = false) {
  QFont font = QFontDatabase::families().contains("Segoe UI") ? QFont("Segoe UI")
                                                              : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  // The Chinese halves in simplified Chinese letterforms wherever such a face is installed.
  font.setFamilies({font.family(), "Microsoft YaHei UI", "Noto Sans CJK SC", "Noto Sans SC"});
  font.setPointSize(points);
  font.setBold(bold);
  return font;
}

}  // namespace

void release_idle_memory() {
  release_cutout_session();
  drop_image_cache();
  hand_back_free_heap();
}

App::App(QMainWindow* root_window, std::optional<std::filesystem::path> data_dir, Dialogs& dialogs, Services services)
    : root(root_window),
      home(data_dir ? *data_dir : app_dir()),
      ledger(home),  // creates the data folder, for the seller alone
      dialogs_(dialogs),
      services_(std::move(services)) {
  // The image code finds its model cache, and numeric libraries their thread count, here.
  set_env("U2NET_HOME", (home / "models").string());
  set_env("OMP_NUM_THREADS", "2");
  // A render gains nothing measurable from cached operations; a window must not keep many.
  limit_image_cache(std::size_t{16} << 20);
  // Internal detail that the seller's texts leave out, for whoever looks into a problem.
  setup_logger(build::LOGGER_NAME, home / "logs" / "pictora.log");
  // A task left running belongs to a workbench that ended during it: the seller decides.
  ledger.recover_interrupted();

  for (const char* key : {"sku", "title", "features", "dimensions", "scene"}) fields.emplace_back(key, BoundText());
  const Json templates = config();  // held: iterating a member of a temporary would dangle
  for (const auto& [key, platform] : templates.at("platforms").items()) platforms.emplace_back(key, BoundBool(true));
  // A seller finds packs among their pictures; a window on a folder of its own (the self-test,
  // tests, screenshots) keeps them inside that folder.
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  output.set(data_dir || pictures.isEmpty() ? (home / "exports").string()
                                            : (std::filesystem::path(pictures.toStdString()) / "Pictora").string());

  root->setWindowTitle(q("Velmora Pictora · ") + q(VERSION));
  root->resize(1060, 820);
  root->setMinimumSize(820, 680);
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  root->setFont(ui_font(10));
  root->setStyleSheet("QPushButton { padding: 7px; }");

  auto* central = new QWidget(root);
  central->setObjectName("central");
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* heading = new QWidget(central);
  heading->setObjectName("heading");
  auto* heading_lines = new QVBoxLayout(heading);
  heading_lines->setContentsMargins(20, 14, 20, 14);
  heading_lines->setSpacing(0);
  QLabel* title = label(q("Pictora Desktop"), heading, 0, "title");
  title->setFont(ui_font(18, true));
  heading_lines->addWidget(title);
  QLabel* subtitle = label(q(BETA_HEADING), heading, 0, "subtitle");
  subtitle->setContentsMargins(0, 3, 0, 3);
  heading_lines->addWidget(subtitle);
  column->addWidget(heading);

  auto* tab_band = new QWidget(central);
  auto* tab_margins = new QVBoxLayout(tab_band);
  tab_margins->setContentsMargins(16, 0, 16, 0);
  tabs = new QTabWidget(tab_band);
  tabs->setObjectName("tabs");
  tab_margins->addWidget(tabs);
  column->addWidget(tab_band, 1);
  connection = page(q("1  Connection / 连接与费用"), "connection");
  workbench = page(q("2  Generate / 生成商品图"), "workbench");
  history = page(q("3  Tasks / 任务与下载"), "history");
  tabs->setCurrentIndex(0);
  build_connection();
  build_workbench();
  build_history();

  auto* status_band = new QHBoxLayout();
  status_band->setContentsMargins(18, 10, 18, 10);
  QLabel* status_line = label(QString(), central, 1000, "status");
  status.bind(status_line);
  status_band->addWidget(status_line, 1);
  status_band->addStretch(0);  // takes what the line cannot use beyond its wrap width
  tasks_link = ui::button(q("Open Tasks / 打开任务页"), central, "tasks_link");
  tasks_link->setFlat(true);
  tasks_link->setCursor(Qt::PointingHandCursor);
  tasks_link->setStyleSheet("QPushButton { color: palette(link); text-decoration: underline; padding: 0 4px; }");
  tasks_link->hide();
  QObject::connect(tasks_link, &QPushButton::clicked, [this] { tabs->setCurrentIndex(2); });
  status_band->addWidget(tasks_link, 0, Qt::AlignVCenter);
  column->addLayout(status_band);
  progress = new QProgressBar(central);
  progress->setObjectName("progress");
  progress->setTextVisible(true);
  progress->hide();
  auto* progress_band = new QHBoxLayout();
  progress_band->setContentsMargins(18, 0, 18, 10);
  progress_band->addWidget(progress);
  column->addLayout(progress_band);
  root->setCentralWidget(central);

  load_settings();
  refresh();
  show_paying();
  for (auto* radio : {root->findChild<QAbstractButton*>("mode_cloud"), root->findChild<QAbstractButton*>("mode_byok")})
    QObject::connect(radio, &QAbstractButton::toggled, [this] { show_paying(); });
  watch_form();
  const auto waiting =
      std::count_if(tasks.begin(), tasks.end(), [](const JobListing& t) { return t.status == Status::Attention; });
  if (waiting > 0)
    say(std::to_string(waiting) + (waiting == 1 ? " task needs" : " tasks need") + " your attention; see Tasks / " +
            std::to_string(waiting) + " 个任务需要处理，请查看任务页。",
        true);

  close_hook_ = std::make_unique<CloseHook>([this] { return may_close(); });
  root->installEventFilter(close_hook_.get());
  pump_.setSingleShot(true);
  QObject::connect(&pump_, &QTimer::timeout, [this] { drain(); });
  // What the window did after a batch (the task list, the pack's preview, the worker's own end)
  // frees memory after the batch handed back its own; once that has settled, it goes back too.
  settle_.setSingleShot(true);
  settle_.setInterval(2000);
  QObject::connect(&settle_, &QTimer::timeout, [this] {
    if (!busy && !pending_) (void)QtConcurrent::run(hand_back_free_heap);
  });
  pump_.start(kPumpMs);
}

App::~App() {
  pump_.stop();
  settle_.stop();
  if (form_timer_.isActive()) remember_form();
  if (root && close_hook_) root->removeEventFilter(close_hook_.get());
}

QWidget* App::page(const QString& caption, const char* name) {
  // A page keeps its natural size and scrolls in a window smaller than that, so nothing on
  // it is ever squeezed or clipped; its action row stays below, in sight at every size.
  auto* holder = new QWidget(tabs);
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* scroller = new QScrollArea(holder);
  scroller->setWidgetResizable(true);
  scroller->setFrameShape(QFrame::NoFrame);
  auto* p = new QWidget(scroller);
  p->setObjectName(name);
  auto* grid = new QGridLayout(p);
  grid->setContentsMargins(18, 18, 18, 18);
  grid->setVerticalSpacing(0);
  grid->setColumnStretch(1, 1);
  scroller->setWidget(p);
  column->addWidget(scroller, 1);
  auto* actions = new QWidget(holder);
  actions->setObjectName(QString(name) + "_actions");
  auto* line = new QHBoxLayout(actions);
  line->setContentsMargins(18, 8, 18, 8);
  actions->hide();  // shown by a page that puts its actions there
  column->addWidget(actions);
  p->setProperty("actions", QVariant::fromValue(actions));
  tabs->addTab(holder, caption);
  return p;
}

QHBoxLayout* App::actions_of(QWidget* page) {
  auto* actions = page->property("actions").value<QWidget*>();
  actions->show();
  return static_cast<QHBoxLayout*>(actions->layout());
}

QLineEdit* App::entry(QWidget* parent, const QString& text, BoundText& variable, int row, bool secret) {
  auto* grid = static_cast<QGridLayout*>(parent->layout());
  QLabel* l = label(text, parent);
  l->setContentsMargins(0, 6, 15, 6);
  auto* edit = new QLineEdit(parent);
  // Level with its entry even when a note opens under the entry.
  l->setMinimumHeight(edit->sizeHint().height() + 12);
  grid->addWidget(l, row, 0, Qt::AlignLeft | Qt::AlignTop);
  edit->setMinimumWidth(edit->fontMetrics().averageCharWidth() * 65);
  if (secret) {
    edit->setEchoMode(QLineEdit::Password);
    edit->setStyleSheet("lineedit-password-character: 8226");  // "•"
  }
  grid->addWidget(ui::padded(edit, 6, 6), row, 1);
  variable.bind(edit);
  return edit;
}

void App::background(std::function<void()> fn) {
  if (busy) {
    dialogs_.info(root, q(BUSY_TITLE), q(BUSY_TEXT));
    return;
  }
  busy = true;
  stop->clear();
  // The worker holds the queue itself, never the window: it touches no widget.
  std::thread([fn = std::move(fn), events = events] {
    try {
      fn();
    } catch (...) {
      const std::string text = public_error(std::current_exception());
      if (text == PUBLIC_ERROR_TEXT) log_failure("worker", std::current_exception());
      events->put({"message", text});
    }
    events->put({"done", ""});
  }).detach();
}

void App::pause() {
  stop->set();
  status.set(PAUSE_TEXT);
}

void App::drain() {
  while (std::optional<UiEvent> event = events->take()) {
    // One event that cannot be handled (a task list that cannot be read) must not stop the
    // pump or lose the events after it; the seller sees the public text instead.
    try {
      handle(*event);
    } catch (...) {
      status.set(public_error(std::current_exception()));
    }
  }
  pump_.start(kPumpMs);
}

void App::handle(const UiEvent& event) {
  follow_batch(event);
  if (event.kind == "message") {
    say(event.text);
  } else if (event.kind == "done") {
    busy = false;
    if (testing_) {
      testing_ = false;
      test_button_->setEnabled(true);
    }
    refresh();
    // Work that has ended is told in the past: how the batch went, and where to look.
    if (!batch_ids_.empty()) {
      settle_.start();
      const auto [outcome, see_tasks] = batch_outcome();
      say(outcome, see_tasks);
      batch_ids_.clear();
      // A seller who went on with other work learns that the batch has ended.
      if (!root->isActiveWindow() || root->isMinimized())
        dialogs_.notify(root, q("Pictora: batch ended / 批次已结束"), q(outcome));
    } else if (status.get().empty()) {
      say(FINISHED_TEXT);
    }
  } else if (event.kind == "refresh" || event.kind == "started") {
    refresh();
  }
}

void App::say(const std::string& text, bool see_tasks) {
  status.set(text);
  tasks_link->setVisible(see_tasks);
}

std::pair<std::string, bool> App::batch_outcome() const {
  std::size_t done = 0, attention = 0, polling = 0, unstarted = 0;
  for (const std::string& id : batch_ids_) {
    // The list was just read; a task that fell out of it is read on its own.
    const auto listed = std::find_if(tasks.begin(), tasks.end(), [&](const JobListing& t) { return t.id == id; });
    const Status state = listed != tasks.end() ? listed->status : ledger.get(id).status;
    done += state == Status::Completed;
    attention += state == Status::Attention;
    polling += state == Status::Paused;
    unstarted += state == Status::Ready;
  }
  const std::size_t left = polling + unstarted;
  if (stop->is_set() && left) {
    const std::string n = std::to_string(left);
    return {"Paused: " + n + (left == 1 ? " task" : " tasks") + " left to do; Resume selected, or Resume all ready / " +
                "已暂停：" + n + " 个任务待继续；可继续所选任务，或全部继续。",
            true};
  }
  std::string en = std::to_string(done) + " done", zh = std::to_string(done) + " 个完成";
  const auto add = [&](std::size_t count, const char* one, const char* many, const char* chinese) {
    if (!count) return;
    en += ", " + std::to_string(count) + (count == 1 ? one : many);
    zh += "，" + std::to_string(count) + chinese;
  };
  add(attention, " needs attention", " need attention", " 个需要处理");
  add(polling, " still with the service", " still with the service", " 个仍在云端处理");
  add(unstarted, " not started", " not started", " 个未开始");
  if (left || attention) return {en + "; see Tasks / " + zh + "，请查看任务页。", true};
  return {en + "; review before publishing / " + zh + "，发布前请人工复核。", false};
}

void App::follow_batch(const UiEvent& event) {
  if (!batch_total_) return;
  static const std::string kProcessing = "Processing / 处理中: ";
  std::string phase;
  if (event.kind == "done") {
    // The bar keeps its final count until the next batch.
    progress->setValue(static_cast<int>(batch_finished_));
    progress->setFormat(q("Finished %1 of %2 / 已结束 %1 个，共 %2 个").arg(batch_finished_).arg(batch_total_));
    batch_total_ = 0;
    return;
  }
  if (event.kind == "started") return;
  if (event.kind == "refresh") {
    batch_finished_ = std::min(batch_finished_ + 1, batch_total_);
  } else if (event.kind == "message" && event.text.starts_with(kProcessing)) {
    ++batch_started_;
  } else if (event.kind == "message") {
    phase = event.text;
  }
  const QString line = q("Task %1 of %2 / 第 %1 个，共 %2 个").arg(batch_started_).arg(batch_total_);
  progress->setValue(static_cast<int>(batch_finished_));
  progress->setFormat(phase.empty() ? line : line + q(" · ") + q(phase.c_str()));
}

void App::close() {
  if (may_close()) root->close();
}

bool App::may_close() {
  if (closing_) return true;
  if (busy) {
    pause();
    dialogs_.info(root, q("Finishing request / 等待请求结束"),
                  q("The active request may be billable. Wait until it finishes, then close / "
                    "当前请求可能已计费，请等本次请求结束后关闭。"));
    return false;
  }
  closing_ = true;
  pump_.stop();
  if (form_timer_.isActive()) remember_form();
  return true;
}

void App::reveal(const QString& target, Target kind) {
  const bool opened = kind == Target::Folder ? dialogs_.open_folder(target) : dialogs_.open_url(target);
  if (opened) return;
  // No program here opens it (no desktop opener installed): the seller copies it instead.
  switch (kind) {
    case Target::Folder:
      return dialogs_.info(
          root, q("Output / 输出"),
          q("No program here opens folders. The folder is / 本机没有可打开文件夹的程序。目录为：\n") + target);
    case Target::Address:
      return dialogs_.info(root, q("Buy image credits / 购买商品图额度"),
                           q("No web browser opened. Visit this address / 未能打开浏览器，请访问此地址：\n") + target);
  }
}

Protection& App::protection() const { return services_.protection ? *services_.protection : platform_protection(); }

}  // namespace pictora
