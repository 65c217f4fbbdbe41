// The threads of one server run, one per connection: joined when the scope ends, and those that
// have ended joined on the way so that a long run keeps no list of dead ones.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <system_error>
#include <thread>

#include "base/thread_name.hpp"

namespace quillbox::mcp {

class ThreadScope {
 public:
  ThreadScope() = default;
  ThreadScope(const ThreadScope&) = delete;
  ThreadScope& operator=(const ThreadScope&) = delete;
  ~ThreadScope() { join_all(); }

  // Runs body on a new thread; false when the thread could not be started.
  template <class Body>
  bool spawn(const char* name, Body body) {
    auto worker = std::make_shared<Worker>();
    try {
      worker->thread = std::thread([worker, name, body = std::move(body)]() mutable {
        name_current_thread(name);
        try {
          body();
        } catch (...) {
          worker->failed.store(true, std::memory_order_release);
        }
        worker->done.store(true, std::memory_order_release);
      });
    } catch (const std::system_error&) {
      return false;
    }
    workers_.push_back(std::move(worker));
    return true;
  }

  // Joins the threads that have ended.
  void reap() {
    for (auto it = workers_.begin(); it != workers_.end();) {
      if ((*it)->done.load(std::memory_order_acquire)) {
        (*it)->thread.join();
        failed_ = failed_ || (*it)->failed.load(std::memory_order_acquire);
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Joins every thread; whether any ended abnormally.
  bool join_all() {
    for (auto& worker : workers_) {
      if (worker->thread.joinable()) worker->thread.join();
      failed_ = failed_ || worker->failed.load(std::memory_order_acquire);
    }
    workers_.clear();
    return failed_;
  }

 private:
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
    std::atomic<bool> failed{false};
  };
  std::list<std::shared_ptr<Worker>> workers_;
  bool failed_ = false;
};

}  // namespace quillbox::mcp
