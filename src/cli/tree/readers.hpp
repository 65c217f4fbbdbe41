// From a parsed command line to the records: `parse_command_line` is what the dispatcher calls;
// the readers below it turn Matches into `Cli`, `Commands` and the group records. A reader
// fails only with the parser's conversion errors ("a subcommand is required but one was not
// provided", "the subcommand '{}' wasn't recognized", "the following required argument was not
// provided: {}"), which no line the parser accepted can cause; they answer Matches built by hand.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "cli/tree/matches.hpp"
#include "cli/tree/parse_error.hpp"
#include "cli/tree/records.hpp"

namespace quillbox::cli::tree {

// Parses a raw argument vector, the program name first, into `Cli`. The words need not be
// UTF-8. A help request (-h, --help, or a group given no words) comes back as a ParseError of a
// help kind naming the command whose page is wanted.
Result<Cli, ParseError> parse_command_line(std::span<const std::string> args);

Result<Cli, ParseError> cli_from_matches(Matches& matches);
// The top-level command of a parse that names one.
Result<Commands, ParseError> commands_from_matches(Matches& matches);

// Readers of the groups; each takes the reader of the group command's own level.
Result<AgentCommands, ParseError> agent_args_from_matches(ArgReader agent);
Result<DeviceCommands, ParseError> device_args_from_matches(ArgReader device);
Result<FileCommands, ParseError> file_args_from_matches(ArgReader file);
Result<ConfigCommands, ParseError> config_args_from_matches(ArgReader config);
Result<RecipientsCommands, ParseError> recipients_args_from_matches(ArgReader recipients);
Result<AuthCommands, ParseError> auth_args_from_matches(ArgReader auth);
Result<ProfileCommands, ParseError> profile_args_from_matches(ArgReader profile);
Result<RemoteCommands, ParseError> remote_args_from_matches(ArgReader remote);
Result<Sync::MigrateConfig, ParseError> sync_args_from_matches(ArgReader sync);
Result<AuditCommands, ParseError> audit_args_from_matches(ArgReader audit);
Result<IntakeWatch, ParseError> intake_watch_args_from_matches(ArgReader intake);
Result<Migrate::Command, ParseError> migrate_args_from_matches(ArgReader migrate);
Result<Template::Generate, ParseError> template_args_from_matches(ArgReader templ);
Result<Dynamic::Generate, ParseError> dynamic_args_from_matches(ArgReader dynamic);
Result<McpCommand, ParseError> mcp_group_args_from_matches(ArgReader mcp);
Result<McpFlags, ParseError> mcp_flags_from_matches(ArgReader command);
Result<GenerateCommand, ParseError> manpages_args_from_matches(ArgReader generate);

// Whether a subcommand name belongs to the mcp/serve group: "serve", "token", "oauth",
// "status", "install" or "uninstall", exactly.
bool match_command_name(std::string_view name);
// Whether a subcommand name belongs to `agent skill`: "export" or "refresh".
bool is_agent_skill_subcommand(std::string_view name);

}  // namespace quillbox::cli::tree
