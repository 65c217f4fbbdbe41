#include "mcp/http/connection.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include "mcp/http/socket.hpp"

namespace quillbox::mcp {
namespace {

using std::chrono::milliseconds;

constexpr std::size_t kMaxSendSlice = 65536;

NetError timed_out(std::string_view text) {
  return NetError::with_message(NetErrorKind::kTimedOut, std::string(text));
}

// Waits until fd is ready for events or the wait ends: true when ready (or hung up).
Result<bool, NetError> poll_ready(int fd, short events, std::optional<Duration> wait) {
  int timeout_ms = -1;
  if (wait) {
    auto ms = std::chrono::ceil<milliseconds>(*wait).count();
    timeout_ms = static_cast<int>(std::min<std::int64_t>(ms, std::numeric_limits<int>::max()));
  }
  pollfd p{fd, events, 0};
  for (;;) {
    int ready = ::poll(&p, 1, timeout_ms);
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return unexpected(NetError::from_errno(errno));
  }
}

class SocketStream final : public ConnectionStream {
 public:
  SocketStream(UniqueFd fd, HttpShutdownHandle watched)
      : fd_(std::move(fd)), watched_(std::move(watched)) {}

  Result<std::size_t, NetError> read(std::span<std::uint8_t> out, const IoLimits& limits) override {
    if (out.empty()) return std::size_t{0};
    return transfer(POLLIN, limits,
                    [&] { return ::recv(fd_.get(), out.data(), out.size(), MSG_DONTWAIT); });
  }

  Result<std::size_t, NetError> write(std::span<const std::uint8_t> in,
                                      const IoLimits& limits) override {
    if (in.empty()) return std::size_t{0};
    std::size_t slice = std::min(in.size(), kMaxSendSlice);
    return transfer(POLLOUT, limits, [&] {
      return ::send(fd_.get(), in.data(), slice, MSG_DONTWAIT | MSG_NOSIGNAL);
    });
  }

  Result<void, NetError> apply_timeout(bool read, std::optional<Duration> timeout) override {
    return set_socket_timeout(fd_.get(), read, timeout);
  }

  void shutdown_write() override { ::shutdown(fd_.get(), SHUT_WR); }
  int socket() const override { return fd_.get(); }

 private:
  // One system call at a time, retried after interruptions and waits. A plain stream waits
  // once for the lesser of timeout and deadline (the timeout ends as would block); a watched
  // stream waits in steps of at most 10 ms and looks at the shutdown state before each try.
  template <class Call>
  Result<std::size_t, NetError> transfer(short events, const IoLimits& limits, Call call) {
    Instant start = limits.clock->now();
    bool waited = false;
    for (;;) {
      if (watched_ && TRY(stopping())) {
        return unexpected(NetError::with_message(NetErrorKind::kConnectionAborted,
                                                 std::string(kTransportCancelledText)));
      }
      std::optional<Duration> wait = TRY(next_wait(limits));
      ssize_t n = call();
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return unexpected(NetError::from_errno(errno));
      if (!watched_) {
        if (waited) return unexpected(NetError::from_errno(EAGAIN));
        if (!TRY(poll_ready(fd_.get(), events, wait))) {
          return unexpected(NetError::from_errno(EAGAIN));
        }
        waited = true;
        continue;
      }
      if (limits.timeout && limits.clock->now() - start >= *limits.timeout) {
        return unexpected(timed_out(kSocketTimeoutText));
      }
      Duration step = kShutdownPollInterval;
      if (wait) step = std::min(step, *wait);
      TRY(poll_ready(fd_.get(), events, step));
    }
  }

  Result<bool, NetError> stopping() const { return http_shutdown_started(*watched_); }

  UniqueFd fd_;
  HttpShutdownHandle watched_;
};

class MemoryStream final : public ConnectionStream {
 public:
  MemoryStream(std::vector<std::string> chunks, std::string* output)
      : chunks_(std::move(chunks)), output_(output) {}

  Result<std::size_t, NetError> read(std::span<std::uint8_t> out, const IoLimits&) override {
    while (next_ < chunks_.size() && offset_ == chunks_[next_].size()) {
      ++next_;
      offset_ = 0;
    }
    if (next_ == chunks_.size() || out.empty()) return std::size_t{0};
    const std::string& chunk = chunks_[next_];
    std::size_t n = std::min(out.size(), chunk.size() - offset_);
    std::memcpy(out.data(), chunk.data() + offset_, n);
    offset_ += n;
    return n;
  }

  Result<std::size_t, NetError> write(std::span<const std::uint8_t> in, const IoLimits&) override {
    if (output_ != nullptr) output_->append(reinterpret_cast<const char*>(in.data()), in.size());
    return in.size();
  }

 private:
  std::vector<std::string> chunks_;
  std::string* output_;
  std::size_t next_ = 0;
  std::size_t offset_ = 0;
};

}  // namespace

std::unique_ptr<ConnectionStream> make_memory_stream(std::vector<std::string> chunks,
                                                     std::string* output) {
  return std::make_unique<MemoryStream>(std::move(chunks), output);
}

std::optional<Instant> add_duration(Instant instant, Duration duration) {
  Instant::rep sum = 0;
  if (__builtin_add_overflow(instant.count(), duration.count(), &sum)) return std::nullopt;
  return Instant(sum);
}

Result<std::optional<Duration>, NetError> next_wait(const IoLimits& limits) {
  std::optional<Duration> wait = limits.timeout;
  if (limits.deadline) {
    Duration remaining = *limits.deadline - limits.clock->now();
    if (remaining.count() <= 0) return unexpected(timed_out(limits.deadline_text));
    if (!wait || remaining < *wait) wait = remaining;
  }
  return wait;
}

Result<void, NetError> wait_for_socket(int fd, bool write, const IoLimits& limits) {
  std::optional<Duration> wait = TRY(next_wait(limits));
  if (!TRY(poll_ready(fd, write ? POLLOUT : POLLIN, wait))) {
    return unexpected(NetError::from_errno(EAGAIN));
  }
  return {};
}

std::unique_ptr<ConnectionStream> make_socket_stream(UniqueFd socket, HttpShutdownHandle watched) {
  (void)set_nonblocking(socket.get(), true);
  return std::make_unique<SocketStream>(std::move(socket), std::move(watched));
}

HttpConnection::HttpConnection(std::unique_ptr<ConnectionStream> stream,
                               const MonotonicClock& clock)
    : stream_(std::move(stream)), clock_(&clock) {}

Result<void, NetError> HttpConnection::set_read_timeout(std::optional<Duration> timeout) {
  TRY(stream_->apply_timeout(true, timeout));
  read_timeout_ = timeout;
  return {};
}

Result<void, NetError> HttpConnection::set_write_timeout(std::optional<Duration> timeout) {
  TRY(stream_->apply_timeout(false, timeout));
  write_timeout_ = timeout;
  return {};
}

IoLimits HttpConnection::read_limits() const {
  return IoLimits{read_timeout_, read_deadline_, clock_, kReadDeadlineText};
}

IoLimits HttpConnection::write_limits() const {
  return IoLimits{write_timeout_, write_deadline_, clock_, kWriteDeadlineText};
}

Result<void, NetError> HttpConnection::complete_tls_handshake(Duration duration) {
  if (!stream_->is_tls()) return {};
  std::optional<Instant> deadline = add_duration(now(), duration);
  if (!deadline) {
    return unexpected(
        NetError::with_message(NetErrorKind::kInvalidInput, "TLS handshake deadline"));
  }
  read_deadline_ = write_deadline_ = deadline;
  auto done = stream_->handshake(read_limits(), write_limits());
  read_deadline_ = write_deadline_ = std::nullopt;
  return done;
}

std::span<const std::uint8_t> HttpConnection::buffered() const {
  return std::span<const std::uint8_t>(buffer_.data() + begin_, end_ - begin_);
}

void HttpConnection::consume(std::size_t count) {
  begin_ += std::min(count, end_ - begin_);
  if (begin_ == end_) begin_ = end_ = 0;
}

Result<std::size_t, NetError> HttpConnection::fill_buffer() {
  if (begin_ < end_) return end_ - begin_;
  begin_ = end_ = 0;
  std::size_t n = TRY(stream_->read(buffer_.span(), read_limits()));
  end_ = n;
  return n;
}

Result<std::size_t, NetError> HttpConnection::read_some(std::span<std::uint8_t> out) {
  if (begin_ < end_) {
    std::size_t n = std::min(out.size(), end_ - begin_);
    std::memcpy(out.data(), buffer_.data() + begin_, n);
    consume(n);
    return n;
  }
  return stream_->read(out, read_limits());
}

Result<void, NetError> HttpConnection::read_exact(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    std::size_t n = TRY(read_some(out.subspan(done)));
    if (n == 0) {
      return unexpected(NetError::with_message(NetErrorKind::kUnexpectedEof, "early eof"));
    }
    done += n;
  }
  return {};
}

Result<void, NetError> HttpConnection::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    std::size_t n = TRY(stream_->write(bytes, write_limits()));
    if (n == 0) {
      return unexpected(
          NetError::with_message(NetErrorKind::kOther, "failed to write whole buffer"));
    }
    bytes = bytes.subspan(n);
  }
  return {};
}

bool HttpConnection::shutdown_pending() const {
  if (!registration) return false;
  auto closing = connection_should_close(*registration->state());
  return !closing || *closing;
}

void linger_before_close(HttpConnection& conn) {
  constexpr Duration kLinger = std::chrono::milliseconds(10);
  constexpr std::size_t kMaxDiscard = 65536;
  int fd = conn.stream().socket();
  if (fd < 0) return;
  conn.stream().shutdown_write();
  Instant until = conn.now() + kLinger;
  std::array<std::uint8_t, 4096> scratch{};
  for (std::size_t discarded = 0; discarded < kMaxDiscard;) {
    ssize_t n = ::recv(fd, scratch.data(), scratch.size(), MSG_DONTWAIT);
    if (n == 0) return;
    if (n > 0) {
      discarded += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return;
    Duration left = until - conn.now();
    if (left.count() <= 0) return;
    auto ready = poll_ready(fd, POLLIN, left);
    if (!ready || !*ready) return;
  }
}

Result<std::optional<SecretString>, NetError> read_http_line(HttpConnection& conn,
                                                             std::size_t limit) {
  SecretString line;
  for (;;) {
    std::size_t available = TRY(conn.fill_buffer());
    if (available == 0) {
      if (line.empty()) return std::optional<SecretString>();
      return unexpected(
          NetError::with_message(NetErrorKind::kUnexpectedEof, std::string(kIncompleteLine)));
    }
    std::span<const std::uint8_t> chunk = conn.buffered();
    const auto* lf =
        static_cast<const std::uint8_t*>(std::memchr(chunk.data(), '\n', chunk.size()));
    std::size_t take =
        lf != nullptr ? static_cast<std::size_t>(lf - chunk.data()) + 1 : chunk.size();
    if (line.size() + take > limit) {
      return unexpected(NetError::with_fault(HttpFault::kTooLarge, std::string(kLineTooLarge)));
    }
    line.append(reinterpret_cast<const char*>(chunk.data()), take);
    conn.consume(take);
    if (lf != nullptr) return std::optional<SecretString>(std::move(line));
  }
}

}  // namespace quillbox::mcp
