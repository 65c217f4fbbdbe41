// One HTTP connection: its byte stream (a plain socket, a plain socket watched by a shutdown
// state, or TLS over a socket), the time limits of each read and write, the request reader's
// buffer and the two flags the response writers use.
//
// Every read and write is bounded twice: by a timeout per operation and by an absolute deadline
// on the monotonic clock, recomputed before each system call, so a client that sends or reads
// one byte at a time cannot hold a connection past its deadline. A read whose deadline has
// passed fails with timed out "HTTP read deadline"; a wait that reaches the timeout fails with
// would block. Writes behave alike ("HTTP write deadline").
//
// The stream is a small interface so that tests and the fuzzer can read requests from memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "mcp/http/net_error.hpp"
#include "mcp/http/shutdown_state.hpp"

namespace quillbox::mcp {

using Duration = std::chrono::nanoseconds;
// An instant of the monotonic clock, as time since its fixed origin.
using Instant = std::chrono::nanoseconds;

inline constexpr std::string_view kReadDeadlineText = "HTTP read deadline";
inline constexpr std::string_view kWriteDeadlineText = "HTTP write deadline";
inline constexpr std::string_view kSocketTimeoutText = "HTTP socket timeout";
inline constexpr std::string_view kTransportCancelledText = "HTTP transport cancelled";

// instant + duration, or none when it overflows.
std::optional<Instant> add_duration(Instant instant, Duration duration);

// The limits of one read or one write.
struct IoLimits {
  std::optional<Duration> timeout;  // per operation
  std::optional<Instant> deadline;  // absolute
  const MonotonicClock* clock = &monotonic_clock();
  std::string_view deadline_text = kReadDeadlineText;
};

// How long the next system call may wait: the lesser of the timeout and the time left until the
// deadline (none: no limit). A deadline that has passed is timed out with the limits' text.
Result<std::optional<Duration>, NetError> next_wait(const IoLimits& limits);

// Waits until the socket is readable (or writable) within next_wait(limits): a passed deadline
// is timed out with the limits' text, a wait that ends first is would block.
Result<void, NetError> wait_for_socket(int fd, bool write, const IoLimits& limits);

// The byte stream under a connection.
class ConnectionStream {
 public:
  virtual ~ConnectionStream() = default;
  // At most out.size() bytes; 0 is the end of the stream.
  virtual Result<std::size_t, NetError> read(std::span<std::uint8_t> out,
                                             const IoLimits& limits) = 0;
  // At least one byte of a non-empty input.
  virtual Result<std::size_t, NetError> write(std::span<const std::uint8_t> in,
                                              const IoLimits& limits) = 0;
  // Mirrors a timeout into the socket option (nothing for a stream without a socket).
  virtual Result<void, NetError> apply_timeout(bool /*read*/, std::optional<Duration> /*timeout*/) {
    return {};
  }
  // TLS only: completes the handshake under the limits.
  virtual Result<void, NetError> handshake(const IoLimits& /*read*/, const IoLimits& /*write*/) {
    return {};
  }
  // Ends our side of the stream (a TLS close notification, then the socket's write side).
  virtual void shutdown_write() {}
  virtual int socket() const { return -1; }
  virtual bool is_tls() const { return false; }
};

// A plain TCP socket (made non-blocking; every wait is a poll). With a shutdown state it is
// watched: a read or write first fails with connection aborted "HTTP transport cancelled" once
// the server is stopping, waits in steps of at most 10 ms, and a wait that reaches the timeout
// is timed out "HTTP socket timeout".
std::unique_ptr<ConnectionStream> make_socket_stream(UniqueFd socket,
                                                     HttpShutdownHandle watched = nullptr);

// A stream over bytes already in hand (the fuzzer, tests): each read returns at most the rest of
// one chunk, then the end; writes are appended to output when given.
std::unique_ptr<ConnectionStream> make_memory_stream(std::vector<std::string> chunks,
                                                     std::string* output = nullptr);

inline constexpr std::size_t kConnectionBufferSize = 8192;

class HttpConnection {
 public:
  explicit HttpConnection(std::unique_ptr<ConnectionStream> stream,
                          const MonotonicClock& clock = monotonic_clock());

  ConnectionStream& stream() { return *stream_; }
  bool is_tls() const { return stream_->is_tls(); }
  Instant now() const { return clock_->now(); }
  const MonotonicClock& clock() const { return *clock_; }

  // The socket option and the remembered value; a zero duration is refused (invalid input) and
  // changes nothing.
  Result<void, NetError> set_read_timeout(std::optional<Duration> timeout);
  Result<void, NetError> set_write_timeout(std::optional<Duration> timeout);
  std::optional<Duration> read_timeout() const { return read_timeout_; }
  std::optional<Duration> write_timeout() const { return write_timeout_; }
  void set_read_deadline(std::optional<Instant> deadline) { read_deadline_ = deadline; }
  void set_write_deadline(std::optional<Instant> deadline) { write_deadline_ = deadline; }
  std::optional<Instant> read_deadline() const { return read_deadline_; }
  std::optional<Instant> write_deadline() const { return write_deadline_; }
  IoLimits read_limits() const;
  IoLimits write_limits() const;

  // TLS: both deadlines now plus duration while the handshake runs, then cleared; invalid input
  // "TLS handshake deadline" when the sum overflows. Nothing for a plain stream.
  Result<void, NetError> complete_tls_handshake(Duration duration);

  // The read buffer (kConnectionBufferSize bytes, wiped when released).
  std::span<const std::uint8_t> buffered() const;
  void consume(std::size_t count);
  // One read into the buffer when it is empty; the count now buffered (0 at end of stream).
  Result<std::size_t, NetError> fill_buffer();
  // Reads exactly out.size() bytes, buffer first; an early end is unexpected end "early eof".
  Result<void, NetError> read_exact(std::span<std::uint8_t> out);
  // Reads straight from the stream, after what is buffered.
  Result<std::size_t, NetError> read_some(std::span<std::uint8_t> out);

  Result<void, NetError> write_all(std::span<const std::uint8_t> bytes);
  Result<void, NetError> write_all(std::string_view text) { return write_all(as_bytes(text)); }

  // Set while the request line is parsed: the method was exactly "HEAD" / the version exactly
  // "HTTP/1.0". The response writers read them.
  bool head_request = false;
  bool http10 = false;

  // The connection's entry in the shutdown table, if the server has one.
  std::optional<HttpConnectionRegistration> registration;
  // Whether the server is stopping or draining (also when that cannot be read).
  bool shutdown_pending() const;

 private:
  std::unique_ptr<ConnectionStream> stream_;
  const MonotonicClock* clock_;
  std::optional<Duration> read_timeout_;
  std::optional<Duration> write_timeout_;
  std::optional<Instant> read_deadline_;
  std::optional<Instant> write_deadline_;
  SecretBytes buffer_{kConnectionBufferSize};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// Before a connection is closed after its last answer: ends the write side and discards what
// the peer has already sent (at most 64 KiB, for at most 10 ms). Closing a socket with unread
// input resets the connection, and the peer may then lose the answer, most often the very 400
// or 413 that explains why the server stopped reading.
void linger_before_close(HttpConnection& conn);

inline constexpr std::string_view kLineTooLarge = "HTTP line too large";
inline constexpr std::string_view kIncompleteLine = "incomplete HTTP line";

// One line including its final LF, or none when the stream ends before any byte. A line that
// would exceed limit bytes (LF included) fails with invalid data "HTTP line too large" as soon
// as the excess is seen; an end after at least one byte without LF is unexpected end
// "incomplete HTTP line". Lines may hold credentials, so they are secret buffers.
Result<std::optional<SecretString>, NetError> read_http_line(HttpConnection& conn,
                                                             std::size_t limit);

}  // namespace quillbox::mcp
