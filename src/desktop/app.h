// The controller of the one main window: it owns the task ledger, the form state the widgets
// show and edit, and the worker's event queue, stop flag and busy flag. Everything here runs
// on the window thread; the worker reaches the window only through `events`.
#pragma once

#include <QFutureWatcher>
#include <QHash>
#include <QTimer>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/bound.h"
#include "desktop/dialogs.h"
#include "desktop/events.h"
#include "engine/cloud.h"
#include "engine/ledger.h"
#include "engine/stop_flag.h"
#include "image/gemini.h"

class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMainWindow;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QWidget;

namespace pictora {

class LiveScreen;
class PackView;
class PhotoIcons;
class PhotoStrip;
class PictureViewer;
class Protection;

// Where the window's work goes: the real services by default; tests point them at the local
// development server and protect keys with a protection of their own.
struct Services {
  CloudOptions cloud{};
  GeminiOptions gemini{};
  PollTiming poll{};
  Protection* protection = nullptr;  // null: the platform's
};

inline constexpr const char* READY_TEXT =
    "Ready / 就绪。API keys are never included in task history / 任务历史不保存密钥。";
inline constexpr const char* PAUSE_TEXT =
    "Stopping after active provider call; accepted cloud tasks continue / "
    "当前模型调用结束后停止；已接收的云端任务继续运行。";
inline constexpr const char* BUSY_TITLE = "Busy / 处理中";
inline constexpr const char* BUSY_TEXT = "Wait for the current operation / 请等待当前操作结束。";
inline constexpr const char* FINISHED_TEXT = "Operation finished. See task details / 本轮操作结束，请查看任务详情。";

// A batch checked on the window thread and waiting for the seller's cost confirmation.
struct BatchPlan {
  std::string mode;
  std::string secret;
  std::string order;
  std::string model;
  std::string output;
  Json brief;
  std::vector<std::filesystem::path> files;
  std::vector<std::string> hashes;  // of each photo's bytes as checked, once checked
};

// One photo of a batch as the checks before the cost question found it.
struct PhotoVerdict {
  std::optional<std::string> problem;
  std::string sha256;          // of the bytes checked, when there is no problem
  std::exception_ptr failure;  // the check itself failed (not the photo)
};

// Lets go of what renders keep for the next one: the inference session, the image library's
// cached operations and the heap's free pages. Any thread; a render running meanwhile only
// makes its session again.
void release_idle_memory();

// What the task list shows for a status and a mode: the stored word and its Chinese.
QString status_words(Status status);
QString mode_words(Mode mode);

// An ordered map of bound values, keyed as the brief and the image templates key them.
template <typename Bound>
using BoundMap = std::vector<std::pair<std::string, Bound>>;

class App {
 public:
  // Builds the whole window on `root`. Without `data_dir` the data folder is app_dir().
  // Failures (the data folder, the ledger, the image templates) propagate: no half-built window.
  explicit App(QMainWindow* root, std::optional<std::filesystem::path> data_dir = std::nullopt,
               Dialogs& dialogs = system_dialogs(), Services services = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Worker and event pump.
  // Runs `fn` on a worker thread of its own unless an operation is under way; its failure
  // becomes a "message" with the public text, and "done" is always its last event.
  void background(std::function<void()> fn);
  // Asks the running operation to stop after the call in flight.
  void pause();
  // Handles every queued event, then runs again 150 ms later.
  void drain();
  // The window's close request: refused while busy, so a billable request is never cut off.
  void close();

  // A labelled single-line entry in row `row` of a two-column grid page, bound to `variable`.
  QLineEdit* entry(QWidget* parent, const QString& label, BoundText& variable, int row, bool secret = false);

  // Connection tab: modes, keys, settings.
  void build_connection();
  void load_settings();
  void save_settings();
  void test_connection();
  // The key of `mode`, trimmed; UserError when it is empty.
  std::string secret_for(Mode mode) const;

  // Generate tab: one task per photo of a batch.
  void build_workbench();
  void choose_files();
  // Photos dropped on the Generate tab (folders stand for their images), added to the batch up
  // to its limit; a photo already in it is not added twice.
  void add_photos(const std::vector<std::filesystem::path>& dropped);
  void remove_photo(std::size_t index);
  // Replaces photo `index` by a reduced (or JPEG) copy made off the window thread in the data
  // folder; the original file stays as it is.
  void reduce_photo(std::size_t index);
  void choose_output();
  void start_new();
  void run_jobs(std::vector<std::string> jobs, std::string secret);
  // The same for tasks each with its own key (tasks of both modes).
  void run_batch(std::vector<std::pair<std::string, std::string>> batch);
  // The cost question of a checked batch, with the order's credits when the service told them;
  // on OK its tasks are stored and run.
  void confirm_batch(const BatchPlan& plan, std::optional<long long> credits);

  // The form kept across restarts: facts, platforms, style, mode and output folder.
  Json form_json() const;
  void restore_form(const Json& form);
  void remember_form();
  // "Use the facts of the selected task": the form filled from that task's brief.
  void use_task_facts();

  // Tasks tab.
  void build_history();
  void refresh();
  // The selected task, read afresh from the ledger; nothing when no row is selected.
  std::optional<Job> selected() const;
  void show_job();
  void open_output();
  void resume();
  // "Resume all ready": every listed task that is ready or paused, oldest first, each with
  // the key of its own mode, after one question per mode.
  void resume_all();

  // The state of the window, as the widgets show it.
  QMainWindow* root;
  std::filesystem::path home;
  Ledger ledger;
  std::shared_ptr<EventQueue> events = std::make_shared<EventQueue>();
  std::shared_ptr<StopFlag> stop = std::make_shared<StopFlag>();
  bool busy = false;
  BoundText mode{to_text(Mode::Cloud)};
  BoundText order;
  BoundText order_key;
  BoundText gemini_key;
  BoundText model{DEFAULT_IMAGE_MODEL};
  BoundBool remember;
  BoundText output;
  BoundText photo_folder;  // where the photo chooser opens: the folder photos last came from
  BoundText style{"studio"};
  BoundBool facts;
  BoundBool rights;
  BoundMap<BoundText> fields;
  BoundMap<BoundBool> platforms;
  std::vector<std::filesystem::path> files;
  QTabWidget* tabs = nullptr;
  QWidget* connection = nullptr;
  QWidget* workbench = nullptr;
  QWidget* history = nullptr;
  QLabel* file_label = nullptr;
  PhotoStrip* photo_strip = nullptr;  // the batch's photos, as thumbnails
  QLabel* paying = nullptr;           // "Paying with: ..." beside Generate
  LiveScreen* live_screen = nullptr;  // screens the facts as they are typed
  QTreeWidget* tree = nullptr;
  QComboBox* status_filter = nullptr;  // which statuses the list shows
  QPlainTextEdit* detail = nullptr;
  PackView* pack_view = nullptr;      // the selected task's pack, per platform
  PictureViewer* viewer = nullptr;    // one picture of it at full size, over the window
  QProgressBar* progress = nullptr;   // the running batch: task i of n and its phase
  QPushButton* tasks_link = nullptr;  // beside the status line when it sends the seller to Tasks
  BoundText status{READY_TEXT};
  std::vector<JobListing> tasks;  // what the task list shows, newest first

 private:
  void handle(const UiEvent& event);
  void follow_batch(const UiEvent& event);
  // How the batch that just ended went, for the status line, and whether a task of it needs
  // the seller on the Tasks tab.
  std::pair<std::string, bool> batch_outcome() const;
  // The status line, with the way to the Tasks tab beside it or not.
  void say(const std::string& text, bool see_tasks = false);
  // Opens a folder or a web address; a system without an opener shows it for copying instead.
  enum class Target { Folder, Address };
  void reveal(const QString& target, Target kind);
  // The Generate tab's checks that list every problem at once; true when all passed.
  bool form_ready(const std::string& chosen_mode, const Json& brief);
  // The batch's facts and photos are checked off the window thread, the status line counting
  // the photos; the plan goes on to the cost question when all passed.
  void check_batch(BatchPlan plan);
  void counting_photos(int checked);
  void batch_checked();
  // After the output folder's check: the order's credits (cloud), then the cost question.
  void ask_cost(BatchPlan plan);
  // The photo list changed: its summary and thumbnails follow, the folder is remembered.
  void photos_changed();
  // A task whose folder cannot be written gets another one, if the seller chooses it.
  bool writable_output(const Job& job);
  void fit_detail();
  // Refuses (with the pause and its box) while busy; otherwise the window may go.
  bool may_close();
  QWidget* page(const QString& caption, const char* name);
  // The row under a page's scrolling part, for the actions that must stay in sight.
  static QHBoxLayout* actions_of(QWidget* page);

  Protection& protection() const;
  // settings.json as the window holds it; without `with_entries` the order ID and model stay
  // as last saved (only Save writes what their entries hold).
  Json settings_json(bool with_entries) const;
  void watch_form();
  void show_paying();
  std::filesystem::path settings_path() const { return home / "settings.json"; }
  std::filesystem::path credentials_path() const { return home / "credentials.dpapi"; }

  Dialogs& dialogs_;
  Services services_;
  QTimer pump_;
  QTimer settle_;  // hands back the free heap a moment after a batch has ended
  // Batch progress, as the events tell it.
  std::size_t batch_total_ = 0;
  std::size_t batch_started_ = 0;
  std::size_t batch_finished_ = 0;
  std::vector<std::string> batch_ids_;  // the tasks of the batch that runs or ran last
  bool testing_ = false;                // the running operation is a connection test
  QPushButton* test_button_ = nullptr;
  // The order's credits are asked for off the window thread before the cost question.
  std::optional<BatchPlan> pending_;
  QFutureWatcher<std::optional<long long>> credit_watcher_;
  QFutureWatcher<PhotoVerdict> photo_watcher_;
  QFutureWatcher<std::exception_ptr> brief_watcher_;  // the failure of the brief's checks, if any
  int checks_left_ = 0;                               // of the batch's two checks, still running
  PhotoIcons* photo_icons_ = nullptr;                 // the task list's photo icons
  QTimer form_timer_;                                 // the form is remembered a moment after it stops changing
  std::unique_ptr<QObject> close_hook_;
  bool closing_ = false;
};

}  // namespace pictora
