#include "platform/signals.hpp"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

#include "base/files.hpp"
#include "platform/tui/session.hpp"

namespace quillbox::platform {
namespace {

// What the handler reads. Atomics only: the handler may run on any thread at any moment.
struct Slot {
  std::atomic<std::uint64_t> signals{0};  // bit s-1 for signal s
  std::atomic<std::uint64_t> pending{0};
  std::atomic<int> write_fd{-1};
  bool in_use = false;  // under registry_mutex
};

// Per signal, under registry_mutex.
struct Disposition {
  bool installed = false;
  struct sigaction previous {};
};

// Constant-initialised: nothing runs before the first channel opens.
std::array<Slot, kMaxSignalChannels> slots;
std::atomic<int> handlers_running{0};
std::mutex registry_mutex;
std::array<Disposition, kMaxRegistrableSignal + 1> dispositions;

std::uint64_t bit(int signal) { return std::uint64_t{1} << (signal - 1); }

void notify(int signal) {
  int saved_errno = errno;
  handlers_running.fetch_add(1);
  for (Slot& slot : slots) {
    if ((slot.signals.load() & bit(signal)) == 0) continue;
    slot.pending.fetch_or(bit(signal));
    int fd = slot.write_fd.load();
    char byte = 0;
    // A full socket drops the byte; the pending flag still tells.
    if (fd >= 0) (void)::send(fd, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  handlers_running.fetch_sub(1);
  errno = saved_errno;
}

std::string os_error_text(int code) { return IoError::from_errno(code).text(); }

// Under registry_mutex.
int install_handler(int signal) {
  Disposition& d = dispositions[static_cast<std::size_t>(signal)];
  if (d.installed) return 0;
  struct sigaction action {};
  action.sa_handler = notify;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (::sigaction(signal, &action, &d.previous) != 0) return errno;
  d.installed = true;
  return 0;
}

// Under registry_mutex: empties the slot, waits out handlers that may still use its socket,
// then restores the signals no other slot holds.
void release_slot(int index) {
  Slot& slot = slots[static_cast<std::size_t>(index)];
  std::uint64_t held = slot.signals.exchange(0);
  int fd = slot.write_fd.exchange(-1);
  while (handlers_running.load() != 0) sched_yield();
  if (fd >= 0) ::close(fd);
  slot.pending.store(0);
  slot.in_use = false;
  std::uint64_t still_held = 0;
  for (const Slot& other : slots) still_held |= other.signals.load();
  for (int signal = 1; signal <= kMaxRegistrableSignal; ++signal) {
    Disposition& d = dispositions[static_cast<std::size_t>(signal)];
    if ((held & bit(signal)) == 0 || (still_held & bit(signal)) != 0 || !d.installed) continue;
    ::sigaction(signal, &d.previous, nullptr);
    d.installed = false;
  }
}

}  // namespace

Result<std::shared_ptr<SignalChannel>, std::string> SignalChannel::open(
    std::span<const int> signals) {
  std::lock_guard lock(registry_mutex);
  int index = -1;
  for (int i = 0; i < kMaxSignalChannels; ++i) {
    if (!slots[static_cast<std::size_t>(i)].in_use) {
      index = i;
      break;
    }
  }
  if (index < 0) return unexpected(std::string("too many signal listeners"));
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
    return unexpected(os_error_text(errno));
  }
  Slot& slot = slots[static_cast<std::size_t>(index)];
  slot.in_use = true;
  slot.pending.store(0);
  slot.write_fd.store(fds[1]);
  for (int signal : signals) {
    int code = signal >= 1 && signal <= kMaxRegistrableSignal ? 0 : EINVAL;
    if (code == 0) {
      slot.signals.fetch_or(bit(signal));
      code = install_handler(signal);
    }
    if (code != 0) {
      release_slot(index);
      ::close(fds[0]);
      return unexpected(os_error_text(code));
    }
  }
  return std::shared_ptr<SignalChannel>(new SignalChannel(index, fds[0]));
}

SignalChannel::~SignalChannel() {
  close();
  ::close(read_fd_);
}

std::optional<int> SignalChannel::take_pending() {
  std::atomic<std::uint64_t>& pending = slots[static_cast<std::size_t>(slot_)].pending;
  while (true) {
    std::uint64_t set = pending.load();
    if (set == 0) return std::nullopt;
    int signal = __builtin_ctzll(set) + 1;
    if ((pending.fetch_and(~bit(signal)) & bit(signal)) != 0) return signal;
  }
}

bool SignalChannel::any_pending() const {
  return slots[static_cast<std::size_t>(slot_)].pending.load() != 0;
}

void SignalChannel::drain() {
  char buffer[1024];
  while (true) {
    ssize_t n = ::read(read_fd_, buffer, sizeof buffer);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

SignalChannel::Wake SignalChannel::wait(std::optional<std::chrono::milliseconds> timeout) {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> deadline;
  if (timeout) deadline = Clock::now() + *timeout;
  while (true) {
    int wait_ms = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      wait_ms =
          static_cast<int>(std::max<long long>(0, std::min<long long>(left.count(), 1 << 30)));
    }
    pollfd fd{read_fd_, POLLIN, 0};
    int ready = ::poll(&fd, 1, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return Wake::kTimedOut;
    if (ready < 0) return Wake::kClosed;
    char buffer[1024];
    ssize_t n = ::read(read_fd_, buffer, sizeof buffer);
    if (n == 0) return Wake::kClosed;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Wake::kClosed;
    }
    drain();
    return Wake::kWoken;
  }
}

void SignalChannel::close() {
  std::lock_guard lock(registry_mutex);
  if (closed_) return;
  closed_ = true;
  release_slot(slot_);
}

bool signal_ignored_at_start(int signal) {
  if (signal < 1 || signal > kMaxRegistrableSignal) return false;
  std::lock_guard lock(registry_mutex);
  const Disposition& d = dispositions[static_cast<std::size_t>(signal)];
  if (d.installed) return d.previous.sa_handler == SIG_IGN;
  struct sigaction current {};
  return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

void raise_default_action(int signal) {
  tui::restore_terminal_for_exit();
  {
    std::lock_guard lock(registry_mutex);
    if (signal >= 1 && signal <= kMaxRegistrableSignal) {
      dispositions[static_cast<std::size_t>(signal)].installed = false;
    }
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
}

}  // namespace quillbox::platform
