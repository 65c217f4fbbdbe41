#include "testing/pty.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace quillbox::test {
namespace {

// Answers every exchange whose prompt the output shows; false when the terminal is gone.
bool answer_prompts(int master, pid_t pid, const std::string& out,
                    const std::vector<PtyExchange>& exchanges, std::size_t& next,
                    std::size_t& answered_at) {
  while (next < exchanges.size() &&
         out.find(exchanges[next].prompt, answered_at) != std::string::npos) {
    answered_at = out.size();
    const PtyExchange& exchange = exchanges[next++];
    const std::string& reply = exchange.reply;
    if (!reply.empty() &&
        write(master, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) {
      return false;
    }
    if (exchange.signal != 0) kill(pid, exchange.signal);
  }
  return true;
}

}  // namespace

PseudoTerminal::PseudoTerminal() {
  if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty failed";
    return;
  }
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  path_ = ::ttyname(slave_);
}

PseudoTerminal::~PseudoTerminal() {
  ::close(master_);
  ::close(slave_);
}

void PseudoTerminal::type(std::string_view text) {
  ASSERT_EQ(::write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

std::string PseudoTerminal::screen() {
  std::string out;
  char buf[4096];
  pollfd fd{master_, POLLIN, 0};
  while (::poll(&fd, 1, 50) > 0) {
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

termios PseudoTerminal::attributes() const {
  termios t{};
  ::tcgetattr(slave_, &t);
  return t;
}

void PseudoTerminal::resize(unsigned short columns, unsigned short rows) {
  winsize size{rows, columns, 0, 0};
  ::ioctl(master_, TIOCSWINSZ, &size);
}

RunResult run_in_pty(const std::vector<std::string>& argv,
                     const std::vector<PtyExchange>& exchanges) {
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);

  RunResult result;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) {
    result.err = "forkpty failed";
    return result;
  }
  if (pid == 0) {
    execvp(argp[0], argp.data());
    _exit(127);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::size_t next = 0;
  std::size_t answered_at = 0;
  char buf[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd fd{master, POLLIN, 0};
    if (poll(&fd, 1, 100) < 0 && errno != EINTR) break;
    if (fd.revents == 0) continue;
    ssize_t n = read(master, buf, sizeof buf);
    // EIO: the last descriptor of the terminal's other side is closed, the program is done.
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    result.out.append(buf, static_cast<std::size_t>(n));
    if (!answer_prompts(master, pid, result.out, exchanges, next, answered_at)) break;
  }
  if (std::chrono::steady_clock::now() >= deadline) kill(pid, SIGKILL);
  close(master);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

PtyChildResult run_in_pty_child(const std::function<std::string()>& body,
                                const std::vector<PtyExchange>& exchanges) {
  PtyChildResult result;
  int report_pipe[2];
  if (pipe2(report_pipe, O_CLOEXEC) != 0) return result;
  std::fflush(nullptr);
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) {
    close(report_pipe[0]);
    close(report_pipe[1]);
    return result;
  }
  if (pid == 0) {
    close(report_pipe[0]);
    std::string report = body();
    std::size_t done = 0;
    while (done < report.size()) {
      ssize_t n = write(report_pipe[1], report.data() + done, report.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    std::fflush(nullptr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  close(report_pipe[1]);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::size_t next = 0;
  std::size_t answered_at = 0;
  char buf[4096];
  bool report_open = true;
  bool terminal_open = true;
  while ((report_open || terminal_open) && std::chrono::steady_clock::now() < deadline) {
    pollfd fds[2] = {{master, POLLIN, 0}, {report_pipe[0], POLLIN, 0}};
    if (!terminal_open) fds[0].fd = -1;
    if (!report_open) fds[1].fd = -1;
    if (poll(fds, 2, 100) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) {
        result.screen.append(buf, static_cast<std::size_t>(n));
        if (!answer_prompts(master, pid, result.screen, exchanges, next, answered_at)) {
          terminal_open = false;
        }
      } else if (!(n < 0 && errno == EINTR)) {
        terminal_open = false;  // EIO: the child's side is closed
      }
    }
    if (fds[1].revents != 0) {
      ssize_t n = read(report_pipe[0], buf, sizeof buf);
      if (n > 0) {
        result.report.append(buf, static_cast<std::size_t>(n));
      } else if (!(n < 0 && errno == EINTR)) {
        report_open = false;
      }
    }
  }
  if (std::chrono::steady_clock::now() >= deadline) kill(pid, SIGKILL);
  close(master);
  close(report_pipe[0]);
  while (waitpid(pid, &result.wait_status, 0) < 0 && errno == EINTR) {
  }
  return result;
}

}  // namespace quillbox::test
