#include "cli/command_error.hpp"

#include "json/records.hpp"

namespace quillbox::cli {

CommandError command_error_from_refusal(GateRefusal refusal) {
  return CommandError{std::string(gate_refusal_message(refusal)),
                      std::string(gate_refusal_code(refusal)), gate_refusal_exit_status(refusal)};
}

std::string error_envelope_json(const CommandError& error) {
  return json::write_error_envelope_json(1, error.code, error.exit_code, error.message);
}

}  // namespace quillbox::cli
