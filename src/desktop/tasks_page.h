// The Tasks tab: the newest tasks of the ledger, the details and pack of the selected one, and
// the only way to retry a task: resume, which App runs reusing what the task already paid for.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "desktop/tab_page.h"
#include "engine/ledger.h"

class QComboBox;
class QPlainTextEdit;
class QSplitter;
class QTreeWidget;

namespace pictora {

class App;
class PackView;
class PhotoIcons;
class PictureViewer;

// What the task list shows for a status and a mode: the stored word and its Chinese.
QString status_words(Status status);
QString mode_words(Mode mode);

class TasksPage : public TabPage {
 public:
  // `window` holds the picture viewer, over the whole window.
  TasksPage(QWidget* parent, App& app, QWidget* window);

  // Reads the list afresh from the ledger; the selection stays on the same task.
  void refresh();
  // What the list shows, newest first.
  const std::vector<JobListing>& tasks() const { return tasks_; }
  // The selected task, read afresh from the ledger; nothing when no row is selected.
  std::optional<Job> selected() const;
  std::optional<std::string> selected_id() const;
  // Selects the task with this ID and scrolls it into view (its details and pack follow).
  void show_task(const std::string& id);

 private:
  void add_buttons(QGridLayout* grid);
  void add_list();
  void add_detail(QWidget* window);
  void show_job();
  void fit_detail();
  void place_split();

  App& app_;
  std::vector<JobListing> tasks_;
  QSplitter* split_ = nullptr;  // the list above, the details and pack below
  int chosen_list_ = 0;         // the list's height the seller dragged it to; 0 until then
  int row_height_ = 1;
  QTreeWidget* tree_ = nullptr;
  QComboBox* status_filter_ = nullptr;
  QPlainTextEdit* detail_ = nullptr;
  PackView* pack_view_ = nullptr;
  PhotoIcons* photo_icons_ = nullptr;
};

}  // namespace pictora
