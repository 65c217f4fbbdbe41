// The structured error of the machine paths (the hidden value-access interface, the helper and
// hardening paths): a message, a fixed snake-case code and the process exit status. Its JSON
// form is the error envelope (json/records.hpp), printed as one line.
#pragma once

#include <cstdint>
#include <string>

#include "base/gate_refusal.hpp"

namespace quillbox::cli {

struct CommandError {
  std::string message;
  std::string code;  // such as "invalid_value" or "entry_not_found"
  std::uint8_t exit_code = 1;
};

// A value-gate refusal with its code, exit status and message.
CommandError command_error_from_refusal(GateRefusal refusal);

// {"schema_version":1,"error":{"code":...,"exit_code":...,"message":...}}
std::string error_envelope_json(const CommandError& error);

}  // namespace quillbox::cli
