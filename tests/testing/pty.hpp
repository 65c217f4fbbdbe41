// Runs a program on a pseudo-terminal, answering its prompts: for peers that read secrets only
// from a terminal (the age tool's passphrase prompt).
#pragma once

#include <string>
#include <vector>

#include "testing/testing.hpp"

namespace quillbox::test {

// When the terminal output since the previous answer contains `prompt`, `reply` is typed.
struct PtyExchange {
  std::string prompt;
  std::string reply;
};

// Runs argv[0] (searched in PATH) as the session leader of a new terminal. `out` of the result
// holds everything the program wrote to the terminal; the run is killed after 60 seconds.
RunResult run_in_pty(const std::vector<std::string>& argv,
                     const std::vector<PtyExchange>& exchanges);

}  // namespace quillbox::test
