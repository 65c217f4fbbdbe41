#include "mcp/http/shutdown_state.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <limits>
#include <thread>

#include "base/file_ops.hpp"

namespace quillbox::mcp {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

struct SocketPair {
  SocketPair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    ours = UniqueFd(fds[0], real_file_ops());
    theirs = UniqueFd(fds[1], real_file_ops());
  }
  // Whether our side was shut down: the peer reads the end at once.
  bool shut_down() const {
    char c;
    return ::recv(theirs.get(), &c, 1, MSG_DONTWAIT) == 0;
  }
  UniqueFd ours;
  UniqueFd theirs;
};

HttpConnectionRegistration registered(const HttpShutdownHandle& state, int fd) {
  auto r = register_http_connection(state, fd);
  EXPECT_TRUE(r && *r);
  return std::move(**r);
}

TEST(HttpShutdownState, RegistrationAfterADrainIsRefusedAndShutDown) {
  HttpShutdownHandle state = new_http_shutdown_state();
  ASSERT_TRUE(close_http_connections(*state));
  EXPECT_TRUE(state->cancel_flag()->load());
  SocketPair pair;
  auto r = register_http_connection(state, pair.ours.get());
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_TRUE(pair.shut_down());
  EXPECT_TRUE(*connection_should_close(*state));
  EXPECT_FALSE(*http_shutdown_started(*state));
}

TEST(HttpShutdownState, DrainClosesIdleConnectionsAndWaitsForBusyOnes) {
  HttpShutdownHandle state = new_http_shutdown_state();
  SocketPair idle_pair, busy_pair;
  auto idle = registered(state, idle_pair.ours.get());
  auto busy = std::make_unique<HttpConnectionRegistration>(registered(state, busy_pair.ours.get()));
  idle.set_idle(true);

  std::thread finisher([&] {
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_TRUE(idle_pair.shut_down());
    EXPECT_FALSE(busy_pair.shut_down());
    busy.reset();
    HttpConnectionRegistration gone = std::move(idle);
  });
  auto drained = drain_http_connections(*state, std::chrono::seconds(10));
  finisher.join();
  ASSERT_TRUE(drained);
  EXPECT_TRUE(*drained);
  EXPECT_FALSE(*http_shutdown_started(*state));
}

TEST(HttpShutdownState, DrainOfAnEmptyTableReturnsAtOnce) {
  HttpShutdownHandle state = new_http_shutdown_state();
  auto drained = drain_http_connections(*state, std::chrono::nanoseconds::max());
  ASSERT_TRUE(drained);
  EXPECT_TRUE(*drained);
  EXPECT_FALSE(*http_shutdown_started(*state));
}

TEST(HttpShutdownState, DrainThatRunsOutOfTimeStopsEverything) {
  HttpShutdownHandle state = new_http_shutdown_state();
  SocketPair pair;
  auto busy = registered(state, pair.ours.get());
  auto start = Clock::now();
  auto drained = drain_http_connections(*state, milliseconds(100));
  ASSERT_TRUE(drained);
  EXPECT_FALSE(*drained);
  EXPECT_GE(Clock::now() - start, milliseconds(100));
  EXPECT_TRUE(*http_shutdown_started(*state));
  EXPECT_TRUE(pair.shut_down());
}

TEST(HttpShutdownState, WaitIsBoundedAndEndsAtAStop) {
  HttpShutdownHandle state = new_http_shutdown_state();
  auto start = Clock::now();
  ASSERT_TRUE(wait_http_shutdown(*state));
  EXPECT_LT(Clock::now() - start, milliseconds(500));

  std::thread stopper([&] {
    std::this_thread::sleep_for(milliseconds(2));
    trigger_http_shutdown(*state);
  });
  ASSERT_TRUE(wait_http_shutdown(*state));
  stopper.join();
  EXPECT_TRUE(*http_shutdown_started(*state));
}

TEST(HttpShutdownState, IdsRunOutBeforeTheLastValue) {
  HttpShutdownHandle state = new_http_shutdown_state(std::numeric_limits<std::uint64_t>::max() - 1);
  SocketPair pair;
  auto last = registered(state, pair.ours.get());
  EXPECT_EQ(last.id(), std::numeric_limits<std::uint64_t>::max() - 1);
  auto refused = register_http_connection(state, pair.ours.get());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "HTTP connection identity exhausted");
}

TEST(HttpShutdownState, StopUnlessDrainingLeavesADrainAlone) {
  HttpShutdownHandle draining = new_http_shutdown_state();
  ASSERT_TRUE(close_http_connections(*draining));
  stop_http_server_unless_draining(*draining);
  EXPECT_FALSE(*http_shutdown_started(*draining));

  HttpShutdownHandle serving = new_http_shutdown_state();
  stop_http_server_unless_draining(*serving);
  EXPECT_TRUE(*http_shutdown_started(*serving));
}

}  // namespace
}  // namespace quillbox::mcp
