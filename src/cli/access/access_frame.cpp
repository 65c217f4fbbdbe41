#include "cli/access/access_frame.hpp"

#include "cli/access/access_copy.hpp"
#include "cli/access/access_fields.hpp"
#include "cli/access/access_status.hpp"
#include "cli/access/access_write.hpp"
#include "cli/commands/config_migrate.hpp"
#include "cli/commands/session.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/frame/global_options.hpp"
#include "cli/frame/hidden_paths.hpp"
#include "cli/frame/unavailable.hpp"

namespace quillbox::cli {
namespace {

std::string_view command_name(AccessCommand command) {
  switch (command) {
    case AccessCommand::kHelp:
      return "help";
    case AccessCommand::kStatus:
      return "status";
    case AccessCommand::kFields:
      return "fields";
    case AccessCommand::kReveal:
      return "reveal";
    case AccessCommand::kTotp:
      return "totp";
    case AccessCommand::kCopy:
      return "copy";
    case AccessCommand::kClipboardClear:
      return "clipboard-clear";
    case AccessCommand::kSet:
      return "set";
    case AccessCommand::kCreate:
      return "create";
    case AccessCommand::kMigrate:
      return "migrate";
  }
  return "";
}

// A body's outcome: its exit status, or the error the frame prints.
Result<std::uint8_t, CommandError> run_body(const AccessRequest& request) {
  switch (request.command) {
    case AccessCommand::kStatus:
      return run_access_status(request);
    case AccessCommand::kFields:
      return run_access_fields(request);
    case AccessCommand::kReveal:
      return run_access_reveal(request);
    case AccessCommand::kCopy: {
      platform::AccessEnvironment env = platform::new_access_environment();
      return run_access_copy_command(request, env);
    }
    case AccessCommand::kTotp: {
      platform::AccessEnvironment env = platform::new_access_environment();
      return run_access_totp(request, env);
    }
    case AccessCommand::kSet:
      return run_access_set(request);
    case AccessCommand::kCreate:
      return run_access_create(request);
    case AccessCommand::kMigrate:
      return run_access_migrate(request);
    case AccessCommand::kClipboardClear: {
      platform::AccessEnvironment env = platform::new_access_environment();
      return run_access_clipboard_clear(request, env);
    }
    default:
      break;
  }
  return unexpected(
      command_unavailable_error("access " + std::string(command_name(request.command))));
}

}  // namespace

std::uint8_t print_access_help() {
  (void)write_stdout(kAccessUsage);
  return 0;
}

std::uint8_t run_access_invocation(std::span<const std::string> words) {
  auto request = run_access_command(words);
  if (!request) {
    print_access_error_json(request.error());
    return request.error().exit_code;
  }
  // The machine mode: no warning may reach the program on the other end.
  set_quiet_switch();
  if (request->command == AccessCommand::kHelp) return print_access_help();
  // The program's own clearer process leaves the vault alone; every other request first runs the
  // configuration-secret migration, whose failure stops the body.
  if (!(request->command == AccessCommand::kClipboardClear && request->clearer)) {
    if (auto failed = auto_migrate_config_secrets(request->vault, request->profile)) {
      CommandError error{failed->message, std::string(failed->code()),
                         static_cast<std::uint8_t>(failed->exit_status())};
      print_access_error_json(error);
      return error.exit_code;
    }
  }
  auto ran = run_body(*request);
  discard_offered_command_vault();
  if (!ran) {
    print_access_error_json(ran.error());
    return ran.error().exit_code;
  }
  return *ran;
}

}  // namespace quillbox::cli
