// The worker's only way to the window: events on a queue that the window thread drains.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace pictora {

// One event of the worker: a kind and its text.
struct UiEvent {
  enum class Kind {
    Message,      // text for the status line
    Done,         // the operation ended: always its last event
    Refresh,      // a task of the batch ended: the task list changed
    TaskStarted,  // the batch goes on with the task whose ID is the text
    TaskClaimed,  // the runner holds that task now: its row turns "running"
  };
  Kind kind;
  std::string text;
  friend bool operator==(const UiEvent&, const UiEvent&) = default;
};

// First in, first out, without a size limit; safe from any thread.
class EventQueue {
 public:
  void put(UiEvent event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::optional<UiEvent> take() {
    std::lock_guard lock(mutex_);
    if (events_.empty()) return std::nullopt;
    UiEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
  }

 private:
  std::mutex mutex_;
  std::deque<UiEvent> events_;
};

}  // namespace pictora
