// Answers every dialog of the window without a modal loop and records what the seller saw.
#pragma once

#include <QStringList>

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/dialogs.h"

namespace pictora::test {

class FakeDialogs : public Dialogs {
 public:
  struct Shown {
    // "info", "warning", "error", "ask", "open_files", "choose_folder", "open_url", "open_folder", "notify"
    std::string kind;
    std::string title;
    std::string text;
  };

  void info(QWidget*, const QString& title, const QString& text) override { record("info", title, text); }
  void warning(QWidget*, const QString& title, const QString& text) override { record("warning", title, text); }
  void error(QWidget*, const QString& title, const QString& text) override { record("error", title, text); }
  bool ask(QWidget*, const QString& title, const QString& text) override {
    record("ask", title, text);
    if (while_asked) std::exchange(while_asked, nullptr)();
    if (answers.empty()) return false;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  QStringList open_files(QWidget*, const QString& title, const QString& start, const QString& filter) override {
    record("open_files", title, filter);
    opened_in = start;
    return files;
  }
  QString choose_folder(QWidget*, const QString& title, const QString& start) override {
    record("choose_folder", title, start);
    return folder;
  }
  bool open_url(const QString& url) override {
    record("open_url", "", url);
    return opener;
  }
  bool open_folder(const QString& path) override {
    record("open_folder", "", path);
    return opener;
  }
  void notify(QWidget*, const QString& title, const QString& text) override { record("notify", title, text); }

  std::vector<Shown> shown;
  std::deque<bool> answers;           // for ask(), in order; Cancel when none is left
  std::function<void()> while_asked;  // what happens while the next question is open, once
  QStringList files;                  // what the file dialog returns
  QString opened_in;                  // the folder the file dialog last opened in
  QString folder;                     // what the folder dialog returns
  bool opener = true;                 // whether the system has a program that opens folders and addresses

 private:
  void record(const char* kind, const QString& title, const QString& text) {
    shown.push_back({kind, title.toStdString(), text.toStdString()});
  }
};

}  // namespace pictora::test
