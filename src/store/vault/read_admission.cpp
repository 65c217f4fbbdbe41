#include "store/vault/read_admission.hpp"

namespace quillbox::store {

ReadAdmission::Ticket& ReadAdmission::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = other.owner_;
    other.owner_ = nullptr;
  }
  return *this;
}

void ReadAdmission::Ticket::release() {
  if (owner_ == nullptr) return;
  owner_->leave();
  owner_ = nullptr;
}

Result<ReadAdmission::Ticket, StoreError> ReadAdmission::enter() {
  std::unique_lock lock(mutex_);
  if (active_ < limits_.max_active) {
    ++active_;
    return Ticket(this);
  }
  if (waiting_ >= limits_.max_waiting) return unexpected(StoreError::resources_busy());
  ++waiting_;
  const auto deadline = std::chrono::steady_clock::now() + limits_.max_wait;
  while (true) {
    if (freed_.wait_until(lock, deadline) == std::cv_status::timeout ||
        std::chrono::steady_clock::now() >= deadline) {
      --waiting_;
      return unexpected(StoreError::resources_busy());
    }
    if (active_ < limits_.max_active) {
      ++active_;
      --waiting_;
      return Ticket(this);
    }
  }
}

void ReadAdmission::leave() {
  {
    std::lock_guard lock(mutex_);
    --active_;
  }
  freed_.notify_all();
}

std::size_t ReadAdmission::active() const {
  std::lock_guard lock(mutex_);
  return active_;
}

std::size_t ReadAdmission::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

ReadAdmission& process_read_admission() {
  static ReadAdmission admission;
  return admission;
}

Result<ReadAdmission::Ticket, StoreError> enter_read_admission() {
  return process_read_admission().enter();
}

}  // namespace quillbox::store
