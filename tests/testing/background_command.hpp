// The built binary started in the background on a CliVault, with pipes on its three
// descriptors: for servers that tests talk to while they run and then stop with a signal.
// Header-only, for the test binaries that run the command line.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testing/cli_vault.hpp"

namespace quillbox::test {

class Background {
 public:
  // `env` as for run_program: "NAME=value" adds or replaces, "NAME" alone removes.
  Background(const CliVault& vault, const std::vector<std::string>& words,
             std::vector<std::string> env) {
    EXPECT_EQ(::pipe2(in_, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err_, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out_, O_CLOEXEC), 0);
    std::vector<std::string> vars = {
        "HOME=" + vault.home().home().string(), "PATH=/usr/bin:/bin",
        "QUILLBOX_TEST_KEYRING=memory",         "QUILLBOX_VAULT=" + vault.dir().string(),
        "QUILLBOX_NO_PIPE_WARNING=1",           "QUILLBOX_NO_ENV_WARNING=1"};
    for (const std::string& item : env) {
      std::string name = item.substr(0, item.find('='));
      std::erase_if(vars, [&](const std::string& v) {
        return v.compare(0, name.size() + 1, name + "=") == 0;
      });
      if (item.find('=') != std::string::npos) vars.push_back(item);
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(vault.home().home().c_str()) != 0) ::_exit(126);
      ::dup2(in_[0], 0);
      ::dup2(out_[1], 1);
      ::dup2(err_[1], 2);
      std::vector<char*> argv{const_cast<char*>(QUILLBOX_BINARY)};
      for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (auto& v : vars) envp.push_back(v.data());
      envp.push_back(nullptr);
      ::execve(QUILLBOX_BINARY, argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(in_[0]);
    ::close(out_[1]);
    ::close(err_[1]);
  }
  ~Background() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      (void)wait_exit(std::chrono::seconds(5));
    }
    ::close(in_[1]);
    ::close(out_[0]);
    ::close(err_[0]);
  }

  void send(std::string_view text) { (void)::write(in_[1], text.data(), text.size()); }
  // One line of standard output, waiting up to 10 s.
  std::string read_line() {
    std::string line;
    char c = 0;
    pollfd p{out_[0], POLLIN, 0};
    while (::poll(&p, 1, 10000) > 0 && ::read(out_[0], &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  void signal(int s) { ::kill(pid_, s); }
  // The wait status, or -1 when the process did not end in time.
  int wait_exit(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  std::string stderr_text() {
    std::string out;
    char buffer[4096];
    ::fcntl(err_[0], F_SETFL, O_NONBLOCK);
    ssize_t n = 0;
    while ((n = ::read(err_[0], buffer, sizeof buffer)) > 0) out.append(buffer, n);
    return out;
  }

 private:
  int in_[2] = {-1, -1};
  int out_[2] = {-1, -1};
  int err_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool reaped_ = false;
};

}  // namespace quillbox::test
