#include "mcp/http/shutdown_state.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace quillbox::mcp {
namespace {

NetError poisoned() {
  return NetError::with_message(NetErrorKind::kOther, std::string(kShutdownPoisoned));
}

// A socket that is already disconnected counts as shut down.
Result<void, NetError> shut_down_both(int fd) {
  if (::shutdown(fd, SHUT_RDWR) == 0 || errno == ENOTCONN) return {};
  return unexpected(NetError::from_errno(errno));
}

}  // namespace

HttpShutdownState::~HttpShutdownState() {
  for (auto& [id, entry] : connections_) ::close(entry.fd);
}

HttpShutdownHandle new_http_shutdown_state(std::uint64_t first_id) {
  return std::make_shared<HttpShutdownState>(first_id);
}

HttpConnectionRegistration::~HttpConnectionRegistration() {
  if (state_) unregister_http_connection(*state_, id_);
}

Result<std::optional<HttpConnectionRegistration>, NetError> register_http_connection(
    const HttpShutdownHandle& state, int fd) {
  HttpShutdownState& s = *state;
  auto guard = s.mutex_.lock();
  if (guard.poisoned()) return unexpected(poisoned());
  if (s.stopped_ || s.draining_) {
    TRY(shut_down_both(fd));
    return std::optional<HttpConnectionRegistration>();
  }
  if (s.next_id_ == std::numeric_limits<std::uint64_t>::max()) {
    return unexpected(
        NetError::with_message(NetErrorKind::kOther, std::string(kConnectionIdsExhausted)));
  }
  std::uint64_t id = s.next_id_++;
  auto idle = std::make_shared<std::atomic<bool>>(false);
  int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (dup < 0) return unexpected(NetError::from_errno(errno));
  auto [it, inserted] = s.connections_.try_emplace(id, HttpShutdownState::Entry{idle, dup});
  if (!inserted) {
    ::close(it->second.fd);
    it->second = HttpShutdownState::Entry{idle, dup};
  }
  return std::optional<HttpConnectionRegistration>(
      std::in_place, HttpConnectionRegistration(state, id, std::move(idle)));
}

void unregister_http_connection(HttpShutdownState& state, std::uint64_t id) {
  {
    auto guard = state.mutex_.lock();
    auto it = state.connections_.find(id);
    if (it != state.connections_.end()) {
      ::close(it->second.fd);
      state.connections_.erase(it);
    }
  }
  state.changed_.notify_all();
}

Result<bool, NetError> connection_should_close(const HttpShutdownState& state) {
  auto guard = state.mutex_.lock();
  if (guard.poisoned()) return unexpected(poisoned());
  return state.stopped_ || state.draining_;
}

Result<bool, NetError> http_shutdown_started(const HttpShutdownState& state) {
  auto guard = state.mutex_.lock();
  if (guard.poisoned()) return unexpected(poisoned());
  return state.stopped_;
}

Result<void, NetError> wait_http_shutdown(HttpShutdownState& state) {
  auto until = std::chrono::steady_clock::now() + kShutdownPollInterval;
  auto guard = state.mutex_.lock();
  if (guard.poisoned()) return unexpected(poisoned());
  state.changed_.wait_until(guard.native(), until, [&] { return state.stopped_; });
  if (guard.poisoned()) return unexpected(poisoned());
  return {};
}

Result<void, NetError> HttpShutdownState::shut_down_entries(bool idle_only) {
  std::optional<NetError> first;
  for (auto& [id, entry] : connections_) {
    if (idle_only && !entry.idle->load(std::memory_order_acquire)) continue;
    auto done = shut_down_both(entry.fd);
    if (!done && !first) first = std::move(done).error();
  }
  if (first) return unexpected(std::move(*first));
  return {};
}

Result<void, NetError> close_http_connections(HttpShutdownState& state) {
  state.cancel_->store(true, std::memory_order_release);
  Result<void, NetError> result;
  {
    auto guard = state.mutex_.lock();
    if (guard.poisoned()) return unexpected(poisoned());
    state.draining_ = true;
    state.changed_.notify_all();
    result = state.shut_down_entries(/*idle_only=*/true);
  }
  return result;
}

Result<void, NetError> begin_http_shutdown(HttpShutdownState& state) {
  state.cancel_->store(true, std::memory_order_release);
  Result<void, NetError> result;
  {
    auto guard = state.mutex_.lock();
    if (guard.poisoned()) return unexpected(poisoned());
    state.stopped_ = true;
    state.changed_.notify_all();
    result = state.shut_down_entries(/*idle_only=*/false);
  }
  return result;
}

Result<bool, NetError> drain_http_connections(HttpShutdownState& state,
                                              std::chrono::nanoseconds grace) {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> deadline;
  auto now = Clock::now().time_since_epoch();
  if (grace.count() >= 0 && now.count() <= std::numeric_limits<Clock::rep>::max() - grace.count()) {
    deadline = Clock::time_point(now + grace);
  }
  auto closed = close_http_connections(state);

  bool emptied = false;
  {
    auto guard = state.mutex_.lock();
    if (guard.poisoned()) return unexpected(poisoned());
    auto empty = [&] { return state.connections_.empty(); };
    if (deadline) {
      emptied = state.changed_.wait_until(guard.native(), *deadline, empty);
    } else {
      while (!empty()) state.changed_.wait_for(guard.native(), std::chrono::hours(1));
      emptied = true;
    }
    if (guard.poisoned()) return unexpected(poisoned());
  }
  if (!emptied) TRY(begin_http_shutdown(state));
  if (!closed) return unexpected(std::move(closed).error());
  return emptied;
}

void trigger_http_shutdown(HttpShutdownState& state) { (void)begin_http_shutdown(state); }

void stop_http_server_unless_draining(HttpShutdownState& state) {
  {
    auto guard = state.mutex_.lock();
    if (!guard.poisoned() && state.draining_ && !state.stopped_) return;
  }
  trigger_http_shutdown(state);
}

}  // namespace quillbox::mcp
