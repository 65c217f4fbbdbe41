#include "cli/command_line.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "base/utf8.hpp"
#include "cli/commands/config_files.hpp"
#include "cli/commands/config_migrate.hpp"
#include "cli/commands/session.hpp"
#include "cli/complete/completion_command.hpp"
#include "cli/complete/completion_protocol.hpp"
#include "cli/frame/agent_mode.hpp"
#include "cli/frame/dispatch.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/frame/global_options.hpp"
#include "cli/frame/hidden_paths.hpp"
#include "cli/frame/unavailable.hpp"
#include "cli/frame/usage_standin.hpp"
#include "cli/frame/vault_paths.hpp"
#include "cli/help/cli_artifact.hpp"
#include "cli/help/cobra_usage.hpp"
#include "cli/help/help_commands.hpp"
#include "cli/tree/parser.hpp"
#include "cli/tree/readers.hpp"
#include "core/config_read.hpp"
#include "crypto/openssl_setup.hpp"
#include "platform/fallback_keyring.hpp"
#include "sync/archive/pre_migration_backup.hpp"

namespace quillbox::cli {
namespace {

// Configuration warnings, one line each on standard error, in colour where the terminal has it.
class WarningLines final : public core::ConfigWarningSink {
 public:
  void warn(std::string_view text) override { print_config_warning(text); }
};

std::optional<std::uint8_t> refuse_agent_mode(std::string_view path, const VaultSelection& vault) {
  auto refusal = enforce_agent_mode(path, vault);
  if (!refusal) return std::nullopt;
  print_error_line(refusal->message);
  return refusal->status;
}

// The shell-completion protocol: "__complete" or "__completeNoDesc" as the first word after the
// leading global options.
std::optional<std::uint8_t> try_completion_protocol(const RawArgs& args) {
  auto index = completion_request_index(args);
  if (!index) return std::nullopt;
  if (auto refused = refuse_agent_mode("__complete", {})) return refused;
  CompletionSources sources = vault_completion_sources(
      [](const std::optional<std::string>& vault,
         const std::optional<std::string>& profile) -> Result<std::string, std::string> {
        std::string dir = TRY(resolve_vault_path({vault, profile}));
        if (auto ready = require_initialized_vault(dir); !ready) {
          return unexpected(std::move(ready.error().message));
        }
        return dir;
      },
      [] { return std::shared_ptr<core::KeyringBackend>(platform::open_fallback_keyring()); });
  return run_complete_protocol(args, *index, sources);
}

// "completion" with a word that names no shell prints its help page; a shell with more words is
// refused; a shell alone goes on to the parser.
std::optional<std::uint8_t> try_completion_shortcut(const RawArgs& args) {
  std::span<const std::string> words(args);
  return run_early_completion(words.empty() ? words : words.subspan(1));
}

// A stored help page on standard output: status 0, or "Error: help: {}" and status 1.
std::uint8_t print_help_page(std::string_view path) {
  std::optional<std::string_view> topic;
  if (path != kProgramPath) topic = path.substr(kProgramPath.size() + 1);
  auto printed = lookup_frozen_help_page(topic, stdout);
  if (printed) return 0;
  write_stderr("Error: help: " + printed.error() + "\n");
  return 1;
}

// The earlier tool's usage check, run on every line whose words are text (and, in agent mode,
// on the others with their bytes made text, so that agent mode holds for every command line).
std::optional<std::uint8_t> run_preflight(const RawArgs& args) {
  std::vector<std::string> words;
  bool text = true;
  for (std::size_t i = 1; i < args.size(); ++i) {
    text = text && is_valid_utf8(args[i]);
    words.push_back(utf8_lossy(args[i]));
  }
  if (!text) {
    std::optional<std::string> agent = process_environment().get("QUILLBOX_AGENT");
    if (!agent || agent->empty()) return std::nullopt;
  }
  AgentModeCheck agent_mode =
      [](std::string_view path, const std::optional<std::string>& vault,
         const std::optional<std::string>& profile) -> std::optional<PreflightRefusal> {
    auto refusal = enforce_agent_mode(path, {vault, profile});
    if (!refusal) return std::nullopt;
    return PreflightRefusal{refusal->message, refusal->status};
  };
  PreflightOutcome outcome = check_cobra_command_line(words, agent_mode);
  switch (outcome.kind) {
    case PreflightOutcome::Kind::kProceed:
      return std::nullopt;
    case PreflightOutcome::Kind::kShowHelp:
      return print_help_page(outcome.path.empty() ? std::string(kProgramPath)
                                                  : "quillbox " + outcome.path);
    case PreflightOutcome::Kind::kRefuse:
      write_stderr(outcome.message);
      return outcome.status;
  }
  return std::nullopt;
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

// Every command but these opens a vault or the keyring, whose cryptography needs OpenSSL set up.
bool uses_cryptography(const tree::Commands& command) {
  return !std::holds_alternative<tree::VersionArgs>(command) &&
         !std::holds_alternative<tree::Help>(command) &&
         !std::holds_alternative<tree::Completion>(command);
}

// Commands that read the vault and nothing else: no TLS, no certificates.
bool reads_vault_only(std::string_view path) {
  return path == "get" || path == "list" || path == "find";
}

// When the line's first word names one of those, OpenSSL's set-up starts before the line is
// parsed; behind global options, and for every other command, it starts after the parse.
void warm_openssl_for_first_word(const RawArgs& args) {
  if (args.size() < 2) return;
  std::optional<tree::CommandIndex> named = tree::find_subcommand(tree::kRoot, args[1]);
  if (named && reads_vault_only(tree::command_at(*named).path)) {
    crypto::warm_openssl(crypto::OpenSslUse::kVaultOnly);
  }
}

// unlock asks the system keyring for a cached passphrase before it may prompt, and connecting
// to the keyring with its encrypted session is most of that wait. For a line whose first word
// is "unlock" (outside agent mode) the connection is made on a thread from the start, beside
// the parse and the configuration-secret check; the command's first keyring call takes it. The
// thread is waited for before the line's status is returned.
class KeyringWarmup {
 public:
  explicit KeyringWarmup(const RawArgs& args) {
    if (args.size() < 2) return;
    std::optional<tree::CommandIndex> named = tree::find_subcommand(tree::kRoot, args[1]);
    if (!named || tree::command_at(*named).path != "unlock") return;
    std::optional<std::string> agent = process_environment().get("QUILLBOX_AGENT");
    if (agent && !agent->empty()) return;
    try {
      thread_ = std::thread([] { platform::open_fallback_keyring()->prepare(); });
    } catch (const std::system_error&) {
      // Without a thread the command connects when it first asks.
    }
  }
  KeyringWarmup(const KeyringWarmup&) = delete;
  KeyringWarmup& operator=(const KeyringWarmup&) = delete;
  ~KeyringWarmup() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

// The commands before which the configuration-secret migration runs: all but those that must see
// or keep the vault as it is, and the explicit run itself.
bool runs_config_secret_migration(const tree::Commands& command) {
  if (std::holds_alternative<tree::Doctor>(command) ||
      std::holds_alternative<tree::Backup>(command) ||
      std::holds_alternative<tree::Restore>(command)) {
    return false;
  }
  const auto* config = std::get_if<tree::Config>(&command);
  return config == nullptr ||
         !std::holds_alternative<tree::Config::MigrateSecrets>(config->command);
}

// The automatic run; its failure ends the run with "Error: {}" and the failure's status.
std::optional<std::uint8_t> migrate_config_secrets_first(
    const std::optional<std::string>& vault, const std::optional<std::string>& profile) {
  auto failed = auto_migrate_config_secrets(vault, profile);
  if (!failed) return std::nullopt;
  write_stderr("Error: " + failed->message + "\n");
  return static_cast<std::uint8_t>(failed->exit_status());
}

std::uint8_t parse_and_dispatch(const RawArgs& args) {
  std::span<const std::string> words(args);
  auto matches = tree::parse_words(words.empty() ? words : words.subspan(1));
  if (!matches) {
    if (matches.error().is_help_request()) {
      // Commands the earlier tool did not have (migrate pq, mcp oauth, ...) have no stored
      // page; the parser's own help from the table answers for them.
      std::string path = tree::command_display_path(matches.error().command);
      if (!load_cli_artifact().help.contains(path)) return show_help_page(matches.error().command);
      return print_help_page(path);
    }
    return report_parse_error(matches.error());
  }
  auto cli = tree::cli_from_matches(*matches);
  if (!cli) return report_parse_error(cli.error());

  GlobalOptions globals{cli->vault, cli->profile, cli->output, cli->json, cli->quiet};
  publish_output_switches(cli->quiet, cli->no_pipe_warning);
  if (!cli->command) {
    std::uint8_t status = migrate_config_secrets_first(cli->vault, cli->profile).value_or(0);
    discard_offered_command_vault();
    return status;
  }

  // Agent mode is checked for the command the line names before anything else looks at it.
  if (auto refused = refuse_agent_mode(command_path_of(*matches), {cli->vault, cli->profile})) {
    return *refused;
  }
  // OpenSSL is set up beside the configuration-secret check and the vault's opening.
  if (uses_cryptography(*cli->command)) {
    crypto::warm_openssl(reads_vault_only(command_path_of(*matches))
                             ? crypto::OpenSslUse::kVaultOnly
                             : crypto::OpenSslUse::kWhole);
  }
  if (runs_config_secret_migration(*cli->command)) {
    if (auto failed = migrate_config_secrets_first(cli->vault, cli->profile)) return *failed;
  }
  std::uint8_t status = dispatch_command(*cli->command, globals);
  discard_offered_command_vault();
  return status;
}

}  // namespace

void install_process_hooks() {
  static WarningLines warning_lines;
  core::install_config_warning_sink(warning_lines);
  sync::install_pre_migration_backup_hook();
}

std::uint8_t run_command_line(const RawArgs& args) {
  warm_openssl_for_first_word(args);
  KeyringWarmup keyring_warmup(args);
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
  if (auto path = help_shortcut_path(args)) return print_help_page(*path);
  if (auto status = run_preflight(args)) return *status;
  return parse_and_dispatch(args);
}

}  // namespace quillbox::cli
