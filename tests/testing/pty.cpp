#include "testing/pty.hpp"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace quillbox::test {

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
    if (next < exchanges.size() &&
        result.out.find(exchanges[next].prompt, answered_at) != std::string::npos) {
      answered_at = result.out.size();
      const std::string& reply = exchanges[next++].reply;
      if (write(master, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) break;
    }
  }
  if (std::chrono::steady_clock::now() >= deadline) kill(pid, SIGKILL);
  close(master);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace quillbox::test
