#include "cli/frame/unavailable.hpp"

#include <string>

#include "cli/frame/error_report.hpp"

namespace quillbox::cli {
namespace {

std::string unavailable_message(std::string_view command_path) {
  return "command not available in this build: " + std::string(command_path);
}

}  // namespace

std::uint8_t command_unavailable(std::string_view command_path) {
  write_stderr("Error: " + unavailable_message(command_path) + "\n");
  return 1;
}

CommandError command_unavailable_error(std::string_view command_path) {
  return CommandError{unavailable_message(command_path), std::string(kUnavailableCode), 1};
}

}  // namespace quillbox::cli
