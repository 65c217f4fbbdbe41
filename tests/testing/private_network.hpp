// A network of its own for a test: the calling thread enters a new network namespace with
// loopback up and a test address on it, so that a server can listen on an address that is
// neither loopback nor private (which the broker and the upstream policy refuse) while no
// traffic leaves the machine. Threads and processes started by the thread afterwards share the
// namespace; the thread returns to its own at the end. Making one needs CAP_SYS_ADMIN.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "testing/testing.hpp"

namespace quillbox::test {

class PrivateNetwork {
 public:
  explicit PrivateNetwork(std::string_view address) {
    home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home_ < 0) {
      reason_ = "cannot open this thread's network namespace: " + std::string(std::strerror(errno));
      return;
    }
    if (::unshare(CLONE_NEWNET) != 0) {
      reason_ = "cannot make a network namespace (needs CAP_SYS_ADMIN): " +
                std::string(std::strerror(errno));
      return;
    }
    entered_ = true;
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{"ip", "link", "set", "lo", "up"},
          std::vector<std::string>{"ip", "addr", "add", std::string(address) + "/32", "dev",
                                   "lo"}}) {
      RunResult ran = run_program(argv);
      if (ran.exit_status != 0) {
        reason_ = "cannot set up the namespace's loopback with ip: " + ran.err;
        return;
      }
    }
    ready_ = true;
  }
  ~PrivateNetwork() {
    if (entered_) (void)::setns(home_, CLONE_NEWNET);
    if (home_ >= 0) ::close(home_);
  }
  PrivateNetwork(const PrivateNetwork&) = delete;
  PrivateNetwork& operator=(const PrivateNetwork&) = delete;

  bool ready() const { return ready_; }
  // Why the network could not be made.
  const std::string& reason() const { return reason_; }

 private:
  int home_ = -1;
  bool entered_ = false;
  bool ready_ = false;
  std::string reason_;
};

}  // namespace quillbox::test
