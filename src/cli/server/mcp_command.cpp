#include "cli/server/mcp_command.hpp"

#include <variant>

#include "cli/commands/session.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/frame/unavailable.hpp"
#include "cli/frame/vault_paths.hpp"
#include "cli/server/biometric_override.hpp"
#include "cli/server/mcp_service.hpp"
#include "cli/server/oauth_approve.hpp"
#include "cli/server/vault_runtime.hpp"
#include "sync/vault_opening.hpp"

namespace quillbox::cli {
namespace {

bool is_locked_refusal(const CommandError& error) {
  return error.is(CommandErrorKind::kVaultLocked) ||
         (error.is(CommandErrorKind::kHardenedRefusal) && error.exit_code == 4);
}

std::uint8_t serve(const tree::McpFlags& flags, const McpCommandOptions& options) {
  if (options.typed_serve) {
    (void)write_stderr("Warning: 'quillbox serve' is deprecated, use 'quillbox mcp' instead.\n");
  }
  if (flags.allow_locked && !flags.stdio) {
    return report_serve_error("--allow-locked is only supported in --stdio mode");
  }
  if (flags.bind.empty()) {
    return report_serve_error("--bind must not be empty; use '127.0.0.1' for localhost-only");
  }
  if (flags.stdio && (!flags.agent || flags.agent->empty())) {
    return report_serve_error("--agent is required in --stdio mode");
  }
  auto vault = resolve_vault_path(VaultSelection{options.vault, options.profile});
  if (!vault) return report_serve_error(vault.error());
  if (auto initialized = require_initialized_vault(*vault); !initialized) {
    return report_serve_error(initialized.error());
  }

  CommandKeyring keyring = open_command_keyring();
  CommandVaultPrompts prompts(keyring);
  sync::VaultOpenServices open_services{keyring.sessions.get(), &prompts};
  // Over stdio standard input carries the protocol: no prompt may read it.
  auto opened =
      sync::open_vault(*vault, open_services, !flags.stdio, sync::open_store_migrating_legacy);
  ServeServices services;
  services.build_runtime = default_agent_runtime_builder();
  if (!opened) {
    CommandError error = command_error_from_open(std::move(opened.error()));
    if (flags.allow_locked && flags.stdio && is_locked_refusal(error)) {
      (void)write_stderr(
          "Vault is locked; starting MCP server in read-only mode. Run 'quillbox unlock' to "
          "enable vault tools.\n");
      auto served = run_locked_stdio_server(*vault, std::move(services));
      if (!served) return report_serve_error(served.error());
      return 0;
    }
    return report_serve_error(error);
  }
  warn_pseudonymize_interrupted(opened->store);
  if (!keyring.handle) return report_serve_error("MCP audit keyring unavailable");
  install_biometric_override(new_unavailable_biometric_backends());

  McpServeInputs inputs;
  inputs.vault_dir = *vault;
  inputs.agent = flags.agent;
  inputs.identities = &opened->identities;
  inputs.opened = &*opened;
  inputs.keyring = keyring.handle;
  inputs.stdio = flags.stdio;
  inputs.bind = flags.bind;
  inputs.port = flags.port >= 0 && flags.port <= 65535 ? static_cast<std::uint16_t>(flags.port) : 0;
  inputs.tls_cert = flags.tls_cert;
  inputs.tls_key = flags.tls_key;
  inputs.tls_ca = flags.tls_ca;
  SessionCacheBackend backend = describe_session_cache_backend(keyring);
  inputs.sessions = SessionStoreDescription{std::string(backend.backend), std::string(backend.note),
                                            backend.persistent};
  auto served = run_mcp_serve(inputs, std::move(services));
  if (!served) {
    return report_serve_error(flags.stdio ? "stdio server: " + served.error() : served.error());
  }
  return 0;
}

}  // namespace

std::uint8_t report_serve_error(const CommandError& error) {
  if (error.reported) return error.exit_code;
  if (auto status = report_classified_error(error)) return *status;
  std::string out = "Error: " + error.message + "\n";
  switch (error.kind) {
    case CommandErrorKind::kVaultLocked:
      (void)write_stderr(out + error.hint.value_or(std::string(kUnlockHint)) + "\n");
      return 4;
    case CommandErrorKind::kNotInitialized:
      (void)write_stderr(out + std::string(kQuickStartHint) + "\n");
      return 3;
    default:
      (void)write_stderr(out);
      return 1;
  }
}

std::uint8_t report_serve_error(std::string_view text) {
  return report_serve_error(CommandError(std::string(text)));
}

std::uint8_t report_deprecated_mcp_token(const std::vector<std::string>& words) {
  std::string_view usage = "agent token <new|list|revoke|rotate> <name>";
  if (!words.empty()) {
    if (words.front() == "list") usage = "agent token list <name>";
    if (words.front() == "create") usage = "agent token new <name>";
    if (words.front() == "revoke") usage = "agent token revoke <name> <token-id>";
  }
  print_error_with_find_hint("This command is deprecated in v4.0. Use: quillbox " +
                             std::string(usage));
  return 2;
}

std::uint8_t run_mcp_command(const tree::McpArgs& record, const McpCommandOptions& options) {
  if (!record.command) return serve(record.flags, options);
  return std::visit(
      [&](const auto& command) -> std::uint8_t {
        using T = std::decay_t<decltype(command)>;
        if constexpr (std::is_same_v<T, tree::McpArgs::Serve>) {
          return serve(command.flags, options);
        } else if constexpr (std::is_same_v<T, tree::McpArgs::Token>) {
          return report_deprecated_mcp_token(command.args);
        } else if constexpr (std::is_same_v<T, tree::McpArgs::Oauth>) {
          if (!command.command) {
            (void)write_stderr(
                "Error: `quillbox mcp oauth` needs an action: approve --flow <id>\n");
            return 9;
          }
          return run_mcp_oauth_approve(options.vault, options.profile, command.command->flow,
                                       command.command->json);
        } else {
          auto vault = resolve_vault_path(VaultSelection{options.vault, options.profile});
          if (!vault) return report_serve_error(vault.error());
          McpServiceAction action =
              std::is_same_v<T, tree::McpArgs::Install>  ? McpServiceAction::kInstall
              : std::is_same_v<T, tree::McpArgs::Status> ? McpServiceAction::kStatus
                                                         : McpServiceAction::kUninstall;
          return run_mcp_service_command(action, *vault, options.quiet);
        }
      },
      *record.command);
}

AgentRuntimeBuilder default_agent_runtime_builder() { return build_vault_runtime; }

}  // namespace quillbox::cli
