#include "platform/terminal.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>

#include "base/files.hpp"
#include "base/utf8.hpp"
#include "platform/signal_router_state.hpp"

namespace quillbox::platform {
namespace {

constexpr const char* kTerminalPath = "/dev/tty";
constexpr std::size_t kReadChunk = 256;

std::string os_error_text(int code) { return IoError::from_errno(code).text(); }

bool signal_pending_for_prompt() {
  SignalRouterState* state = signal_router_state();
  if (state == nullptr) return false;
  std::lock_guard lock(state->lock);
  return state->pending_signal != 0;
}

// Sleeps the whole duration, resuming after a signal cut it short.
void sleep_fully(std::chrono::nanoseconds duration) {
  timespec left{static_cast<time_t>(duration.count() / 1000000000),
                static_cast<long>(duration.count() % 1000000000)};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

Result<void, std::string> apply_mode(int fd, const termios& wanted) {
  if (::tcsetattr(fd, TCSANOW, &wanted) != 0) return unexpected(os_error_text(errno));
  return {};
}

}  // namespace

TerminalHandle::TerminalHandle(TerminalHandle&& other) noexcept
    : raw_(other.raw_), saved_attributes_(other.saved_attributes_), fd_(other.fd_) {
  other.raw_ = false;
  other.fd_ = -1;
}

TerminalHandle::~TerminalHandle() {
  restore_terminal_mode(*this);
  if (fd_ >= 0) ::close(fd_);
}

std::optional<int> terminal_columns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) {
    return std::nullopt;
  }
  return static_cast<int>(size.ws_col);
}

bool terminal_is_available() { return open_terminal().has_value(); }

bool check_terminal_available() { return terminal_is_available(); }

std::optional<TerminalHandle> open_terminal() { return open_terminal_at(kTerminalPath); }

std::optional<TerminalHandle> open_terminal_at(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return TerminalHandle(fd);
}

Result<void, std::string> enable_raw_mode(TerminalHandle& handle) {
  termios saved{};
  if (::tcgetattr(handle.fd_, &saved) != 0) return unexpected(os_error_text(errno));
  termios raw = saved;
  raw.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  TRY(apply_mode(handle.fd_, raw));
  if (!handle.raw_) handle.saved_attributes_ = saved;
  handle.raw_ = true;
  return {};
}

Result<void, std::string> disable_echo(TerminalHandle& handle) {
  termios saved{};
  if (::tcgetattr(handle.fd_, &saved) != 0) return unexpected(os_error_text(errno));
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  TRY(apply_mode(handle.fd_, quiet));
  if (!handle.raw_) handle.saved_attributes_ = saved;
  handle.raw_ = true;
  return {};
}

void restore_terminal_mode(TerminalHandle& handle) {
  if (!handle.raw_) return;
  handle.raw_ = false;
  (void)::tcsetattr(handle.fd_, TCSANOW, &handle.saved_attributes_);
}

Result<void, std::string> write_terminal_all(TerminalHandle& handle, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(handle.fd(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unexpected(os_error_text(errno));
    if (n == 0) return unexpected(std::string("terminal write returned zero bytes"));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string raw_mode_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

TerminalLine read_terminal_line_bounded(TerminalHandle& handle,
                                        std::chrono::steady_clock::time_point deadline,
                                        bool stop_on_ctrl_c) {
  TerminalLine line;
  int flags = ::fcntl(handle.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(handle.fd(), F_SETFL, flags | O_NONBLOCK) < 0) {
    line.end = TerminalLine::End::kError;
    line.error = os_error_text(errno);
    return line;
  }
  const std::uint8_t second = stop_on_ctrl_c ? 0x03 : 0x0A;
  SecretBytes collected;
  std::uint8_t chunk[kReadChunk];
  auto finish = [&](TerminalLine::End end) {
    line.end = end;
    ::fcntl(handle.fd(), F_SETFL, flags);
    secure_wipe(chunk, sizeof chunk);
  };
  while (true) {
    if (signal_pending_for_prompt()) {
      finish(TerminalLine::End::kCanceled);
      return line;
    }
    ssize_t n = ::read(handle.fd(), chunk, sizeof chunk);
    if (n < 0 && errno == EAGAIN) {
      if (std::chrono::steady_clock::now() < deadline) {
        sleep_fully(std::chrono::milliseconds(5));
        continue;
      }
      finish(TerminalLine::End::kTimedOut);
      return line;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      line.error = os_error_text(errno);
      finish(TerminalLine::End::kError);
      return line;
    }
    if (n == 0) break;
    collected.append(chunk, static_cast<std::size_t>(n));
    if (signal_pending_for_prompt()) {
      finish(TerminalLine::End::kCanceled);
      return line;
    }
    bool ended = std::any_of(collected.begin(), collected.end(),
                             [&](std::uint8_t b) { return b == 0x0D || b == second; });
    if (ended || collected.size() > kTerminalLineBound) break;
  }
  finish(TerminalLine::End::kLine);
  line.text = utf8_lossy_secret(as_text(collected.span()));
  return line;
}

}  // namespace quillbox::platform
