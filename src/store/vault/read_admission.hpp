// ReadAdmission: how many entry decryptions may run at once in this process.
//
// Every read that decrypts an entry or the manifest holds an admission from opening the file
// until its text is parsed. At most four run at once; up to 32 callers wait for a slot, each at
// most ten seconds, and any further caller is refused at once, so a flood of requests (the agent
// server serves each connection on its own thread) cannot pile up unbounded memory or wait
// without end. Raw reads of entry files for their bytes alone take no admission.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "base/result.hpp"
#include "store/store_error.hpp"

namespace quillbox::store {

class ReadAdmission {
 public:
  struct Limits {
    std::size_t max_active = 4;
    std::size_t max_waiting = 32;
    std::chrono::milliseconds max_wait{10000};
  };

  // One admitted read; its slot is given back when the ticket is released or destroyed.
  class Ticket {
   public:
    Ticket(Ticket&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
    Ticket& operator=(Ticket&& other) noexcept;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() { release(); }
    void release();

   private:
    friend class ReadAdmission;
    explicit Ticket(ReadAdmission* owner) : owner_(owner) {}
    ReadAdmission* owner_;
  };

  ReadAdmission() = default;
  explicit ReadAdmission(Limits limits) : limits_(limits) {}
  ReadAdmission(const ReadAdmission&) = delete;
  ReadAdmission& operator=(const ReadAdmission&) = delete;

  // A slot at once, after waiting for one, or ResourcesBusy ("vault resources are busy") when
  // max_waiting callers already wait or no slot frees up within max_wait. A waiter whose
  // deadline has passed is refused even when a slot has just become free.
  Result<Ticket, StoreError> enter();

  std::size_t active() const;
  std::size_t waiting() const;

 private:
  void leave();

  Limits limits_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t active_ = 0;
  std::size_t waiting_ = 0;
};

// The one admission of the process, made on first use.
ReadAdmission& process_read_admission();

// process_read_admission().enter().
Result<ReadAdmission::Ticket, StoreError> enter_read_admission();

}  // namespace quillbox::store
