// How a long-running HTTP server stops: it stops accepting, lets busy connections finish, closes
// idle ones and, when a grace period runs out, cuts every connection. The MCP HTTP server and
// the egress broker share this one type.
//
// Every connection registers a close-on-exec duplicate of its socket, so that the shutdown side
// can shut the socket down underneath a blocked read or write; the table owns the duplicate and
// closes it only when the entry goes, so the number cannot be reused while the entry exists.
//
//   HttpShutdownHandle state = new_http_shutdown_state();
//   auto registration = TRY(register_http_connection(state, fd));  // none: shutdown has begun
//   ...
//   bool drained = TRY(drain_http_connections(state, std::chrono::seconds(5)));
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

#include "base/result.hpp"
#include "mcp/http/net_error.hpp"
#include "mcp/server/request_context.hpp"
#include "platform/poisoning_mutex.hpp"

namespace quillbox::mcp {

inline constexpr std::string_view kShutdownPoisoned = "HTTP shutdown state poisoned";
inline constexpr std::string_view kConnectionIdsExhausted = "HTTP connection identity exhausted";
// The longest pause of wait_http_shutdown, and so of an idle accept loop.
inline constexpr std::chrono::milliseconds kShutdownPollInterval{10};

class HttpShutdownState;
class HttpConnectionRegistration;
// Held by the serve command, the accept loop and every connection.
using HttpShutdownHandle = std::shared_ptr<HttpShutdownState>;

class HttpShutdownState {
 public:
  // Use new_http_shutdown_state.
  explicit HttpShutdownState(std::uint64_t next_id) : next_id_(next_id) {}
  HttpShutdownState(const HttpShutdownState&) = delete;
  HttpShutdownState& operator=(const HttpShutdownState&) = delete;
  ~HttpShutdownState();

  // Raised by both close operations before they take the lock; the broker's requests share it.
  const CancelFlag& cancel_flag() const { return cancel_; }

 private:
  struct Entry {
    std::shared_ptr<std::atomic<bool>> idle;
    int fd = -1;  // the table's own duplicate
  };

  friend class HttpConnectionRegistration;
  friend Result<std::optional<HttpConnectionRegistration>, NetError> register_http_connection(
      const HttpShutdownHandle&, int);
  friend Result<bool, NetError> connection_should_close(const HttpShutdownState&);
  friend Result<bool, NetError> http_shutdown_started(const HttpShutdownState&);
  friend Result<void, NetError> wait_http_shutdown(HttpShutdownState&);
  friend Result<void, NetError> close_http_connections(HttpShutdownState&);
  friend Result<void, NetError> begin_http_shutdown(HttpShutdownState&);
  friend Result<bool, NetError> drain_http_connections(HttpShutdownState&,
                                                       std::chrono::nanoseconds);
  friend void unregister_http_connection(HttpShutdownState&, std::uint64_t);
  friend void stop_http_server_unless_draining(HttpShutdownState&);

  Result<void, NetError> shut_down_entries(bool idle_only);

  mutable platform::PoisoningMutex mutex_;
  std::condition_variable changed_;
  std::unordered_map<std::uint64_t, Entry> connections_;
  std::uint64_t next_id_;
  bool stopped_ = false;
  bool draining_ = false;
  CancelFlag cancel_ = new_cancel_flag();
};

// An empty table, both flags down, connection ids from 0 (first_id only for tests).
HttpShutdownHandle new_http_shutdown_state(std::uint64_t first_id = 0);

// A connection's entry in the table, removed when the registration is dropped.
class HttpConnectionRegistration {
 public:
  HttpConnectionRegistration(HttpShutdownHandle state, std::uint64_t id,
                             std::shared_ptr<std::atomic<bool>> idle)
      : state_(std::move(state)), id_(id), idle_(std::move(idle)) {}
  HttpConnectionRegistration(HttpConnectionRegistration&&) = default;
  HttpConnectionRegistration& operator=(HttpConnectionRegistration&&) = default;
  ~HttpConnectionRegistration();

  std::uint64_t id() const { return id_; }
  const HttpShutdownHandle& state() const { return state_; }
  // Set while the connection waits for its next request; a drain shuts only such sockets down.
  void set_idle(bool idle) const { idle_->store(idle, std::memory_order_release); }

 private:
  HttpShutdownHandle state_;
  std::uint64_t id_ = 0;
  std::shared_ptr<std::atomic<bool>> idle_;
};

// Keeps a duplicate of fd under a new id, or, once shutdown or a drain has begun, shuts fd down
// in both directions and answers none. "HTTP connection identity exhausted" when the ids ran
// out; a failed duplicate or shutdown is returned (the id stays used).
Result<std::optional<HttpConnectionRegistration>, NetError> register_http_connection(
    const HttpShutdownHandle& state, int fd);

// Removes the entry (closing the table's duplicate) and wakes every waiter; works on a poisoned
// lock too. An id no longer in the table only wakes the waiters.
void unregister_http_connection(HttpShutdownState& state, std::uint64_t id);

// Whether the server is stopping or draining.
Result<bool, NetError> connection_should_close(const HttpShutdownState& state);
// Whether the server is stopping.
Result<bool, NetError> http_shutdown_started(const HttpShutdownState& state);

// Waits until stopping is set or 10 ms have passed since the call, whichever is first.
Result<void, NetError> wait_http_shutdown(HttpShutdownState& state);

// Starts a drain: raises the cancel flag, sets draining, wakes the waiters and shuts down the
// sockets of idle connections. Busy ones are left to finish their request. Every entry is
// tried; the first failure other than "not connected" is returned.
Result<void, NetError> close_http_connections(HttpShutdownState& state);

// Stops: raises the cancel flag, sets stopping, wakes the waiters and shuts down every
// registered socket. Failures as close_http_connections.
Result<void, NetError> begin_http_shutdown(HttpShutdownState& state);

// The graceful stop: a drain, then a wait until the table is empty or the grace period is over
// (a deadline that overflows means no deadline), then begin_http_shutdown when connections are
// left. True when the table emptied in time.
Result<bool, NetError> drain_http_connections(HttpShutdownState& state,
                                              std::chrono::nanoseconds grace);

// begin_http_shutdown with its error dropped: the broker's stop.
void trigger_http_shutdown(HttpShutdownState& state);

// The accept loop's way out: nothing while a drain is under way (it will stop the server),
// otherwise, also on a poisoned lock, trigger_http_shutdown.
void stop_http_server_unless_draining(HttpShutdownState& state);

}  // namespace quillbox::mcp
