#include "cli/commands/dynamic.hpp"

#include <string>

#include "cli/commands/session.hpp"
#include "cli/frame/error_report.hpp"

namespace quillbox::cli {
namespace {

CommandResult check_and_unlock(const VaultSelection& selection) {
  // Unlocked only to hold the command to what every reader demands; released at once.
  (void)TRY(open_command_vault(selection));
  return {};
}

}  // namespace

std::uint8_t run_dynamic_generate(const VaultSelection& selection) {
  CommandResult checked = check_and_unlock(selection);
  if (checked) {
    checked = unexpected(
        CommandError::general("generate dynamic secret: dynamic secret engine not found"));
  }
  return command_result_exit_code(checked);
}

}  // namespace quillbox::cli
