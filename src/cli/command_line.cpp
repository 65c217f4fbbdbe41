#include "cli/command_line.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "cli/frame/agent_mode.hpp"
#include "cli/frame/dispatch.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/frame/global_options.hpp"
#include "cli/frame/hidden_paths.hpp"
#include "cli/frame/unavailable.hpp"
#include "cli/frame/usage_standin.hpp"
#include "cli/tree/parser.hpp"
#include "cli/tree/readers.hpp"
#include "core/config_read.hpp"
#include "sync/archive/pre_migration_backup.hpp"

namespace quillbox::cli {
namespace {

// Configuration warnings, one line each on standard error.
class WarningLines final : public core::ConfigWarningSink {
 public:
  void warn(std::string_view text) override { write_stderr(std::string(text) + "\n"); }
};

// The root's global options as the leading-option walk reads them.
constexpr std::string_view kGlobalFlags[] = {"--json", "--quiet", "--no-pipe-warning"};
constexpr std::string_view kGlobalValues[] = {"--vault", "--profile", "--output", "--color",
                                              "--theme"};
constexpr LeadingOptionSet kGlobalOptions{kGlobalFlags, kGlobalValues, false};

constexpr std::string_view kShells[] = {"bash", "zsh", "fish", "powershell"};

std::optional<std::uint8_t> refuse_agent_mode(std::string_view path, const VaultSelection& vault) {
  auto refusal = enforce_agent_mode(path, vault);
  if (!refusal) return std::nullopt;
  print_error_line(refusal->message);
  return refusal->status;
}

// The shell-completion protocol: "__complete" or "__completeNoDesc" as the first word after the
// leading global options.
std::optional<std::uint8_t> try_completion_protocol(const RawArgs& args) {
  auto first = find_first_word(args, utf8_prefix_end(args), kGlobalOptions);
  if (!first || (args[*first] != "__complete" && args[*first] != "__completeNoDesc")) {
    return std::nullopt;
  }
  if (auto refused = refuse_agent_mode("__complete", {})) return refused;
  return command_unavailable("__complete");
}

// "completion" with a shell name and nothing more goes on to the parser; the other forms are
// answered here.
std::optional<std::uint8_t> try_completion_shortcut(const RawArgs& args) {
  if (args.size() < 3 || args[1] != "completion") return std::nullopt;
  if (utf8_prefix_end(args) < args.size()) return std::nullopt;
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i].starts_with('-') && args[i].size() > 1) return std::nullopt;
  }
  bool known = false;
  for (std::string_view shell : kShells) known = known || args[2] == shell;
  if (!known) return command_unavailable("completion");
  if (args.size() == 3) return std::nullopt;
  std::string line =
      "Error: unknown command \"" + args[3] + "\" for \"quillbox completion " + args[2] + "\"\n";
  write_stderr(line + line);
  return 1;
}

// "--version" as the first word, or later before any "--".
bool asks_for_version(const RawArgs& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--version") return true;
    if (args[i] == "--") return false;
  }
  return false;
}

std::string command_path_of(const tree::Matches& matches) {
  return std::string(tree::command_at(matches.levels.back().command).path);
}

std::uint8_t parse_and_dispatch(const RawArgs& args) {
  std::span<const std::string> words(args);
  auto matches = tree::parse_words(words.empty() ? words : words.subspan(1));
  if (!matches) {
    if (matches.error().is_help_request()) return show_help_page(matches.error().command);
    return report_parse_error(matches.error());
  }
  auto cli = tree::cli_from_matches(*matches);
  if (!cli) return report_parse_error(cli.error());

  GlobalOptions globals{cli->vault, cli->profile, cli->output, cli->json, cli->quiet};
  publish_output_switches(cli->quiet, cli->no_pipe_warning);
  if (!cli->command) return 0;

  // Agent mode is checked for the command the line names before anything else looks at it.
  if (auto refused = refuse_agent_mode(command_path_of(*matches), {cli->vault, cli->profile})) {
    return *refused;
  }
  return dispatch_command(*cli->command, globals);
}

}  // namespace

void install_process_hooks() {
  static WarningLines warning_lines;
  core::install_config_warning_sink(warning_lines);
  sync::install_pre_migration_backup_hook();
}

std::uint8_t run_command_line(const RawArgs& args) {
  install_process_hooks();
  if (auto status = try_access_path(args)) return *status;
  if (auto status = try_hardening_path(args)) return *status;
  if (auto status = try_helper_path(args)) return *status;
  if (auto status = try_completion_protocol(args)) return *status;
  if (auto status = try_completion_shortcut(args)) return *status;
  if (asks_for_version(args)) {
    reject_version_flag();
    return 1;
  }
  return parse_and_dispatch(args);
}

}  // namespace quillbox::cli
