// Screening as the seller types: a moment after typing stops in the title, features,
// dimensions or scene, the same compliance gate as Generate runs off the window thread; the
// blocked words are underlined in their field and the rule's reason and fix show under it.
// Never more than one screen is in flight: changes made meanwhile are screened when it ends.
#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/utils/json.h"
#include "engine/validation.h"

class QLabel;

namespace pictora {

class LiveScreen : public QObject {
 public:
  // A screened text: its brief member, its entry or box, the label that says what the screen
  // found there, and the field's name that label starts with.
  struct Field {
    std::string key;
    QWidget* text = nullptr;
    QLabel* note = nullptr;
    QString name;
  };
  // `delay_ms`: how long typing must rest first.
  LiveScreen(QObject* parent, std::vector<Field> fields, int delay_ms = 300);

  // Called after each screen's findings are shown.
  void on_shown(std::function<void()> shown) { shown_ = std::move(shown); }

  // The most screens that were ever in flight at once (for tests: never more than one).
  int most_in_flight() const { return most_in_flight_; }
  // Screens finished so far.
  int finished() const { return finished_; }

 private:
  void start();
  void show(const BriefScreening& found);

  std::vector<Field> fields_;
  std::function<void()> shown_;
  QTimer rest_;
  QFutureWatcher<BriefScreening> watcher_;
  bool again_ = false;  // the text changed while a screen ran
  int in_flight_ = 0;
  int most_in_flight_ = 0;
  int finished_ = 0;
};

}  // namespace pictora
