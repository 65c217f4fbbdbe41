// The questions execute_with_secret and secret_unseal put to the person at the machine: the
// agent's approval mode first (execute_with_secret), answers remembered for the server's run,
// the terminal dialog, and an audit record for every step.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/secret.hpp"

namespace quillbox::mcp {

class StoreRuntime;

// Granted, or the refusal text the tool answers with.
Result<void, std::string> approve_execute_with_secret(
    StoreRuntime& runtime, const std::vector<std::string>& argv,
    const std::map<std::string, SecretString>& secret_env);

struct UnsealGrant {
  bool remembered = false;
};
// Asked only in the prompt mode; the mode is the tool's to apply.
Result<UnsealGrant, std::string> approve_secret_unseal(StoreRuntime& runtime,
                                                       std::string_view handle);

// The argument with every occurrence of every value replaced by "[REDACTED]".
std::string redact_argument(std::string_view argument, const std::vector<std::string_view>& values);

}  // namespace quillbox::mcp
