// How the window's tests reach it: widgets by their object names, as a seller's clicks find
// them by their captions, and the pages by theirs; App itself only through its read surface.
#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTreeWidget>

#include <filesystem>
#include <string>
#include <vector>

#include "desktop/generate_page.h"
#include "desktop/tasks_page.h"

namespace pictora::test {

class Reach {
 public:
  explicit Reach(const QMainWindow& root) : root_(root) {}

  // The object named `name` that is a T (the window's own classes carry no meta-object).
  template <typename T>
  T* find(const char* name) const {
    for (QObject* object : root_.findChildren<QObject*>(name))
      if (auto* found = dynamic_cast<T*>(object)) return found;
    return nullptr;
  }
  // The text of an entry or a multi-line box, and typing into one (the whole text at once).
  std::string text(const char* field) const {
    if (auto* box = find<QPlainTextEdit>(field)) return box->toPlainText().toStdString();
    return find<QLineEdit>(field)->text().toStdString();
  }
  void type(const char* field, const QString& text) const {
    if (auto* box = find<QPlainTextEdit>(field)) return box->setPlainText(text);
    find<QLineEdit>(field)->setText(text);
  }
  QString label(const char* name) const { return find<QLabel>(name)->text(); }
  bool ticked(const char* box) const { return find<QAbstractButton>(box)->isChecked(); }
  void tick(const char* box, bool on) const { find<QAbstractButton>(box)->setChecked(on); }
  std::string mode() const { return ticked("mode_cloud") ? "cloud" : "byok"; }
  void choose_mode(const std::string& mode) const { tick(mode == "cloud" ? "mode_cloud" : "mode_byok", true); }
  std::string style() const { return find<QComboBox>("style")->currentData().toString().toStdString(); }
  QTabWidget* tabs() const { return find<QTabWidget>("tabs"); }
  QTreeWidget* tree() const { return find<QTreeWidget>("tree"); }
  GeneratePage* generate() const { return find<GeneratePage>("generate_page"); }
  TasksPage* tasks() const { return find<TasksPage>("tasks_page"); }
  const std::vector<std::filesystem::path>& photos() const { return generate()->photos(); }
  // The status line shows `text` (to see how the window lays out a line of that length).
  void show_status(const std::string& text) const { find<QLabel>("status")->setText(QString::fromStdString(text)); }

 private:
  const QMainWindow& root_;
};

}  // namespace pictora::test
