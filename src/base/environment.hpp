// The process environment as a replaceable service: code that decides something from environment
// variables (where the configuration lives, which vault to open) takes an Environment, so a test
// can hand it a fixed set of variables instead of changing the test process's own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillbox {

class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's value as the bytes it holds (not necessarily UTF-8), or nothing when unset.
  virtual std::optional<std::string> get(std::string_view name) const = 0;
};

// The real process environment (getenv). Process-wide and stateless.
const Environment& process_environment();

}  // namespace quillbox
