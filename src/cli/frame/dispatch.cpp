#include "cli/frame/dispatch.hpp"

#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "cli/commands/add.hpp"
#include "cli/commands/archive_commands.hpp"
#include "cli/commands/auth_commands.hpp"
#include "cli/commands/broker_command.hpp"
#include "cli/commands/config_files.hpp"
#include "cli/commands/config_migrate.hpp"
#include "cli/commands/config_set.hpp"
#include "cli/commands/config_show.hpp"
#include "cli/commands/config_validate.hpp"
#include "cli/commands/delete.hpp"
#include "cli/commands/device_commands.hpp"
#include "cli/commands/doctor/doctor.hpp"
#include "cli/commands/dynamic.hpp"
#include "cli/commands/edit.hpp"
#include "cli/commands/export_command.hpp"
#include "cli/commands/file_commands.hpp"
#include "cli/commands/find.hpp"
#include "cli/commands/generate.hpp"
#include "cli/commands/get.hpp"
#include "cli/commands/import_command.hpp"
#include "cli/commands/import_review.hpp"
#include "cli/commands/list.hpp"
#include "cli/commands/migrate_commands.hpp"
#include "cli/commands/migrate_kdf_commands.hpp"
#include "cli/commands/migrate_pq_commands.hpp"
#include "cli/commands/passwd.hpp"
#include "cli/commands/policy.hpp"
#include "cli/commands/profile.hpp"
#include "cli/commands/recipients.hpp"
#include "cli/commands/run_command.hpp"
#include "cli/commands/set.hpp"
#include "cli/commands/share_commands.hpp"
#include "cli/commands/sync_commands.hpp"
#include "cli/commands/template_command.hpp"
#include "cli/commands/vault_commands.hpp"
#include "cli/commands/verify.hpp"
#include "cli/complete/completion_command.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/frame/result_conventions.hpp"
#include "cli/frame/shared_routines.hpp"
#include "cli/frame/startup_profile.hpp"
#include "cli/frame/unavailable.hpp"
#include "cli/frame/vault_paths.hpp"
#include "cli/help/cobra_usage.hpp"
#include "cli/help/help_commands.hpp"
#include "cli/help/manpage_commands.hpp"
#include "cli/server/approval_command.hpp"
#include "cli/server/approval_devices.hpp"
#include "cli/server/mcp_command.hpp"

namespace quillbox::cli {
namespace {

using G = GlobalOptions;
namespace t = tree;

VaultSelection vault_of(const G& g) { return {g.vault, g.profile}; }

std::uint8_t print_once(std::string_view text, std::uint8_t status) {
  write_stderr("Error: " + std::string(text) + "\n");
  return status;
}

std::uint8_t deprecated(std::string_view replacement) {
  print_error_with_find_hint("This command is deprecated in v4.0. Use: quillbox " +
                             std::string(replacement));
  return 2;
}

// Each row names, in its comment, the body that belongs there, the global options it is
// handed (V vault, P profile, O output format, J --json, Q quiet, G all of them) and its result
// convention (direct: the body returns the status itself).

// print_tui_keybindings when print_keybindings, else run_ui_command (V, P); mapped.
std::uint8_t row(t::Ui&, const G&) { return command_unavailable("ui"); }

// run_intake_command (V, P, J, Q); intake watch: run_intake_watch; intake watch disable:
// disable_intake_launch_agent through command_result_exit_code. Direct.
std::uint8_t row(t::Intake& r, const G&) {
  if (!r.command) return command_unavailable("intake");
  if (r.command->command) return command_unavailable("intake watch disable");
  return command_unavailable("intake watch");
}

// run_completion_command (shell, no_descriptions, the command tree); direct.
std::uint8_t row(t::Completion& r, const G&) {
  std::optional<std::string_view> shell;
  if (r.shell) shell = *r.shell;
  return run_completion_command(shell, r.no_descriptions);
}

// run_run_command (G); locked-aware.
std::uint8_t row(t::Run& r, const G& g) { return run_run_command(vault_of(g), r); }

// run_broker_command (G; `args` not passed); locked-aware.
std::uint8_t row(t::Broker& r, const G& g) {
  return finish_locked_aware(run_broker_command(r, vault_of(g)));
}

// run_share_revoke or run_share_list (G); standard.
std::uint8_t row(t::Share& r, const G& g) {
  if (auto* revoke = std::get_if<t::Share::Revoke>(&r.command)) {
    return finish_standard(run_share_revoke(vault_of(g), g.quiet, revoke->grant_id));
  }
  return finish_standard(run_share_list(vault_of(g), g.quiet, g.json, g.output_text(),
                                        std::get<t::Share::List>(r.command)));
}

// run_approval_command (G); standard.
std::uint8_t row(t::Approval& r, const G& g) { return finish_standard(run_approval_command(r, g)); }

// run_policy_command (G); standard.
std::uint8_t row(t::Policy& r, const G& g) {
  return finish_standard(run_policy_command(r, g.vault, g.profile));
}

// By subcommand (G), all standard: run_agent_list, run_agent_doctor, run_agent_audit,
// run_agent_token_{list,new,revoke,rotate}, run_agent_whoami, run_agent_profile_edit (and the
// profile export and show views), run_agent_uninstall, run_agent_upgrade,
// run_agent_skill_command, run_agent_install. `agent setup` only prints its notice.
std::uint8_t row(t::Agent& r, const G&) {
  if (std::holds_alternative<t::Agent::Setup>(r.command)) {
    return deprecated("agent install <name>");
  }
  return command_unavailable("agent");
}

// run_init_command (V, P, own options, Q); direct.
std::uint8_t row(t::Init& r, const G& g) { return run_init_command(vault_of(g), r, g.quiet); }

// run_setup_wizard (V, P, no_resume, keep_on_error) with a Touch ID provider that refuses;
// direct.
std::uint8_t row(t::Setup&, const G&) { return command_unavailable("setup"); }

// run_add_command (V, P, record); direct.
std::uint8_t row(t::Add& r, const G& g) { return run_add_command(r, vault_of(g), g.quiet); }

// run_edit_command (G); entry.
std::uint8_t row(t::Edit& r, const G& g) {
  return exit_code_from_entry_result(run_edit_command(vault_of(g), {r.name, r.editor}, g.quiet));
}

// run_list_command (V, P, prefix, O, J, Q); direct. Surplus words end the run first.
std::uint8_t row(t::List& r, const G& g) {
  if (!r.extra.empty()) {
    print_arg_count_error("at most 1", 1 + r.extra.size());
    return 1;
  }
  return run_list_command(vault_of(g), r.prefix, g.output_text(), g.json, g.quiet);
}

// run_get_command (V, P, query, O, J, its flags, Q); direct. Surplus words end the run first.
std::uint8_t row(t::Get& r, const G& g) {
  if (!r.extra.empty()) {
    print_arg_count_error("1", 1 + r.extra.size());
    return 1;
  }
  return run_get_command(vault_of(g), r, g.output_text(), g.json, g.quiet);
}

// run_search_command (V, P, own options, O, J); direct.
std::uint8_t row(t::Find& r, const G& g) {
  return run_search_command(vault_of(g), r, g.output_text(), g.json, g.quiet);
}

// run_generate_command (V, P, own options, O, J); generate manpages: generate_manpages with the
// directory only. Direct.
std::uint8_t row(t::Generate& r, const G& g) {
  if (r.command) return exit_code_from_result(generate_manpages(r.command->directory));
  return exit_code_from_result(run_generate_command(
      r, vault_of(g), {.output = g.output_text(), .json = g.json, .global_quiet = g.quiet}));
}

// run_doctor (V, P, own flags with only/exclude read as Go string slices, J); direct.
std::uint8_t row(t::Doctor& r, const G& g) {
  doctor::DoctorOptions options;
  options.vault = g.vault;
  options.profile = g.profile;
  options.no_network = r.no_network;
  options.strict = r.strict;
  options.only = parse_string_slice_flag(r.only, {});
  options.exclude = parse_string_slice_flag(r.exclude, {});
  options.fix = r.fix;
  options.fix_dry_run = r.fix_dry_run;
  options.quick = r.quick;
  options.output = g.output;
  options.json = g.json;
  options.quiet = g.quiet;
  return doctor::run_doctor(options);
}

// run_git_command (V, P, action, Q); direct.
std::uint8_t row(t::Git& r, const G& g) {
  return run_git_command(vault_of(g), r.action, r.path, g.quiet);
}

// run_recipients_command (V, P, record, O); direct.
std::uint8_t row(t::Recipients& r, const G& g) {
  return run_recipients_command(vault_of(g), r.command, g.output_text(), g.json, g.quiet);
}

// migrate paths: run_migrate_paths (standard); pseudonymize, pq, kdf, v4: run_migrate_*; session:
// run_session_migrate_command; each with V, P and its flags; direct.
std::uint8_t row(t::Migrate& r, const G& g) {
  if (auto* session = std::get_if<t::Migrate::Session>(&r.command)) {
    return run_session_migrate_command(vault_of(g), session->dry_run, g.quiet);
  }
  if (std::holds_alternative<t::Migrate::Paths>(r.command)) {
    return finish_standard(run_migrate_paths(g.quiet));
  }
  if (auto* pseudonymize = std::get_if<t::Migrate::Pseudonymize>(&r.command)) {
    return run_migrate_pseudonymize(vault_of(g), pseudonymize->yes, g.quiet);
  }
  if (auto* kdf = std::get_if<t::Migrate::Kdf>(&r.command)) {
    return run_migrate_kdf(vault_of(g), kdf->yes, kdf->allow_legacy_kdf);
  }
  if (auto* pq = std::get_if<t::Migrate::Pq>(&r.command)) {
    return run_migrate_pq(vault_of(g), pq->yes, pq->dry_run);
  }
  return command_unavailable("migrate");
}

// run_dynamic_generate (V, P); direct.
std::uint8_t row(t::Dynamic&, const G& g) { return run_dynamic_generate(vault_of(g)); }

// run_template_command (G); mapped.
std::uint8_t row(t::Template& r, const G& g) {
  return run_template_command(vault_of(g), r.command, g.json);
}

// run_backup_command (V, P, own options, Q); direct.
std::uint8_t row(t::Backup& r, const G& g) { return run_backup_command(vault_of(g), r, g.quiet); }

// run_restore_command (V, P, own options, Q); direct.
std::uint8_t row(t::Restore& r, const G& g) { return run_restore_command(vault_of(g), r, g.quiet); }

// run_file_command (V, P, record); direct.
std::uint8_t row(t::File& r, const G& g) { return run_file_command(vault_of(g), r, g.quiet); }

// run_verify_command (V, P, own flags); direct.
std::uint8_t row(t::Verify& r, const G& g) {
  return run_verify_command(vault_of(g), r.rebuild, r.rebuild_only);
}

// run_sync_command (G); mapped.
std::uint8_t row(t::Sync& r, const G& g) {
  return finish_mapped(run_sync_command(vault_of(g), g.quiet, r));
}

// remote init: run_remote_init (standard); other subcommands: run_remote_info (direct); V, P,
// O, Q.
std::uint8_t row(t::Remote& r, const G& g) {
  if (auto* init = std::get_if<t::Remote::Init>(&r.command)) {
    return finish_standard(run_remote_init(vault_of(g), g.quiet, *init));
  }
  return run_remote_info(vault_of(g), g.output_text(), g.quiet);
}

// run_profile_command (record, V, Q); standard.
std::uint8_t row(t::Profile& r, const G& g) {
  return finish_standard(run_profile_command(r, g.vault, g.quiet));
}

// run_audit_log (V, P; one JSON flag from audit_json or the global --json); audit export:
// run_audit_export; audit rotate-key: run_audit_rotate_key. Direct.
std::uint8_t row(t::Audit&, const G&) { return command_unavailable("audit"); }

// run_export_command (V, P, format, mapping, yes, and the global --output as the output file
// when given and not empty); direct.
std::uint8_t row(t::Export& r, const G& g) {
  return run_export_command(vault_of(g), r, g.output, g.quiet);
}

std::uint8_t row(t::StartupProfile& r, const G& g) {
  if (auto format = non_text_output_format(g.output_text())) {
    print_error_line(
        "output format " + std::string(*format) +
        " is not supported by 'quillbox startup-profile' (supported commands: admin config get, "
        "delete, device list, find, generate, get, list, mcp agent install, mcp agent list, "
        "recipients, remote, share, template generate)");
    return 9;
  }
  auto result = run_startup_profile(r.count, r.trace);
  if (!result) {
    print_error_line(result.error());
    return 1;
  }
  return 0;
}

// run_mcp_command (V, P, record, McpFlags, deprecated-alias off); direct.
std::uint8_t row(t::Mcp& r, const G& g) {
  return run_mcp_command(r, McpCommandOptions{g.vault, g.profile, false, g.quiet});
}

// run_mcp_command with the deprecated-alias flag on; direct.
std::uint8_t row(t::Serve& r, const G& g) {
  return run_mcp_command(r, McpCommandOptions{g.vault, g.profile, true, g.quiet});
}

std::uint8_t row(t::McpConfig&, const G&) {
  return deprecated("agent install <agent> --config-only");
}

std::uint8_t row(t::McpTokenRotate&, const G&) { return deprecated("agent token rotate <name>"); }

// run_set_command (V, P, record, Q); direct.
std::uint8_t row(t::Set& r, const G& g) { return run_set_command(r, vault_of(g), g.quiet); }

// run_delete_command (V, P, path, yes, O, J, Q); direct.
std::uint8_t row(t::Delete& r, const G& g) {
  return run_delete_command(vault_of(g), r, g.output_text(), g.json, g.quiet);
}

// First word "review": run_import_review_command (remaining words, V, P, overwrite, J); one
// word: run_import_command (the source, V, P, own options, Q). Direct.
std::uint8_t row(t::Import& r, const G& g) {
  if (!r.args.empty() && r.args.front() == "review") {
    return run_import_review_command(std::span<const std::string>(r.args).subspan(1), vault_of(g),
                                     r.overwrite, g.quiet);
  }
  if (r.args.size() != 1) {
    print_arg_count_error("1", r.args.size());
    return 1;
  }
  return run_import_command(vault_of(g), r, g.quiet);
}

std::uint8_t row(t::VersionArgs&, const G& g) {
  return exit_code_from_result(run_version_command(g.output_text(), g.json));
}

// run_help_command (topic words, the command tree), a returned hint through format_help_hint;
// mapped.
std::uint8_t row(t::Help& r, const G&) {
  auto printed = run_help_command(r.path, stdout);
  if (printed) return 0;
  return exit_code_from_result(unexpected("help: " + printed.error()));
}

// The vault directory first (V, P), then by subcommand: device_list (O, J, Q), device_accept,
// device_pair, device_join, device_add, run_device_revoke (after the initialised check),
// run_device_approval_{list,pair,revoke}; device convention.
std::uint8_t row(t::Device& r, const G& g) {
  auto vault = resolve_vault_path(vault_of(g));
  if (!vault) return print_once(vault.error(), 1);
  if (std::holds_alternative<t::Device::Revoke>(r.command)) {
    auto initialized = require_initialized_vault(*vault);
    if (!initialized) return finish_device(initialized);
  }
  if (std::holds_alternative<t::Device::List>(r.command)) {
    return finish_device(device_list(*vault, g.output_text(), g.json, g.quiet));
  }
  if (auto* join = std::get_if<t::Device::Join>(&r.command)) {
    return finish_device(device_join(*vault, *join, g.quiet));
  }
  if (auto* add = std::get_if<t::Device::Add>(&r.command)) {
    return finish_device(device_add(*vault, *add));
  }
  if (std::holds_alternative<t::Device::Pair>(r.command)) {
    return finish_device(device_pair(*vault, g.quiet));
  }
  if (auto* accept = std::get_if<t::Device::Accept>(&r.command)) {
    if (accept->args.size() != 1) {
      return finish_device(
          unexpected("accepts 1 arg(s), received " + std::to_string(accept->args.size())));
    }
    return finish_device(device_accept(*vault, accept->args.front(), g.quiet));
  }
  if (auto* revoke = std::get_if<t::Device::Revoke>(&r.command)) {
    if (revoke->args.size() != 1) {
      return finish_device(
          unexpected("accepts 1 arg(s), received " + std::to_string(revoke->args.size())));
    }
    return finish_device(device_revoke(*vault, revoke->args.front(), revoke->yes, g.quiet));
  }
  if (std::holds_alternative<t::Device::ApprovalList>(r.command)) {
    return finish_device(run_device_approval_list(*vault, g.quiet));
  }
  if (auto* revoke = std::get_if<t::Device::ApprovalRevoke>(&r.command)) {
    std::string id = revoke->args.empty() ? std::string() : revoke->args.front();
    return finish_device(run_device_approval_revoke(*vault, id, revoke->yes, g.quiet));
  }
  return command_unavailable("device");
}

// config migrate-secrets: the vault directory (V, P; "Error: {}", 1), then migrate_config_secrets
// (JSON when its own --json, J or --output json asks; Q); "Error: {}" and the failure's status.
// validate, get, set, list: the vault of resolve_vault_path_for_config and the file of
// resolve_config_file_path (either failing: "Error: {}", 1), then run_config_validate_command
// (print_error_line and the doctor hint, 6) or run_config_{get,set,list}_command (config
// convention).
std::uint8_t row(t::Config& r, const G& g) {
  if (std::holds_alternative<t::Config::MigrateSecrets>(r.command)) {
    auto vault = resolve_vault_path(vault_of(g));
    if (!vault) return print_once(vault.error(), 1);
    bool json =
        std::get<t::Config::MigrateSecrets>(r.command).json || g.json || g.output_text() == "json";
    auto migrated = migrate_config_secrets(*vault, json, g.quiet);
    if (!migrated) return print_once(migrated.error().text, migrated.error().status);
    return 0;
  }
  auto vault = resolve_vault_path_for_config(vault_of(g));
  if (!vault) return print_once(vault.error(), 1);
  std::optional<std::string> file = std::visit(
      [](const auto& c) -> std::optional<std::string> {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, t::Config::Validate>) {
          return c.path;
        } else if constexpr (std::is_same_v<C, t::Config::MigrateSecrets>) {
          return std::nullopt;
        } else {
          return c.file;
        }
      },
      r.command);
  auto path = resolve_config_file_path(file, *vault);
  if (!path) return print_once(path.error(), 1);
  std::string format = g.json ? "json" : std::string(g.output_text());
  if (auto* validate = std::get_if<t::Config::Validate>(&r.command)) {
    auto result = run_config_validate_command(*path, validate->fix, format, g.quiet);
    if (!result) return finish_config(unexpected(ConfigCommandFailure{1, result.error()}));
    return 0;
  }
  if (std::holds_alternative<t::Config::List>(r.command)) {
    return finish_config(run_config_list_command(*path, g.quiet));
  }
  if (auto* get = std::get_if<t::Config::Get>(&r.command)) {
    return finish_config(run_config_get_command({*path, get->key, format, g.quiet, get->reveal}));
  }
  auto& set = std::get<t::Config::Set>(r.command);
  return finish_config(run_config_set_command({*path, set.key, set.value, g.quiet}));
}

// run_lock_command (V, P, own flag); direct.
std::uint8_t row(t::Lock&, const G& g) { return run_lock_command(vault_of(g), g.quiet); }

// run_unlock_command (V, P, ttl and own options); direct.
std::uint8_t row(t::Unlock& r, const G& g) { return run_unlock_command(vault_of(g), r); }

// run_update_command (args, O, Q, J); direct.
std::uint8_t row(t::Update&, const G&) { return command_unavailable("update"); }

// auth status: run_auth_status_command; auth set: run_auth_set_command; auth
// rotate-passphrase: run_rotate_passphrase_command; V, P, O, J and own options; direct.
std::uint8_t row(t::Auth& r, const G& g) {
  if (auto* set = std::get_if<t::Auth::Set>(&r.command)) {
    return run_auth_set_command(vault_of(g), set->method, g.quiet);
  }
  if (auto* rotate = std::get_if<t::Auth::RotatePassphrase>(&r.command)) {
    return run_rotate_passphrase_command(vault_of(g), rotate->reencrypt, rotate->yes, g.quiet);
  }
  return run_auth_status_command(vault_of(g), g.output_text(), g.json, g.quiet);
}

}  // namespace

std::uint8_t dispatch_command(tree::Commands& command, const GlobalOptions& globals) {
  return std::visit([&](auto& record) { return row(record, globals); }, command);
}

}  // namespace quillbox::cli
