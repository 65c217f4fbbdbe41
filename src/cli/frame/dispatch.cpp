#include "cli/frame/dispatch.hpp"

#include <unistd.h>

#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/panic.hpp"
#include "cli/commands/add.hpp"
#include "cli/commands/agent/agent_doctor.hpp"
#include "cli/commands/agent/agent_install.hpp"
#include "cli/commands/agent/agent_reports.hpp"
#include "cli/commands/agent/agent_tokens.hpp"
#include "cli/commands/agent/agent_uninstall.hpp"
#include "cli/commands/agent/profile_commands.hpp"
#include "cli/commands/agent/skill_install.hpp"
#include "cli/commands/agent/tier_changes.hpp"
#include "cli/commands/archive_commands.hpp"
#include "cli/commands/audit/audit_views.hpp"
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
#include "cli/commands/intake_command.hpp"
#include "cli/commands/intake_watch.hpp"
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
#include "cli/commands/setup_wizard/setup_command.hpp"
#include "cli/commands/share_commands.hpp"
#include "cli/commands/sync_commands.hpp"
#include "cli/commands/template_command.hpp"
#include "cli/commands/ui/keybindings.hpp"
#include "cli/commands/ui/ui_command.hpp"
#include "cli/commands/update/update_command.hpp"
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
#include "cli/server/approval_pairing.hpp"
#include "cli/server/mcp_command.hpp"
#include "cli/tree/row_records.hpp"

namespace quillbox::cli {
namespace {

using G = GlobalOptions;
namespace t = tree;

VaultSelection vault_of(const G& g) { return {g.vault, g.profile}; }

std::uint8_t fail_with(std::string_view text, std::uint8_t status) {
  print_error_line(text);
  return status;
}

std::uint8_t deprecated(std::string_view replacement) {
  print_error_with_find_hint("This command is deprecated in v4.0. Use: quillbox " +
                             std::string(replacement));
  return 2;
}

// The handlers: one `run` per record, calling one body with the record and the global options
// it names, and turning the body's outcome into the exit status by its result convention
// (result_conventions.hpp; "direct" when the body returns the status itself). A command runs the
// handler of its own record, or else of its nearest ancestor's record (mcp's subcommands run
// mcp's body, which takes the whole record). A command whose body is not part of this build is
// marked so in its row and has no handler.

std::uint8_t run(t::Ui& r, const G& g) {
  if (r.print_keybindings) return finish_standard(as_command_result(print_tui_keybindings(stdout)));
  return finish_standard(run_ui_command(vault_of(g)));
}

std::uint8_t run(t::Completion& r, const G&) {
  std::optional<std::string_view> shell;
  if (r.shell) shell = *r.shell;
  return run_completion_command(shell, r.no_descriptions);
}

// Locked-aware.
std::uint8_t run(t::Run& r, const G& g) { return run_run_command(vault_of(g), r); }

// Locked-aware; `args` is not passed.
std::uint8_t run(t::Broker& r, const G& g) {
  return finish_locked_aware(run_broker_command(r, vault_of(g)));
}

std::uint8_t run(t::Share::Revoke& r, const G& g) {
  return finish_standard(run_share_revoke(vault_of(g), g.quiet, r.grant_id));
}

std::uint8_t run(t::Share::List& r, const G& g) {
  return finish_standard(run_share_list(vault_of(g), g.quiet, g.json, g.output_text(), r));
}

std::uint8_t run(t::Approval& r, const G& g) { return finish_standard(run_approval_command(r, g)); }

std::uint8_t run(t::Policy& r, const G& g) {
  return finish_standard(run_policy_command(r, g.vault, g.profile));
}

// Only prints its notice.
std::uint8_t run(t::Agent::Setup&, const G&) { return deprecated("agent install <name>"); }

std::uint8_t run(t::Agent::List&, const G& g) { return exit_code_from_result(run_agent_list(g)); }

std::uint8_t run(t::Agent::Whoami& r, const G& g) {
  return exit_code_from_result(run_agent_whoami(g, r.output));
}

std::uint8_t run(t::Agent::Token::List& r, const G& g) {
  return exit_code_from_result(run_agent_token_list(vault_of(g), g.quiet, r.name));
}

std::uint8_t run(t::Agent::Token::New& r, const G& g) {
  return exit_code_from_result(
      run_agent_token_mint(vault_of(g), g.quiet, {r.name, r.tools, r.ttl, r.label, false}));
}

std::uint8_t run(t::Agent::Token::Rotate& r, const G& g) {
  return exit_code_from_result(
      run_agent_token_mint(vault_of(g), g.quiet, {r.name, r.tools, r.ttl, r.label, true}));
}

std::uint8_t run(t::Agent::Token::Revoke& r, const G& g) {
  return exit_code_from_result(run_agent_token_revoke(vault_of(g), g.quiet, r.name, r.token_id));
}

std::uint8_t run(t::Agent::Profile::Show& r, const G& g) {
  return exit_code_from_result(run_agent_profile_show(vault_of(g), r.name, r.output));
}

std::uint8_t run(t::Agent::Profile::Export& r, const G& g) {
  return exit_code_from_result(run_agent_profile_export(vault_of(g), r.name, r.output));
}

std::uint8_t run(t::Agent::Profile::Edit& r, const G& g) {
  return exit_code_from_result(run_agent_profile_edit(vault_of(g), r.name));
}

std::uint8_t run(t::Agent::Upgrade& r, const G& g) {
  return exit_code_from_result(run_agent_upgrade(
      vault_of(g), {r.args, r.tier, r.reason, r.yes, r.dry_run, r.rotate_token, r.no_biometric}));
}

std::uint8_t run(t::Migrate::V4& r, const G& g) {
  return exit_code_from_passphrase_result(run_migrate_v4(vault_of(g), r.yes, r.dry_run, g.quiet));
}

std::uint8_t run(t::Agent::Audit& r, const G& g) {
  return exit_code_from_result(run_agent_audit(vault_of(g), {r.name, r.limit, r.since, r.format}));
}

// The global --json and --output json count as the command's own -j.
std::uint8_t run(t::Audit& r, const G& g) {
  bool json = r.audit_json || g.json || g.output_text() == "json";
  return exit_code_from_result(
      run_audit_log(vault_of(g), {r.agent, r.tail, r.since, r.failed, json}));
}

std::uint8_t run(t::Audit::RotateKey&, const G& g) {
  return exit_code_from_result(run_audit_rotate_key(vault_of(g)));
}

std::uint8_t run(t::Audit::Export& r, const G& g) {
  AuditExportRequest request;
  request.options = {r.agent, r.action, r.since, r.format, r.failed, r.redact_paths};
  request.verify = r.verify_hmac;
  request.output = r.output;
  return exit_code_from_result(run_audit_export(vault_of(g), request));
}

std::uint8_t run(t::Agent::Doctor& r, const G& g) {
  return exit_code_from_result(as_command_result(agent::run_agent_doctor(r.name, vault_of(g))));
}

// The command's own --output and --quiet; the global --json wins over --output.
std::uint8_t run(t::Agent::Install& r, const G& g) {
  return exit_code_from_result(agent::run_agent_install(r, vault_of(g), g.json, isatty(0) == 1));
}

// The confirmation is read from standard input.
std::uint8_t run(t::Agent::Uninstall& r, const G& g) {
  return exit_code_from_result(agent::run_agent_uninstall(r, vault_of(g), stdin, isatty(0) == 1));
}

// refresh and export; a bare `agent skill` does nothing.
std::uint8_t run(t::Agent::Skill& r, const G& g) {
  return exit_code_from_result(as_command_result(agent::run_agent_skill_command(r, vault_of(g))));
}

std::uint8_t run(t::Init& r, const G& g) { return run_init_command(vault_of(g), r, g.quiet); }

std::uint8_t run(t::Setup& r, const G& g) {
  return run_setup_wizard(vault_of(g), r.keep_on_error, r.no_resume);
}

std::uint8_t run(t::Add& r, const G& g) { return run_add_command(r, vault_of(g), g.quiet); }

std::uint8_t run(t::Edit& r, const G& g) {
  return exit_code_from_entry_result(run_edit_command(vault_of(g), {r.name, r.editor}, g.quiet));
}

// Surplus words end the run first.
std::uint8_t run(t::List& r, const G& g) {
  if (!r.extra.empty()) {
    print_arg_count_error("at most 1", 1 + r.extra.size());
    return 1;
  }
  return run_list_command(vault_of(g), r.prefix, g.output_text(), g.json, g.quiet);
}

// Surplus words end the run first.
std::uint8_t run(t::Get& r, const G& g) {
  if (!r.extra.empty()) {
    print_arg_count_error("1", 1 + r.extra.size());
    return 1;
  }
  return run_get_command(vault_of(g), r, g.output_text(), g.json, g.quiet);
}

std::uint8_t run(t::Find& r, const G& g) {
  return run_search_command(vault_of(g), r, g.output_text(), g.json, g.quiet);
}

std::uint8_t run(t::Generate& r, const G& g) {
  return exit_code_from_result(run_generate_command(
      r, vault_of(g), {.output = g.output_text(), .json = g.json, .global_quiet = g.quiet}));
}

// The directory only.
std::uint8_t run(t::Generate::Manpages& r, const G&) {
  return exit_code_from_result(as_command_result(generate_manpages(r.directory)));
}

// only and exclude are read as Go string slices.
std::uint8_t run(t::Doctor& r, const G& g) {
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

std::uint8_t run(t::Git& r, const G& g) {
  return run_git_command(vault_of(g), r.action, r.path, g.quiet);
}

std::uint8_t run(t::Recipients& r, const G& g) {
  return run_recipients_command(vault_of(g), r.command, g.output_text(), g.json, g.quiet);
}

// Standard.
std::uint8_t run(t::Migrate::Paths&, const G& g) {
  return finish_standard(run_migrate_paths(g.quiet));
}

std::uint8_t run(t::Migrate::Pseudonymize& r, const G& g) {
  return run_migrate_pseudonymize(vault_of(g), r.yes, g.quiet);
}

std::uint8_t run(t::Migrate::Pq& r, const G& g) {
  return run_migrate_pq(vault_of(g), r.yes, r.dry_run);
}

std::uint8_t run(t::Migrate::Kdf& r, const G& g) {
  return run_migrate_kdf(vault_of(g), r.yes, r.allow_legacy_kdf);
}

std::uint8_t run(t::Migrate::Session& r, const G& g) {
  return run_session_migrate_command(vault_of(g), r.dry_run, g.quiet);
}

std::uint8_t run(t::Dynamic::Generate&, const G& g) { return run_dynamic_generate(vault_of(g)); }

// Mapped.
std::uint8_t run(t::Template::Generate& r, const G& g) {
  return run_template_command(vault_of(g), r, g.json);
}

std::uint8_t run(t::Backup& r, const G& g) { return run_backup_command(vault_of(g), r, g.quiet); }

std::uint8_t run(t::Restore& r, const G& g) { return run_restore_command(vault_of(g), r, g.quiet); }

std::uint8_t run(t::File& r, const G& g) { return run_file_command(vault_of(g), r, g.quiet); }

std::uint8_t run(t::Verify& r, const G& g) {
  return run_verify_command(vault_of(g), r.rebuild, r.rebuild_only);
}

// Mapped.
std::uint8_t run(t::Sync& r, const G& g) {
  return finish_standard(run_sync_command(vault_of(g), g.quiet, r));
}

// Standard.
std::uint8_t run(t::Remote::Init& r, const G& g) {
  return finish_standard(run_remote_init(vault_of(g), g.quiet, r));
}

std::uint8_t run(t::Remote::Status&, const G& g) {
  return run_remote_info(vault_of(g), g.output_text(), g.quiet);
}

// Standard.
std::uint8_t run(t::Profile& r, const G& g) {
  return finish_standard(run_profile_command(r, g.vault, g.quiet));
}

// The global --output is the output file when given and not empty.
std::uint8_t run(t::Export& r, const G& g) {
  return run_export_command(vault_of(g), r, g.output, g.quiet);
}

std::uint8_t run(t::StartupProfile& r, const G& g) {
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
    print_error_line(result.error().message);
    return 1;
  }
  return 0;
}

std::uint8_t run(t::Mcp& r, const G& g) {
  return run_mcp_command(r, McpCommandOptions{g.vault, g.profile, false, g.quiet});
}

// The deprecated alias.
std::uint8_t run(t::Serve& r, const G& g) {
  return run_mcp_command(r, McpCommandOptions{g.vault, g.profile, true, g.quiet});
}

std::uint8_t run(t::McpConfig&, const G&) {
  return deprecated("agent install <agent> --config-only");
}

std::uint8_t run(t::McpTokenRotate&, const G&) { return deprecated("agent token rotate <name>"); }

std::uint8_t run(t::Set& r, const G& g) { return run_set_command(r, vault_of(g), g.quiet); }

std::uint8_t run(t::Delete& r, const G& g) {
  return run_delete_command(vault_of(g), r, g.output_text(), g.json, g.quiet);
}

// A first word "review" takes the remaining words to the review command; otherwise the one word
// is the source.
std::uint8_t run(t::Import& r, const G& g) {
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

std::uint8_t run(t::Update& r, const G& g) {
  return run_update_command(r.args, g.output_text(), g.json, g.quiet);
}

std::uint8_t run(t::Intake& r, const G& g) {
  return run_intake_command(r.options, g.json, g.quiet, vault_of(g));
}

std::uint8_t run(t::IntakeWatch& r, const G& g) {
  return run_intake_watch(r, g.json, g.quiet, vault_of(g));
}

std::uint8_t run(t::IntakeWatch::Disable&, const G& g) {
  return disable_intake_launch_agent(g.quiet);
}

std::uint8_t run(t::VersionArgs&, const G& g) {
  return exit_code_from_result(run_version_command(g.output_text(), g.json));
}

// Mapped, a returned hint through format_help_hint.
std::uint8_t run(t::Help& r, const G&) {
  auto printed = run_help_command(r.path, stdout);
  if (printed) return 0;
  return exit_code_from_result(unexpected(CommandError("help: " + printed.error())));
}

// Every device command resolves the vault directory first ("Error: {}", 1), then runs its body
// under the device convention.
template <class Body>
std::uint8_t in_device_vault(const G& g, Body body) {
  auto vault = resolve_vault_path(vault_of(g));
  if (!vault) return fail_with(vault.error(), 1);
  return body(*vault);
}

// "accepts 1 arg(s), received {}" under the device convention unless exactly one word is given.
std::optional<std::uint8_t> refuse_word_count(const std::vector<std::string>& args) {
  if (args.size() == 1) return std::nullopt;
  return finish_device(unexpected("accepts 1 arg(s), received " + std::to_string(args.size())));
}

std::uint8_t run(t::Device::Pair&, const G& g) {
  return in_device_vault(
      g, [&](const std::string& vault) { return finish_device(device_pair(vault, g.quiet)); });
}

std::uint8_t run(t::Device::Join& r, const G& g) {
  return in_device_vault(
      g, [&](const std::string& vault) { return finish_device(device_join(vault, r, g.quiet)); });
}

std::uint8_t run(t::Device::Accept& r, const G& g) {
  return in_device_vault(g, [&](const std::string& vault) {
    if (auto refused = refuse_word_count(r.args)) return *refused;
    return finish_device(device_accept(vault, r.args.front(), g.quiet));
  });
}

std::uint8_t run(t::Device::List&, const G& g) {
  return in_device_vault(g, [&](const std::string& vault) {
    return finish_device(device_list(vault, g.output_text(), g.json, g.quiet));
  });
}

std::uint8_t run(t::Device::Add& r, const G& g) {
  return in_device_vault(
      g, [&](const std::string& vault) { return finish_device(device_add(vault, r)); });
}

// The vault must be initialised before the words are counted.
std::uint8_t run(t::Device::Revoke& r, const G& g) {
  return in_device_vault(g, [&](const std::string& vault) {
    auto initialized = require_initialized_vault(vault);
    if (!initialized) return finish_device(unexpected(CommandError(initialized.error())));
    if (auto refused = refuse_word_count(r.args)) return *refused;
    return finish_device(device_revoke(vault, r.args.front(), r.yes, g.quiet));
  });
}

std::uint8_t run(t::Device::ApprovalList&, const G& g) {
  return in_device_vault(g, [&](const std::string& vault) {
    return finish_device(as_command_result(run_device_approval_list(vault, g.quiet)));
  });
}

std::uint8_t run(t::Device::ApprovalPair& r, const G& g) {
  return in_device_vault(g, [&](const std::string& vault) {
    return finish_device(run_device_approval_pair(vault, r, g));
  });
}

std::uint8_t run(t::Device::ApprovalRevoke& r, const G& g) {
  return in_device_vault(g, [&](const std::string& vault) {
    std::string id = r.args.empty() ? std::string() : r.args.front();
    return finish_device(as_command_result(run_device_approval_revoke(vault, id, r.yes, g.quiet)));
  });
}

// validate, get, set and list: the vault of resolve_vault_path_for_config and the file of
// resolve_config_file_path (either failing: "Error: {}", 1), then the body with the file and the
// output format.
template <class Body>
std::uint8_t with_config_file(const G& g, const std::optional<std::string>& file, Body body) {
  auto vault = resolve_vault_path_for_config(vault_of(g));
  if (!vault) return fail_with(vault.error(), 1);
  auto path = resolve_config_file_path(file, *vault);
  if (!path) return fail_with(path.error(), 1);
  return body(*path, g.json ? std::string("json") : std::string(g.output_text()));
}

// print_error_line and the doctor hint, 6.
std::uint8_t run(t::Config::Validate& r, const G& g) {
  return with_config_file(g, r.path, [&](const std::string& path, const std::string& format) {
    auto result = run_config_validate_command(path, r.fix, format, g.quiet);
    if (!result)
      return finish_config(unexpected(config_failure(kConfigLoadFailure, result.error())));
    return std::uint8_t{0};
  });
}

std::uint8_t run(t::Config::Get& r, const G& g) {
  return with_config_file(g, r.file, [&](const std::string& path, const std::string& format) {
    return finish_config(run_config_get_command({path, r.key, format, g.quiet, r.reveal}));
  });
}

std::uint8_t run(t::Config::Set& r, const G& g) {
  return with_config_file(g, r.file, [&](const std::string& path, const std::string&) {
    return finish_config(run_config_set_command({path, r.key, r.value, g.quiet}));
  });
}

std::uint8_t run(t::Config::List& r, const G& g) {
  return with_config_file(g, r.file, [&](const std::string& path, const std::string&) {
    return finish_config(run_config_list_command(path, g.quiet));
  });
}

// The vault directory ("Error: {}", 1), then the migration, in JSON when its own --json, the
// global one or --output json asks; "Error: {}" and the failure's status.
std::uint8_t run(t::Config::MigrateSecrets& r, const G& g) {
  auto vault = resolve_vault_path(vault_of(g));
  if (!vault) return fail_with(vault.error(), 1);
  bool json = r.json || g.json || g.output_text() == "json";
  auto migrated = migrate_config_secrets(*vault, json, g.quiet);
  if (!migrated) return fail_with(migrated.error().message, migrated.error().exit_code);
  return 0;
}

std::uint8_t run(t::Lock&, const G& g) { return run_lock_command(vault_of(g), g.quiet); }

std::uint8_t run(t::Unlock& r, const G& g) { return run_unlock_command(vault_of(g), r); }

std::uint8_t run(t::Auth::Status&, const G& g) {
  return run_auth_status_command(vault_of(g), g.output_text(), g.json, g.quiet);
}

std::uint8_t run(t::Auth::Set& r, const G& g) {
  return run_auth_set_command(vault_of(g), r.method, g.quiet);
}

std::uint8_t run(t::Auth::RotatePassphrase& r, const G& g) {
  return run_rotate_passphrase_command(vault_of(g), r.reencrypt, r.yes, g.quiet);
}

// From each row to what runs it, built at compile time.

using Handler = std::uint8_t (*)(t::Commands&, const G&);
constexpr std::size_t kRowCount = t::kCommandRows.size();
constexpr std::size_t kNoRow = kRowCount;

template <std::size_t Row>
constexpr bool kHasOwnHandler = requires(t::RowRecordT<Row>& record, const G& g) {
  { run(record, g) } -> std::same_as<std::uint8_t>;
};

// The row whose record's handler runs the command: its own, else its nearest ancestor's.
template <std::size_t Row>
constexpr std::size_t handling_row() {
  if constexpr (Row == t::kRoot) {
    return kNoRow;
  } else if constexpr (kHasOwnHandler<Row>) {
    return Row;
  } else {
    return handling_row<t::kRowParents[Row]>();
  }
}

template <std::size_t Row>
std::uint8_t run_record(t::Commands& command, const G& g) {
  auto* record = t::find_row_record<Row>(command);
  if (record == nullptr) panic("dispatch: the command line holds no record of the chosen command");
  return run(*record, g);
}

template <std::size_t Row>
std::uint8_t answer_unavailable(t::Commands&, const G&) {
  return command_unavailable(t::kCommandRows[Row].unavailable_name());
}

template <std::size_t Row>
constexpr Handler handler_of() {
  constexpr const t::CommandSpec& spec = t::kCommandRows[Row];
  if constexpr (spec.has(t::kUnavailable)) {
    static_assert(!kHasOwnHandler<Row>, "a command marked unavailable has a handler");
    return &answer_unavailable<Row>;
  } else if constexpr (Row == t::kRoot || spec.has(t::kSubcommandRequired)) {
    return nullptr;  // never chosen: the parser asks for a subcommand
  } else {
    constexpr std::size_t kHandling = handling_row<Row>();
    static_assert(kHandling != kNoRow, "a command that can run has no handler");
    return &run_record<kHandling>;
  }
}

// Whether a parsed command line chose the row (or one of its subcommands).
template <std::size_t Row>
bool chose(t::Commands& command) {
  return t::find_row_record<Row>(command) != nullptr;
}

template <std::size_t... Row>
consteval auto handlers(std::index_sequence<Row...>) {
  return std::array<Handler, sizeof...(Row)>{handler_of<Row>()...};
}
template <std::size_t... Row>
consteval auto choosers(std::index_sequence<0, Row...>) {
  return std::array<bool (*)(t::Commands&), sizeof...(Row) + 1>{nullptr, &chose<Row>...};
}
template <std::size_t... Row>
consteval auto handling_rows(std::index_sequence<Row...>) {
  return std::array<std::size_t, sizeof...(Row)>{
      (t::kCommandRows[Row].has(t::kUnavailable) ? kNoRow : handling_row<Row>())...};
}
constexpr auto kHandlers = handlers(std::make_index_sequence<kRowCount>());
constexpr auto kHandlingRows = handling_rows(std::make_index_sequence<kRowCount>());
constexpr auto kChoosers = choosers(std::make_index_sequence<kRowCount>());

}  // namespace

std::uint8_t dispatch_command(tree::Commands& command, const GlobalOptions& globals) {
  // A chosen command follows its parent in the table, so the last chosen row is the command
  // itself rather than one of its ancestors.
  for (std::size_t row = kRowCount - 1; row > 0; --row) {
    if (!kChoosers[row](command)) continue;
    if (kHandlers[row] == nullptr) panic("dispatch: a command that cannot run was chosen");
    return kHandlers[row](command, globals);
  }
  panic("dispatch: the command line chose no command");
}

std::optional<tree::CommandIndex> handling_row(tree::CommandIndex command) {
  std::size_t row = kHandlingRows.at(command);
  if (row == kNoRow || kHandlers[command] == nullptr) return std::nullopt;
  return static_cast<tree::CommandIndex>(row);
}

}  // namespace quillbox::cli
