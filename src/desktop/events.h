// The worker's only way to the window: events on a queue that the window thread drains.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace pictora {

// One event: "message" (text for the status line), "done" (the operation ended) or
// "refresh" (the task list changed). Other kinds are taken off the queue and ignored.
struct UiEvent {
  std::string kind;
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
