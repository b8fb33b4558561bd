// Screening as the seller types: a moment after typing stops in the title, features,
// dimensions or scene, the same compliance gate as Generate runs off the window thread; the
// blocked words are underlined in their field and the rule's reason and fix show under it.
// Never more than one screen is in flight: changes made meanwhile are screened when it ends.
#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QTimer>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/utils/json.h"
#include "engine/validation.h"

class QLabel;
class QLineEdit;

namespace pictora {

class LiveScreen : public QObject {
 public:
  // `fields`: the screened entries by brief member, each with the label under it that shows
  // what the screen found there. `delay_ms`: how long typing must rest first.
  LiveScreen(QObject* parent, std::vector<std::pair<std::string, std::pair<QLineEdit*, QLabel*>>> fields,
             int delay_ms = 300);

  // The most screens that were ever in flight at once (for tests: never more than one).
  int most_in_flight() const { return most_in_flight_; }
  // Screens finished so far.
  int finished() const { return finished_; }

 private:
  void start();
  void show(const BriefScreening& found);

  std::vector<std::pair<std::string, std::pair<QLineEdit*, QLabel*>>> fields_;
  QTimer rest_;
  QFutureWatcher<BriefScreening> watcher_;
  bool again_ = false;  // the text changed while a screen ran
  int in_flight_ = 0;
  int most_in_flight_ = 0;
  int finished_ = 0;
};

}  // namespace pictora
