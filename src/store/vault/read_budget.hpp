// SharedReadBudget: what one operation may read in all, shared by its reads and its threads.
//
// Two counters: file bytes read and charge units of entry texts. A reservation that would take
// either above 256 MiB exhausts both for the rest of the operation, so a vault full of large
// files cannot make one command read without end, and a failure is never followed by success.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/result.hpp"
#include "store/store_error.hpp"

namespace quillbox::store {

inline constexpr std::uint64_t kSharedReadBudgetCap = 268435456;

class SharedReadBudget {
 public:
  SharedReadBudget() = default;
  SharedReadBudget(const SharedReadBudget&) = delete;
  SharedReadBudget& operator=(const SharedReadBudget&) = delete;

  // Reserves file bytes; ResourceLimit when the budget is or becomes exhausted.
  Result<void, StoreError> reserve_bytes(std::uint64_t count) {
    return reserve(bytes_read_, count);
  }
  // Reserves charge units of entry texts; ResourceLimit the same way.
  Result<void, StoreError> reserve_total(std::uint64_t count) { return reserve(total_, count); }
  // Makes every later reservation of either kind fail.
  void exhaust() {
    bytes_read_.store(kExhausted, std::memory_order_relaxed);
    total_.store(kExhausted, std::memory_order_relaxed);
  }

  std::uint64_t bytes_read() const { return bytes_read_.load(std::memory_order_relaxed); }
  std::uint64_t total() const { return total_.load(std::memory_order_relaxed); }

 private:
  static constexpr std::uint64_t kExhausted = ~std::uint64_t{0};

  Result<void, StoreError> reserve(std::atomic<std::uint64_t>& counter, std::uint64_t count) {
    std::uint64_t current = counter.load(std::memory_order_relaxed);
    while (true) {
      if (current == kExhausted) return unexpected(StoreError::resource_limit());
      std::uint64_t next = current + count;
      if (next < current || next > kSharedReadBudgetCap) {
        exhaust();
        return unexpected(StoreError::resource_limit());
      }
      if (counter.compare_exchange_weak(current, next, std::memory_order_relaxed)) return {};
    }
  }

  std::atomic<std::uint64_t> bytes_read_{0};
  std::atomic<std::uint64_t> total_{0};
};

}  // namespace quillbox::store
