// An unrecoverable internal fault: a broken invariant, a built-in table that does not load, an
// allocation the library refused. It unwinds to the command thread's top, which reports it on
// standard error and ends the process with exit status 101. Never used for expected failures:
// those are Result values.
#pragma once

#include <stdexcept>

namespace quillbox {

class Panic : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

[[noreturn]] void panic(const char* message);

}  // namespace quillbox
