// Runs a program on a pseudo-terminal, answering its prompts: for peers that read secrets only
// from a terminal (the age tool's passphrase prompt).
#pragma once

#include <termios.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/testing.hpp"

namespace quillbox::test {

// A pseudo-terminal the test holds both sides of: it types on the master side, the code under
// test opens `path()`.
class PseudoTerminal {
 public:
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  const std::string& path() const { return path_; }
  void type(std::string_view text);
  // Everything written to the terminal since the last call (waiting 50 ms for more).
  std::string screen();
  termios attributes() const;
  void resize(unsigned short columns, unsigned short rows);

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

// When the terminal output since the previous answer contains `prompt`, `reply` is typed, then
// `signal` (when not 0) is sent to the program.
struct PtyExchange {
  std::string prompt;
  std::string reply;
  int signal = 0;
};

// Runs argv[0] (searched in PATH) as the session leader of a new terminal. `out` of the result
// holds everything the program wrote to the terminal; the run is killed after 60 seconds.
RunResult run_in_pty(const std::vector<std::string>& argv,
                     const std::vector<PtyExchange>& exchanges);

// What a body run on a terminal of its own left behind.
struct PtyChildResult {
  int wait_status = -1;  // as waitpid gives it
  std::string screen;    // everything written to the terminal
  std::string report;    // what the body returned
};

// Runs body in a forked child that leads a new session whose controlling terminal ("/dev/tty")
// is a new pseudo-terminal, and answers its prompts as run_in_pty does. The child exits with
// status 1 when it recorded a test failure, else 0; it is killed after 30 seconds.
PtyChildResult run_in_pty_child(const std::function<std::string()>& body,
                                const std::vector<PtyExchange>& exchanges);

}  // namespace quillbox::test
