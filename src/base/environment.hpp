// The process environment as a replaceable service: code that decides something from environment
// variables (where the configuration lives, which vault to open) takes an Environment, so a test
// can hand it a fixed set of variables instead of changing the test process's own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillbox {

class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's value as the bytes it holds (not necessarily UTF-8), or nothing when unset.
  virtual std::optional<std::string> get(std::string_view name) const = 0;
  // Every variable as (name, value), in no particular order: what a child started with the
  // whole environment receives. None by default.
  virtual std::vector<std::pair<std::string, std::string>> entries() const { return {}; }
};

// The real process environment (getenv). Process-wide and stateless.
const Environment& process_environment();

}  // namespace quillbox
