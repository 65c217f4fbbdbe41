#include "platform/tui/session.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>

#include "base/files.hpp"
#include "base/secret.hpp"
#include "platform/signal_listener.hpp"

namespace quillbox::platform::tui {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxTrailer = 32;

// What the exit paths need to put the terminal back, readable without a lock.
struct ExitRestore {
  std::atomic<bool> armed{false};
  int fd = -1;
  termios saved{};
  char trailer[kMaxTrailer]{};
  std::size_t trailer_size = 0;
};

ExitRestore exit_restore;
std::atomic<bool> session_open{false};

std::terminate_handler previous_terminate = nullptr;

void terminate_hook() {
  restore_terminal_for_exit();
  if (previous_terminate != nullptr) previous_terminate();
  std::abort();
}

void install_terminate_hook_once() {
  static std::once_flag once;
  std::call_once(once, [] { previous_terminate = std::set_terminate(terminate_hook); });
}

std::string os_error_text(int code) { return IoError::from_errno(code).text(); }

}  // namespace

void restore_terminal_for_exit() {
  if (!exit_restore.armed.exchange(false, std::memory_order_acq_rel)) return;
  const char* bytes = exit_restore.trailer;
  std::size_t left = exit_restore.trailer_size;
  while (left > 0) {
    ssize_t n = ::write(exit_restore.fd, bytes, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes += n;
    left -= static_cast<std::size_t>(n);
  }
  (void)::tcsetattr(exit_restore.fd, TCSANOW, &exit_restore.saved);
}

Result<std::unique_ptr<TerminalSession>, std::string> TerminalSession::open(
    SessionOptions options) {
  if (session_open.exchange(true)) {
    return unexpected(std::string("a terminal session is already open"));
  }
  auto release = [](std::string error) {
    session_open.store(false);
    return unexpected(std::move(error));
  };
  std::optional<TerminalHandle> handle = open_terminal_at(options.device);
  if (!handle) return release("no terminal: " + options.device + " cannot be opened");
  termios saved{};
  if (::tcgetattr(handle->fd(), &saved) != 0) return release(os_error_text(errno));
  // A terminating signal must find the listener that restores before the process ends.
  if (auto listening = ensure_process_signal_listener(); !listening) {
    return release(listening.error());
  }
  auto resize = SignalChannel::open({SIGWINCH});
  if (!resize) return release(resize.error());
  install_terminate_hook_once();

  std::string setup;
  std::string trailer;
  if (options.alternate_screen) {
    setup += "\x1b[?1049h";
    trailer += "\x1b[0m\x1b[?1049l";
  }
  if (options.hide_cursor) {
    setup += "\x1b[?25l";
    trailer += "\x1b[?25h";
  }
  exit_restore.fd = handle->fd();
  exit_restore.saved = saved;
  std::memcpy(exit_restore.trailer, trailer.data(), trailer.size());
  exit_restore.trailer_size = trailer.size();
  exit_restore.armed.store(true, std::memory_order_release);

  std::unique_ptr<TerminalSession> session(
      new TerminalSession(std::move(*handle), std::move(*resize), std::move(trailer)));
  if (auto raw = enable_raw_mode(session->handle_); !raw) return unexpected(raw.error());
  if (auto written = session->write(setup); !written) return unexpected(written.error());
  return session;
}

TerminalSession::TerminalSession(TerminalHandle handle, std::shared_ptr<SignalChannel> resize,
                                 std::string trailer)
    : handle_(std::move(handle)), resize_(std::move(resize)), trailer_(std::move(trailer)) {}

TerminalSession::~TerminalSession() {
  restore();
  session_open.store(false);
}

void TerminalSession::restore() {
  if (restored_) return;
  restored_ = true;
  // Whoever disarms first restores: this session or an exit path racing with it.
  if (exit_restore.armed.exchange(false, std::memory_order_acq_rel)) {
    (void)write_terminal_all(handle_, trailer_);
    restore_terminal_mode(handle_);
  }
  resize_->close();
  decoder_.expire();
  keys_.clear();
}

TerminalSize TerminalSession::size() const {
  winsize size{};
  TerminalSize out;
  if (::ioctl(handle_.fd(), TIOCGWINSZ, &size) != 0) return out;
  if (size.ws_col == 0 && size.ws_row == 0) return out;
  out.columns = std::max<std::size_t>(size.ws_col, 1);
  out.rows = std::max<std::size_t>(size.ws_row, 1);
  return out;
}

Result<void, std::string> TerminalSession::write(std::string_view bytes) {
  return write_terminal_all(handle_, bytes);
}

std::optional<Event> TerminalSession::take_ready() {
  if (!keys_.empty()) {
    Event event{Event::Kind::kKey, keys_.front()};
    keys_.pop_front();
    return event;
  }
  if (resized_) {
    resized_ = false;
    return Event{Event::Kind::kResize, {}};
  }
  if (closed_) return Event{Event::Kind::kClosed, {}};
  return std::nullopt;
}

Result<Event, std::string> TerminalSession::next_event(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  char chunk[4096];
  bool polled = false;
  while (true) {
    if (auto ready = take_ready()) return *ready;
    Clock::time_point now = Clock::now();
    Clock::time_point until = deadline;
    if (decoder_.pending()) {
      Clock::time_point cut_deadline = cut_since_ + kEscapeWait;
      if (now >= cut_deadline) {
        for (const Key& key : decoder_.expire()) keys_.push_back(key);
        continue;
      }
      until = std::min(until, cut_deadline);
    }
    if (polled && now >= deadline) return Event{Event::Kind::kTimeout, {}};
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(
        std::max<Clock::duration>(until - now, Clock::duration::zero()));
    pollfd fds[2] = {{handle_.fd(), POLLIN, 0}, {resize_->wake_fd(), POLLIN, 0}};
    int ready = ::poll(fds, 2, static_cast<int>(wait.count()));
    polled = true;
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return unexpected(os_error_text(errno));
    if (ready == 0) continue;
    if ((fds[1].revents & POLLIN) != 0) {
      resize_->drain();
      resized_ = true;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      ssize_t n = ::read(handle_.fd(), chunk, sizeof chunk);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0 && errno == EIO) {
        closed_ = true;
        continue;
      }
      if (n < 0) return unexpected(os_error_text(errno));
      if (n == 0) {
        closed_ = true;
        continue;
      }
      for (const Key& key : decoder_.feed(std::string_view(chunk, static_cast<std::size_t>(n)))) {
        keys_.push_back(key);
      }
      secure_wipe(chunk, static_cast<std::size_t>(n));
      if (decoder_.pending()) cut_since_ = Clock::now();
    } else if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      closed_ = true;
    }
  }
}

}  // namespace quillbox::platform::tui
