#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace pictora {

// The window's request to pause: set from any thread, read by the worker between steps, and
// waited on by the cloud poll so that a pause ends its wait at once.
class StopFlag {
 public:
  void set() {
    {
      std::lock_guard lock(mutex_);
      set_ = true;
    }
    changed_.notify_all();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    set_ = false;
  }
  bool is_set() const {
    std::lock_guard lock(mutex_);
    return set_;
  }
  // Waits up to `seconds` for the flag; returns whether it is set.
  bool wait_for(double seconds) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return set_; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

}  // namespace pictora
