#include "store/vault/read_admission.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace quillbox::store {
namespace {

using namespace std::chrono_literals;
using Ticket = ReadAdmission::Ticket;

std::vector<Ticket> fill(ReadAdmission& admission, std::size_t count) {
  std::vector<Ticket> tickets;
  for (std::size_t i = 0; i < count; ++i) {
    auto ticket = admission.enter();
    EXPECT_TRUE(ticket.has_value()) << "slot " << i;
    if (ticket) tickets.push_back(std::move(*ticket));
  }
  return tickets;
}

void wait_for_waiters(const ReadAdmission& admission, std::size_t count) {
  while (admission.waiting() < count) std::this_thread::sleep_for(1ms);
}

TEST(ReadAdmission, FifthReadWaitsForAFreeSlot) {
  ReadAdmission admission;  // the real limits: 4 active, 32 waiting, 10 s
  std::vector<Ticket> tickets = fill(admission, 4);
  EXPECT_EQ(admission.active(), 4u);

  auto fifth = std::async(std::launch::async, [&] { return admission.enter().has_value(); });
  wait_for_waiters(admission, 1);
  EXPECT_EQ(fifth.wait_for(20ms), std::future_status::timeout);
  tickets.pop_back();  // gives one slot back
  EXPECT_TRUE(fifth.get());
  EXPECT_EQ(admission.waiting(), 0u);
  EXPECT_EQ(admission.active(), 3u);  // the fifth's ticket went with its thread
}

TEST(ReadAdmission, RefusesAtOnceWhenTheWaitingRoomIsFull) {
  ReadAdmission admission({.max_active = 4, .max_waiting = 32, .max_wait = 60s});
  std::vector<Ticket> tickets = fill(admission, 4);
  std::vector<std::future<bool>> waiters;
  for (int i = 0; i < 32; ++i) {
    waiters.push_back(
        std::async(std::launch::async, [&] { return admission.enter().has_value(); }));
  }
  wait_for_waiters(admission, 32);

  // With a 60 s wait, only an immediate refusal lets this return.
  auto refused = admission.enter();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "vault resources are busy");
  EXPECT_EQ(admission.waiting(), 32u);

  tickets.clear();
  for (auto& waiter : waiters) EXPECT_TRUE(waiter.get());
  EXPECT_EQ(admission.active(), 0u);
  EXPECT_EQ(admission.waiting(), 0u);
}

TEST(ReadAdmission, WaiterGivesUpAtItsDeadline) {
  ReadAdmission admission({.max_active = 4, .max_waiting = 32, .max_wait = 30ms});
  std::vector<Ticket> tickets = fill(admission, 4);
  auto late = admission.enter();
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().kind, StoreErrorKind::kResourcesBusy);
  EXPECT_EQ(admission.waiting(), 0u);

  // Released tickets give their slots back, also when moved or released early.
  Ticket moved = std::move(tickets[0]);
  moved.release();
  moved.release();
  EXPECT_EQ(admission.active(), 3u);
  EXPECT_TRUE(admission.enter().has_value());
}

}  // namespace
}  // namespace quillbox::store
