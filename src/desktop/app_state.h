// What App holds beside its entries: shared by the files that implement App, never by a page.
#pragma once

#include <QFutureWatcher>
#include <QTimer>

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/app.h"
#include "desktop/bound.h"
#include "engine/validation.h"

class QLabel;
class QMainWindow;
class QProgressBar;
class QPushButton;
class QTabWidget;

namespace pictora {

class ConnectionPage;
class GeneratePage;
class TasksPage;

// The tabs in their order.
enum Tab { CONNECTION_TAB = 0, GENERATE_TAB = 1, TASKS_TAB = 2 };

struct BatchPlan {
  Mode mode = Mode::Cloud;
  Secret secret;
  std::string order;
  std::string model;
  std::string output;
  Brief brief;
  std::vector<std::filesystem::path> files;
  std::vector<std::string> hashes;  // of each photo's bytes as checked, once checked
  std::string form_refusal;         // every problem of the form, as the box lists them
  std::string first_fault;          // the field the seller is taken to
  std::vector<FieldFinding> word_warnings;  // words the screen asks the seller to confirm
};

// One photo of a batch as the checks before the cost question found it.
struct PhotoVerdict {
  std::optional<std::string> problem;
  std::string sha256;          // of the bytes checked, when there is no problem
  std::exception_ptr failure;  // the check itself failed (not the photo)
};

// Both checks of a batch: the brief's (screening, captions) and every photo's.
struct BatchVerdict {
  std::exception_ptr refused;  // the brief's refusal, which the seller sees first
  std::vector<FieldFinding> warnings;  // of a brief that passed: words to confirm before paying
  std::vector<PhotoVerdict> photos;
};

struct App::State {
  State(QMainWindow* root_window, std::filesystem::path data_folder, Dialogs& dialog_seam, Services work)
      : root(root_window), home(std::move(data_folder)), ledger(home), dialogs(dialog_seam), services(std::move(work)) {}

  QMainWindow* root;
  std::filesystem::path home;
  Ledger ledger;  // creates the data folder, for the seller alone
  Dialogs& dialogs;
  Services services;
  std::shared_ptr<EventQueue> events = std::make_shared<EventQueue>();
  std::shared_ptr<StopFlag> stop = std::make_shared<StopFlag>();
  bool busy = false;

  QTabWidget* tabs = nullptr;
  ConnectionPage* connection = nullptr;
  GeneratePage* generate = nullptr;
  TasksPage* tasks = nullptr;
  BoundText status;
  QWidget* progress_band = nullptr;   // shown while a batch runs: its bar and count
  QProgressBar* progress = nullptr;   // the batch's tasks that have ended, of all
  QLabel* progress_count = nullptr;   // the task that runs: i of n
  QPushButton* tasks_link = nullptr;  // beside the status line when it sends the seller to Tasks
  bool see_tasks = false;             // the status line sends the seller to Tasks

  QTimer pump;
  QTimer settle;       // hands back the free heap a moment after a batch has ended
  QTimer form_timer;   // the form is remembered a moment after it stops changing
  std::unique_ptr<QObject> close_hook;
  bool closing = false;
  bool testing = false;  // the running operation is a connection test

  // Batch progress, as the events tell it.
  std::size_t batch_total = 0;
  std::size_t batch_started = 0;
  std::size_t batch_finished = 0;
  std::vector<std::string> batch_ids;  // the tasks of the batch that runs or ran last

  // A batch being checked, or waiting for the order's credits before its cost question.
  std::optional<BatchPlan> pending;
  QFutureWatcher<BatchVerdict> check_watcher;
  QFutureWatcher<std::optional<long long>> credit_watcher;
};

}  // namespace pictora
