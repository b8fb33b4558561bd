// The controller of the one main window. It owns the task ledger, the worker's event queue,
// stop flag and busy flag, the dialogs, the settings and the status line; the three pages own
// their widgets and call it through the entries below. Everything here runs on the window
// thread; the worker reaches the window only through `events`.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QString>

#include "desktop/dialogs.h"
#include "desktop/events.h"
#include "engine/cloud.h"
#include "engine/ledger.h"
#include "engine/stop_flag.h"
#include "image/gemini.h"

class QMainWindow;
class QVBoxLayout;
class QWidget;

namespace pictora {

struct BatchPlan;  // a batch being checked, or waiting for its cost question
struct BatchRequest;
class Protection;

// Where the window's work goes: the real services by default; tests point them at the local
// development server and protect keys with a protection of their own.
struct Services {
  CloudOptions cloud{};
  GeminiOptions gemini{};
  PollTiming poll{};
  Protection* protection = nullptr;  // null: the platform's
};

// Lets go of what renders keep for the next one: the inference session, the image library's
// cached operations and the heap's free pages. Any thread; a render running meanwhile only
// makes its session again.
void release_idle_memory();

class App {
 public:
  // Builds the whole window on `root`. Without `data_dir` the data folder is app_dir().
  // Failures (the data folder, the ledger, the image templates) propagate: no half-built window.
  explicit App(QMainWindow* root, std::optional<std::filesystem::path> data_dir = std::nullopt,
               Dialogs& dialogs = system_dialogs(), Services services = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Worker and event pump. `background` runs `fn` on a worker thread of its own unless an
  // operation is under way; its failure becomes a message with the public text, and "done" is
  // always its last event. `pause` asks it to stop after the call in flight; `drain` handles
  // every queued event; `close` is the window's close request, refused while busy.
  void background(std::function<void()> fn);
  void pause();
  void drain();
  void close();

  // What the pages ask for.
  void start_batch(BatchRequest request);
  void test_connection();
  void save_settings();
  // The actions on the task the seller selected (none: nothing selected).
  void resume(const std::optional<std::string>& task);
  void use_task_facts(const std::optional<std::string>& task);
  void open_output(const std::optional<std::string>& task);
  // Every listed task that is ready or paused, oldest first, each with the key of its own mode.
  void resume_all(const std::vector<JobListing>& listed);
  void open_credit_shop();
  // The task list afresh.
  void refresh();

  // What the pages, tests and tools read.
  bool busy() const;
  std::string status_text() const;
  const Ledger& ledger() const;
  const std::shared_ptr<EventQueue>& events() const;
  const std::shared_ptr<StopFlag>& stop() const;
  const std::filesystem::path& home() const;
  Dialogs& dialogs() const;
  QMainWindow* window() const;

 private:
  struct State;   // the window's widgets, timers and the batch in progress

  // The pages, built once.
  void build_connection();
  void build_workbench();
  void build_history();
  void build_frame();
  void add_status_band(QWidget* central, QVBoxLayout* column);

  // Events of the worker.
  void handle(const UiEvent& event);
  void follow_batch(const UiEvent& event);
  void show_batch_count();
  void show_tasks_link();
  std::pair<std::string, bool> batch_outcome() const;
  // The status line, with the way to the Tasks tab beside it or not.
  void say(const std::string& text, bool see_tasks = false);

  // A batch from the Generate tab to the worker: every form problem at once, then the brief and
  // photos off the window thread, the output folder, the order's credits, the cost question.
  void form_problems(BatchPlan& plan) const;
  void focus_field(std::string field);
  void check_batch(BatchPlan plan);
  void batch_checked();
  void ask_cost(BatchPlan plan);
  void confirm_batch(const BatchPlan& plan, std::optional<long long> credits);
  void run_batch(std::vector<std::pair<std::string, Secret>> batch);
  std::optional<Job> read_task(const std::string& id, const char* title) const;
  // A task whose folder cannot be written gets another one, if the seller chooses it.
  bool writable_output(const Job& job);

  void load_settings();
  void restore_settings();
  void restore_keys();
  void remember_form();
  // settings.json as the window holds it; without `with_entries` the order ID and model stay
  // as last saved (only Save writes what their entries hold).
  Json settings_json(bool with_entries) const;
  Secret secret_for(Mode mode) const;
  Protection& protection() const;
  // Opens a folder or a web address; a system without an opener shows it for copying instead.
  enum class Target { Folder, Address };
  void reveal(const QString& target, Target kind);
  // Refuses (with the pause and its box) while busy; otherwise the window may go.
  bool may_close();

  std::unique_ptr<State> s_;
};

}  // namespace pictora
