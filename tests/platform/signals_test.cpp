#include "platform/signals.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "testing/testing.hpp"

namespace quillbox::platform {
namespace {

void (*handler_of(int signal))(int) {
  struct sigaction current {};
  ::sigaction(signal, nullptr, &current);
  return current.sa_handler;
}

void test_handler(int) {}

std::shared_ptr<SignalChannel> open_channel(std::initializer_list<int> signals) {
  auto channel = SignalChannel::open(signals);
  EXPECT_TRUE(channel.has_value()) << channel.error();
  return channel ? *channel : nullptr;
}

TEST(SignalChannel, EveryListenerOfASignalIsNotified) {
  auto first = open_channel({SIGUSR1});
  auto second = open_channel({SIGUSR1, SIGUSR2});
  auto other = open_channel({SIGUSR2});
  ASSERT_TRUE(first && second && other);
  ASSERT_EQ(::kill(::getpid(), SIGUSR1), 0);
  EXPECT_EQ(first->wait(std::chrono::seconds(5)), SignalChannel::Wake::kWoken);
  EXPECT_EQ(second->wait(std::chrono::seconds(5)), SignalChannel::Wake::kWoken);
  EXPECT_EQ(first->take_pending(), SIGUSR1);
  EXPECT_EQ(first->take_pending(), std::nullopt);
  EXPECT_EQ(second->take_pending(), SIGUSR1);
  EXPECT_FALSE(other->any_pending());
  EXPECT_EQ(other->wait(std::chrono::milliseconds(1)), SignalChannel::Wake::kTimedOut);
}

TEST(SignalChannel, PendingSignalsComeInAscendingOrder) {
  auto channel = open_channel({SIGTERM, SIGUSR2, SIGHUP, SIGINT});
  ASSERT_TRUE(channel);
  for (int signal : {SIGTERM, SIGINT, SIGUSR2, SIGHUP}) ASSERT_EQ(::raise(signal), 0);
  std::vector<int> taken;
  while (auto signal = channel->take_pending()) taken.push_back(*signal);
  EXPECT_EQ(taken, (std::vector<int>{SIGHUP, SIGINT, SIGUSR2, SIGTERM}));
}

TEST(SignalChannel, LastListenerRestoresTheEarlierDisposition) {
  struct sigaction custom {};
  struct sigaction saved_usr1 {};
  struct sigaction saved_usr2 {};
  custom.sa_handler = test_handler;
  ::sigaction(SIGUSR1, &custom, &saved_usr1);
  custom.sa_handler = SIG_IGN;
  ::sigaction(SIGUSR2, &custom, &saved_usr2);

  auto first = open_channel({SIGUSR1, SIGUSR2});
  auto second = open_channel({SIGUSR1});
  ASSERT_TRUE(first && second);
  EXPECT_NE(handler_of(SIGUSR1), test_handler);
  EXPECT_TRUE(signal_ignored_at_start(SIGUSR2)) << "what it was before the registry";
  EXPECT_FALSE(signal_ignored_at_start(SIGUSR1));
  first->close();
  EXPECT_EQ(handler_of(SIGUSR2), SIG_IGN) << "no listener left for SIGUSR2";
  EXPECT_NE(handler_of(SIGUSR1), test_handler) << "the second channel still listens";
  second.reset();
  EXPECT_EQ(handler_of(SIGUSR1), test_handler);

  ::sigaction(SIGUSR1, &saved_usr1, nullptr);
  ::sigaction(SIGUSR2, &saved_usr2, nullptr);
}

TEST(SignalChannel, RefusedRegistrationLeavesNothingBehind) {
  void (*before)(int) = handler_of(SIGUSR1);
  auto channel = SignalChannel::open({SIGUSR1, SIGKILL});
  ASSERT_FALSE(channel.has_value());
  EXPECT_EQ(channel.error(), "Invalid argument (os error 22)");
  EXPECT_EQ(handler_of(SIGUSR1), before);
  EXPECT_FALSE(SignalChannel::open({0}).has_value());
  EXPECT_FALSE(SignalChannel::open({kMaxRegistrableSignal + 1}).has_value());
}

TEST(SignalChannel, CloseEndsAWait) {
  auto channel = open_channel({SIGUSR1});
  ASSERT_TRUE(channel);
  SignalChannel::Wake seen = SignalChannel::Wake::kTimedOut;
  std::thread waiter([&] { seen = channel->wait(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  channel->close();
  waiter.join();
  EXPECT_EQ(seen, SignalChannel::Wake::kClosed);
}

TEST(SignalChannel, ListenerCountIsBounded) {
  std::vector<std::shared_ptr<SignalChannel>> open;
  for (int i = 0; i < kMaxSignalChannels; ++i) {
    auto channel = SignalChannel::open({SIGUSR1});
    ASSERT_TRUE(channel.has_value()) << i;
    open.push_back(*channel);
  }
  auto refused = SignalChannel::open({SIGUSR1});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "too many signal listeners");
  open.pop_back();
  EXPECT_TRUE(SignalChannel::open({SIGUSR1}).has_value()) << "a freed slot is used again";
}

TEST(RaiseDefaultAction, EndsTheProcessDespiteAListener) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto channel = SignalChannel::open({SIGTERM});
    if (!channel) ::_exit(2);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &block, nullptr);
    raise_default_action(SIGTERM);
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
}

}  // namespace
}  // namespace quillbox::platform
