#include "desktop/app.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QStyleFactory>
#include <QTabWidget>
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
#include "desktop/app_state.h"
#include "desktop/connection_page.h"
#include "desktop/generate_page.h"
#include "desktop/platform.h"
#include "desktop/tasks_page.h"
#include "desktop/texts.h"
#include "desktop/widgets.h"
#include "engine/errors.h"
#include "image/cutout.h"

namespace pictora {
namespace {

constexpr int kPumpMs = 150;
constexpr int kShowStartMs = 50;  // how long a started task shows before the events after it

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

// The title and the line under it, above the tabs.
QWidget* heading(QWidget* central) {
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
  return heading;
}

}  // namespace

void release_idle_memory() {
  release_cutout_session();
  drop_image_cache();
  hand_back_free_heap();
}

App::App(QMainWindow* root, std::optional<std::filesystem::path> data_dir, Dialogs& dialogs, Services services)
    : s_(std::make_unique<State>(root, data_dir ? *data_dir : app_dir(), dialogs, std::move(services))) {
  // The image code finds its model cache, and numeric libraries their thread count, here.
  set_env("U2NET_HOME", path_text(s_->home / "models"));
  set_env("OMP_NUM_THREADS", "2");
  // A render gains nothing measurable from cached operations; a window must not keep many.
  limit_image_cache(std::size_t{16} << 20);
  // Internal detail that the seller's texts leave out, for whoever looks into a problem.
  setup_logger(build::LOGGER_NAME, s_->home / "logs" / "pictora.log");
  // A task left running belongs to a workbench that ended during it: the seller decides.
  s_->ledger.recover_interrupted();

  build_frame();
  // A seller finds packs among their pictures; a window on a folder of its own (the self-test,
  // tests, screenshots) keeps them inside that folder.
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  s_->generate->set_output(data_dir || pictures.isEmpty()
                               ? path_text(s_->home / "exports")
                               : path_text(ui::path_of(pictures) / "Pictora"));
  load_settings();
  refresh();
  const auto paying = [this] { s_->generate->show_paying(s_->connection->values().mode); };
  paying();
  s_->connection->on_mode_changed(paying);
  // The form is remembered a moment after it stops changing, the payment mode with it.
  s_->form_timer.setSingleShot(true);
  QObject::connect(&s_->form_timer, &QTimer::timeout, [this] { remember_form(); });
  const auto later = [this] { s_->form_timer.start(400); };
  s_->generate->on_change(later);
  s_->connection->on_mode_changed(later);

  // Tasks an earlier session left: those needing a look, and those a resume takes on (paused, or
  // of a batch it never reached).
  const auto& tasks = s_->tasks->tasks();
  const auto with = [&tasks](Status status) {
    return static_cast<std::size_t>(
        std::count_if(tasks.begin(), tasks.end(), [status](const JobListing& t) { return t.status == status; }));
  };
  if (const std::size_t attention = with(Status::Attention), ready = with(Status::Ready) + with(Status::Paused);
      attention + ready > 0)
    say(texts::tasks_waiting(attention, ready), true);

  s_->close_hook = std::make_unique<CloseHook>([this] { return may_close(); });
  root->installEventFilter(s_->close_hook.get());
  s_->pump.setSingleShot(true);
  QObject::connect(&s_->pump, &QTimer::timeout, [this] { drain(); });
  // What the window did after a batch (the task list, the pack's preview, the worker's own end)
  // frees memory after the batch handed back its own; once that has settled, it goes back too.
  s_->settle.setSingleShot(true);
  s_->settle.setInterval(2000);
  QObject::connect(&s_->settle, &QTimer::timeout, [this] {
    if (!s_->busy && !s_->pending) (void)QtConcurrent::run(hand_back_free_heap);
  });
  s_->pump.start(kPumpMs);
}

App::~App() {
  s_->pump.stop();
  s_->settle.stop();
  if (s_->form_timer.isActive()) remember_form();
  if (s_->root && s_->close_hook) s_->root->removeEventFilter(s_->close_hook.get());
}

// The window around the tabs: a heading, the tabs, the status line and the batch's progress.
void App::build_frame() {
  QMainWindow* root = s_->root;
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

  column->addWidget(heading(central));

  auto* tab_band = new QWidget(central);
  auto* tab_margins = new QVBoxLayout(tab_band);
  tab_margins->setContentsMargins(16, 0, 16, 0);
  s_->tabs = new QTabWidget(tab_band);
  s_->tabs->setObjectName("tabs");
  tab_margins->addWidget(s_->tabs);
  column->addWidget(tab_band, 1);
  build_connection();
  build_workbench();
  build_history();
  s_->tabs->setCurrentIndex(CONNECTION_TAB);

  add_status_band(central, column);
  root->setCentralWidget(central);
}

// The status line with the way to the Tasks tab beside it, and the batch's progress under it.
// The band keeps one height whatever it shows (two lines of text, the progress row's room even
// while no batch runs), so the tabs above, and the buttons at their foot, never move under a
// click.
void App::add_status_band(QWidget* central, QVBoxLayout* column) {
  auto* status_band = new QHBoxLayout();
  status_band->setContentsMargins(18, 8, 18, 4);
  QLabel* status_line = label(QString(), central, 1000, "status");
  status_line->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  status_line->setMinimumHeight(2 * ui::line_height(central));
  s_->status.set(texts::READY);
  s_->status.bind(status_line);
  status_band->addWidget(status_line, 1);
  status_band->addStretch(0);  // takes what the line cannot use beyond its wrap width
  s_->tasks_link = ui::button(q("Open Tasks / 打开任务页"), central, "tasks_link");
  s_->tasks_link->setFlat(true);
  s_->tasks_link->setCursor(Qt::PointingHandCursor);
  s_->tasks_link->setStyleSheet("QPushButton { color: palette(link); text-decoration: underline; padding: 0 4px; }");
  s_->tasks_link->hide();
  QObject::connect(s_->tasks_link, &QPushButton::clicked, [this] { s_->tabs->setCurrentIndex(TASKS_TAB); });
  // On the Tasks tab the way there is no way anywhere.
  QObject::connect(s_->tabs, &QTabWidget::currentChanged, s_->tasks_link, [this] { show_tasks_link(); });
  status_band->addWidget(s_->tasks_link, 0, Qt::AlignTop);
  column->addLayout(status_band);

  // The bar carries no text: words drawn over a bar are lost where it is filled or not, and the
  // status line above already says what the task does.
  s_->progress_band = new QWidget(central);
  s_->progress_band->setObjectName("progress_band");
  auto* progress_line = new QHBoxLayout(s_->progress_band);
  progress_line->setContentsMargins(18, 0, 18, 10);
  progress_line->setSpacing(12);
  s_->progress = new QProgressBar(s_->progress_band);
  s_->progress->setObjectName("progress");
  s_->progress->setTextVisible(false);
  s_->progress->setFixedHeight(10);
  progress_line->addWidget(s_->progress, 1);
  s_->progress_count = label(QString(), s_->progress_band, 0, "progress_count");
  progress_line->addWidget(s_->progress_count);
  QSizePolicy keep = s_->progress_band->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  s_->progress_band->setSizePolicy(keep);
  s_->progress_count->setText(q(texts::batch_count(10, 10)));  // the band's height, before it hides
  s_->progress_band->hide();
  column->addWidget(s_->progress_band);
}

void App::build_connection() {
  s_->connection = new ConnectionPage(s_->tabs, *this);
  s_->connection->setObjectName("connection_page");
  s_->tabs->addTab(s_->connection, ui::keyed(q("1  Connection / 连接与费用"), QLatin1Char('1')));
}

void App::build_workbench() {
  s_->generate = new GeneratePage(s_->tabs, *this);
  s_->generate->setObjectName("generate_page");
  s_->tabs->addTab(s_->generate, ui::keyed(q("2  Generate / 生成商品图"), QLatin1Char('2')));
  // The batch's checks and the order's credits come back here, on the window thread.
  QObject::connect(&s_->check_watcher, &QFutureWatcher<BatchVerdict>::progressValueChanged, [this](int checked) {
    if (s_->pending && s_->check_watcher.isRunning())
      say(texts::checking_photos(std::min<std::size_t>(checked + 1, s_->pending->files.size()),
                                 s_->pending->files.size()));
  });
  QObject::connect(&s_->check_watcher, &QFutureWatcher<BatchVerdict>::finished, [this] { batch_checked(); });
  QObject::connect(&s_->credit_watcher, &QFutureWatcher<std::optional<long long>>::finished, [this] {
    const std::optional<BatchPlan> plan = std::exchange(s_->pending, std::nullopt);
    say(texts::READY);
    if (plan) confirm_batch(*plan, s_->credit_watcher.result());
  });
}

void App::build_history() {
  s_->tasks = new TasksPage(s_->tabs, *this, s_->root);
  s_->tasks->setObjectName("tasks_page");
  s_->tabs->addTab(s_->tasks, ui::keyed(q("3  Tasks / 任务与下载"), QLatin1Char('3')));
}

bool App::busy() const { return s_->busy; }
std::string App::status_text() const { return s_->status.get(); }
const Ledger& App::ledger() const { return s_->ledger; }
const std::shared_ptr<EventQueue>& App::events() const { return s_->events; }
const std::shared_ptr<StopFlag>& App::stop() const { return s_->stop; }
const std::filesystem::path& App::home() const { return s_->home; }
Dialogs& App::dialogs() const { return s_->dialogs; }
QMainWindow* App::window() const { return s_->root; }

void App::refresh() { s_->tasks->refresh(); }

void App::background(std::function<void()> fn) {
  if (s_->busy) {
    s_->dialogs.info(s_->root, q(texts::BUSY_TITLE), q(texts::BUSY));
    return;
  }
  s_->busy = true;
  s_->stop->clear();
  // The worker holds the queue itself, never the window: it touches no widget.
  std::thread([fn = std::move(fn), events = s_->events] {
    try {
      fn();
    } catch (...) {
      const std::string text = public_error(std::current_exception());
      if (text == PUBLIC_ERROR_TEXT) log_failure("worker", std::current_exception());
      events->put({UiEvent::Kind::Message, text});
    }
    events->put({UiEvent::Kind::Done, ""});
  }).detach();
}

void App::pause() {
  s_->stop->set();
  s_->status.set(texts::PAUSING);
}

void App::drain() {
  while (std::optional<UiEvent> event = s_->events->take()) {
    // One event that cannot be handled (a task list that cannot be read) must not stop the
    // pump or lose the events after it; the seller sees the public text instead.
    try {
      handle(*event);
    } catch (...) {
      s_->status.set(public_error(std::current_exception()));
    }
    // A task that starts is shown before what follows it replaces it: a quick task's later
    // events would otherwise be drawn in the same pass, and its start never seen.
    if (event->kind == UiEvent::Kind::TaskStarted) {
      s_->pump.start(kShowStartMs);
      return;
    }
  }
  s_->pump.start(kPumpMs);
}

void App::handle(const UiEvent& event) {
  follow_batch(event);
  if (event.kind == UiEvent::Kind::Message) {
    say(event.text);
  } else if (event.kind == UiEvent::Kind::TaskStarted) {
    say(texts::PROCESSING + event.text);
  } else if (event.kind == UiEvent::Kind::Done) {
    s_->busy = false;
    if (std::exchange(s_->testing, false)) s_->connection->set_testing(false);
    refresh();
    // Work that has ended is told in the past: how the batch went, and where to look.
    if (!s_->batch_ids.empty()) {
      s_->settle.start();
      const auto [outcome, see_tasks] = batch_outcome();
      say(outcome, see_tasks);
      s_->batch_ids.clear();
      // A seller who went on with other work learns that the batch has ended.
      if (!s_->root->isActiveWindow() || s_->root->isMinimized())
        s_->dialogs.notify(s_->root, q("Pictora: batch ended / 批次已结束"), q(outcome));
    } else if (s_->status.get().empty()) {
      say(texts::FINISHED);
    }
  } else if (event.kind == UiEvent::Kind::Refresh || event.kind == UiEvent::Kind::TaskClaimed) {
    refresh();
  }
}

void App::say(const std::string& text, bool see_tasks) {
  s_->status.set(text);
  s_->see_tasks = see_tasks;
  show_tasks_link();
}

void App::show_tasks_link() { s_->tasks_link->setVisible(s_->see_tasks && s_->tabs->currentIndex() != TASKS_TAB); }

std::pair<std::string, bool> App::batch_outcome() const {
  std::size_t done = 0, attention = 0, polling = 0, unstarted = 0;
  const std::vector<JobListing>& tasks = s_->tasks->tasks();
  for (const std::string& id : s_->batch_ids) {
    // The list was just read; a task that fell out of it is read on its own.
    const auto listed = std::find_if(tasks.begin(), tasks.end(), [&](const JobListing& t) { return t.id == id; });
    const Status state = listed != tasks.end() ? listed->status : s_->ledger.get(id).status;
    done += state == Status::Completed;
    attention += state == Status::Attention;
    polling += state == Status::Paused;
    unstarted += state == Status::Ready;
  }
  const std::size_t left = polling + unstarted;
  if (s_->stop->is_set() && left) return {texts::paused_with(left), true};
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
  if (!s_->batch_total) return;
  switch (event.kind) {
    case UiEvent::Kind::TaskClaimed:
    case UiEvent::Kind::Message: return;
    // What the batch came to is the status line's to say; a bar left at "4 of 4" beside
    // "paused: 2 left" would say otherwise.
    case UiEvent::Kind::Done:
      s_->batch_total = 0;
      s_->progress_band->hide();
      return;
    case UiEvent::Kind::Refresh: s_->batch_finished = std::min(s_->batch_finished + 1, s_->batch_total); break;
    case UiEvent::Kind::TaskStarted: ++s_->batch_started; break;
  }
  show_batch_count();
}

void App::show_batch_count() {
  s_->progress->setRange(0, static_cast<int>(s_->batch_total));
  s_->progress->setValue(static_cast<int>(s_->batch_finished));
  s_->progress_count->setText(q(texts::batch_count(std::max<std::size_t>(s_->batch_started, 1), s_->batch_total)));
}

void App::close() {
  if (may_close()) s_->root->close();
}

bool App::may_close() {
  if (s_->closing) return true;
  if (s_->busy) {
    pause();
    s_->dialogs.info(s_->root, q("Finishing request / 等待请求结束"),
                     q("The active request may be billable. Wait until it finishes, then close / "
                       "当前请求可能已计费，请等本次请求结束后关闭。"));
    return false;
  }
  s_->closing = true;
  s_->pump.stop();
  if (s_->form_timer.isActive()) remember_form();
  return true;
}

void App::reveal(const QString& target, Target kind) {
  const bool opened = kind == Target::Folder ? s_->dialogs.open_folder(target) : s_->dialogs.open_url(target);
  if (opened) return;
  // No program here opens it (no desktop opener installed): the seller copies it instead.
  switch (kind) {
    case Target::Folder:
      return s_->dialogs.info(
          s_->root, q(texts::OUTPUT_TITLE),
          q("No program here opens folders. The folder is / 本机没有可打开文件夹的程序。目录为：\n") + target);
    case Target::Address:
      return s_->dialogs.info(s_->root, q(texts::BUY_CREDITS),
                              q("No web browser opened. Visit this address / 未能打开浏览器，请访问此地址：\n") + target);
  }
}

void App::open_credit_shop() { reveal(q(ORIGIN + "/ecommerce/images/"), Target::Address); }

Protection& App::protection() const {
  return s_->services.protection ? *s_->services.protection : platform_protection();
}

}  // namespace pictora
