#include "cli/commands/dynamic.hpp"

#include <string>

#include "cli/commands/session.hpp"
#include "cli/frame/error_report.hpp"

namespace quillbox::cli {
namespace {

Result<void, std::string> check_and_unlock(const VaultSelection& selection) {
  std::string vault_dir = TRY(resolve_vault_path(selection));
  TRY(require_initialized_vault(vault_dir));
  CommandKeyring keyring = open_command_keyring();
  // Unlocked only to hold the command to what every reader demands; released at once.
  (void)TRY(open_initialized_vault_for_command(vault_dir, keyring));
  return {};
}

}  // namespace

std::uint8_t run_dynamic_generate(const VaultSelection& selection) {
  std::string text = "generate dynamic secret: dynamic secret engine not found";
  if (auto checked = check_and_unlock(selection); !checked) text = checked.error();
  std::uint8_t status = is_not_initialized_error(text) ? 3 : 1;
  return command_result_exit_code(unexpected(CarriedError{text, status}));
}

}  // namespace quillbox::cli
