// A mutex that remembers a holder that left by an exception, so that later holders can refuse
// state that a failed update may have left half-changed.
#pragma once

#include <exception>
#include <mutex>
#include <utility>

namespace quillbox::platform {

class PoisoningMutex {
 public:
  class Guard {
   public:
    explicit Guard(PoisoningMutex& mutex) : mutex_(&mutex), lock_(mutex.mutex_) {}
    Guard(Guard&&) = default;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) mutex_->poisoned_ = true;
    }

    // Whether an earlier holder left by an exception.
    bool poisoned() const { return mutex_->poisoned_; }
    // For waiting on a condition variable.
    std::unique_lock<std::mutex>& native() { return lock_; }

   private:
    PoisoningMutex* mutex_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_ = std::uncaught_exceptions();
  };

  Guard lock() { return Guard(*this); }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
};

}  // namespace quillbox::platform
