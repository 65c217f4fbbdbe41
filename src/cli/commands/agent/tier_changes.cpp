#include "cli/commands/agent/tier_changes.hpp"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/clock.hpp"
#include "base/files.hpp"
#include "base/utf8.hpp"
#include "cli/commands/agent/agent_install.hpp"
#include "cli/commands/agent/agent_tokens.hpp"
#include "cli/commands/agent/skill_install.hpp"
#include "cli/commands/agent/table_text.hpp"
#include "cli/commands/config_files.hpp"
#include "cli/frame/input.hpp"
#include "core/config_read.hpp"
#include "core/config_writer.hpp"
#include "mcp/tools/catalog.hpp"
#include "store/registries/agent_tokens.hpp"
#include "store/store_error.hpp"

namespace quillbox::cli {
namespace {

CommandError as_error(std::string text) { return CommandError(std::move(text)); }

Result<void, CommandError> say(bool to_stderr, std::string_view text) {
  bool written = to_stderr ? write_stderr(text) : write_stdout(text);
  if (!written) return unexpected(CommandError(IoError::from_errno(errno).text()));
  return {};
}

struct VaultConfig {
  std::string path;
  core::Config config;
};

Result<VaultConfig, CommandError> load_vault_config(const std::string& vault_dir) {
  VaultConfig loaded{store::join_vault_path(vault_dir, "config.yaml"), {}};
  auto config = core::load_config(loaded.path);
  if (!config) {
    return unexpected(
        CommandError("load config: " + format_config_read_error(loaded.path, config.error())));
  }
  loaded.config = std::move(*config);
  return loaded;
}

std::string joined(const std::vector<std::string>& items, std::string_view empty) {
  if (items.empty()) return std::string(empty);
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i > 0 ? ", " : "") + items[i];
  return out;
}

std::string trimmed(std::string_view text) {
  std::size_t start = text.find_first_not_of(" \t\r\n\f\v");
  if (start == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of(" \t\r\n\f\v");
  return std::string(text.substr(start, end - start + 1));
}

}  // namespace

std::vector<TierDiffRow> tier_diff_rows(const core::AgentProfile& a, const core::AgentProfile& b) {
  std::vector<TierDiffRow> rows;
  auto flag = [&](std::string_view name, bool x, bool y) {
    rows.push_back({std::string(name), x ? "true" : "false", y ? "true" : "false", x != y});
  };
  flag("canWrite", a.can_write, b.can_write);
  flag("canRunCommands", a.can_run_commands, b.can_run_commands);
  flag("canManageConfig", a.can_manage_config, b.can_manage_config);
  flag("canUseClipboard", a.can_use_clipboard, b.can_use_clipboard);
  flag("canUseAutotype", a.can_use_autotype, b.can_use_autotype);
  flag("canReadValues", a.can_read_values, b.can_read_values);
  flag("exposeValueTools", a.expose_value_tools, b.expose_value_tools);
  flag("autoUnseal", a.auto_unseal, b.auto_unseal);
  flag("requireApproval", a.require_approval, b.require_approval);
  rows.push_back({"approvalMode", a.approval_mode.value_or(""), b.approval_mode.value_or(""),
                  a.approval_mode != b.approval_mode});
  std::string exec_a = joined(a.allowed_executables, "(none)");
  std::string exec_b = joined(b.allowed_executables, "(none)");
  rows.push_back({"allowedExecutables", exec_a, exec_b, exec_a != exec_b});
  std::string tools_a = joined(a.allowed_tools, "(all)");
  std::string tools_b = joined(b.allowed_tools, "(all)");
  rows.push_back({"allowedTools", tools_a, tools_b, tools_a != tools_b});
  auto quota = [&](std::string_view name, std::int64_t x, std::int64_t y) {
    if (x != y) rows.push_back({std::string(name), std::to_string(x), std::to_string(y), true});
  };
  quota("maxReadsPerHour", a.max_reads_per_hour, b.max_reads_per_hour);
  quota("maxReadsPerDay", a.max_reads_per_day, b.max_reads_per_day);
  quota("maxSecretsInSession", a.max_secrets_in_session, b.max_secrets_in_session);
  return rows;
}

namespace {

std::string diff_table(std::string_view name, std::string_view current, std::string_view target,
                       std::string_view reason, const std::vector<TierDiffRow>& rows) {
  std::string out = "Agent:   " + std::string(name) + "\nCurrent: " + std::string(current) +
                    "\nTarget:  " + std::string(target) + "\n";
  if (!reason.empty()) out += "Reason:  " + std::string(reason) + "\n";
  out += "\nTier changes:\n  FIELD                    CURRENT                  NEW\n  " +
         std::string(72, '-') + "\n";
  for (const TierDiffRow& row : rows) {
    if (row.changed) {
      out += "  \u2713 " + pad_column(row.field, 22) + " " + pad_column(row.current, 24) + " " +
             row.next + "\n";
    } else {
      out += "  " + pad_column(row.field, 23) + " " + pad_column(row.current, 24) + " " + row.next +
             " (unchanged)\n";
    }
  }
  return out + "\n";
}

// The platform has no biometric backend: with --yes that is a refusal, otherwise a notice
// before the interactive confirmation.
CommandResult verify_tier_upgrade_biometric(bool yes) {
  if (yes) {
    return unexpected(
        CommandError("biometric verification is required for non-interactive tier upgrades on this "
                     "platform.\nRe-run with --no-biometric to bypass (not recommended)"));
  }
  return say(true,
             "\u26a0 Biometric verification is not available on this platform.\n"
             "   The upgrade will proceed after interactive confirmation.\n");
}

bool confirm_tier_upgrade(std::string_view name, std::string_view target) {
  if (::isatty(STDIN_FILENO) != 1) return false;
  (void)say(true, "Upgrade agent " + std::string(name) + " from current tier to " +
                      std::string(target) + "? [y/N] ");
  auto line = read_stdin_raw();
  if (!line) return false;
  std::string answer = trimmed(utf8_lossy(as_text(line->bytes.span())));
  for (char& c : answer) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return answer == "y" || answer == "yes";
}

// One registry write revokes the agent's tokens and issues the new one, so that a failure
// never leaves the agent with neither.
CommandResult rotate_upgraded_token(const std::string& vault_dir, std::string_view name,
                                    std::string_view target) {
  auto hash = mcp::tool_registry_hash();
  if (!hash) return unexpected(CommandError("compute tool registry hash: " + hash.error()));
  std::string label = "upgrade-" + std::string(name) + "-" + std::string(target);
  if (auto opened = store::open_token_registry_dir(vault_dir); !opened) {
    return unexpected(CommandError(opened.error().display()));
  }
  TokenMint mint{vault_dir,
                 std::string(name),
                 {"*"},
                 0,
                 label,
                 *hash,
                 "rotate this agent's MCP token for the upgraded tier"};
  MintApproval approved = TRY(approve_token_mint(mint));
  store::TokenRequest request;
  request.allowed_tools = {"*"};
  request.label = label;
  request.agent_name = std::string(name);
  request.tool_registry_hash = *hash;
  auto issued = store::rotate_agent_token(vault_dir, request, system_clock().now());
  if (!issued) {
    return unexpected(
        CommandError("create token for " + std::string(name) + ": " + issued.error().display()));
  }
  TRY(check_value_gate(vault_dir, approved.gate.audit(), approved.approval));
  // The new value goes where the agent reads it; the screen names the file, never the value.
  auto file = agent::write_agent_token_file(vault_dir, name, issued->secret.view());
  if (!file) return unexpected(CommandError("write token file: " + file.error()));
  return say(false, "\u2713 Token rotated: " + *file + " (id=" + issued->record.id + ")\n");
}

// A managed skill file follows the new tier; a failure is reported and the upgrade still stands.
CommandResult refresh_upgraded_skill(const std::string& vault_dir, std::string_view name,
                                     const core::AgentProfile& profile, std::string_view target) {
  if (profile.skill_path.empty()) return {};
  std::string path = agent::expand_skill_home_path(profile.skill_path);
  auto refreshed = agent::refresh_skill_file(vault_dir, name, path, target);
  if (!refreshed) return say(false, "\u26a0 Skill refresh: " + refreshed.error() + "\n");
  return say(false, "\u2713 Skill refreshed at " + *refreshed + "\n");
}

}  // namespace

CommandResult run_agent_upgrade(const VaultSelection& vault, const AgentUpgradeOptions& o) {
  std::string dir = TRY_MAP(resolve_vault_path(vault), as_error);
  if (o.args.size() != 1) {
    return unexpected(CommandError("accepts 1 arg(s), received " + std::to_string(o.args.size())));
  }
  const std::string& name = o.args.front();
  if (o.tier.empty()) {
    return unexpected(CommandError("--tier is required (valid: safe, standard, admin)"));
  }
  if (o.yes && o.reason.empty()) {
    return unexpected(CommandError("--reason is required when using --yes"));
  }
  if (o.tier != "safe" && o.tier != "standard" && o.tier != "admin" && o.tier != "read-only") {
    return unexpected(
        CommandError("invalid tier " + o.tier + ": valid values are safe, standard, admin"));
  }
  std::string target = o.tier == "safe" ? std::string(core::kTierReadOnly) : o.tier;
  VaultConfig loaded = TRY(load_vault_config(dir));
  auto found = loaded.config.agents.find(name);
  if (found == loaded.config.agents.end()) {
    return unexpected(CommandError("agent " + name + " not found in config"));
  }
  const core::AgentProfile& current_profile = found->second;
  std::string current = current_profile.tier && !current_profile.tier->empty()
                            ? *current_profile.tier
                            : std::string("custom");
  if (current == target) {
    return unexpected(CommandError("agent " + name + " is already at tier " + target));
  }
  core::AgentProfile next = current_profile;
  core::apply_agent_tier_defaults(next, target);
  next.tier = target;
  TRY(say(true,
          diff_table(name, current, target, o.reason, tier_diff_rows(current_profile, next))));
  if (o.dry_run) return say(true, "[DRY-RUN] No changes written.\n");
  if (!o.no_biometric) TRY(verify_tier_upgrade_biometric(o.yes));
  if (!o.yes && !confirm_tier_upgrade(name, target)) return say(true, "Upgrade canceled.\n");

  found->second = next;
  if (auto saved = core::save_config(loaded.config, loaded.path); !saved) {
    return unexpected(CommandError("save config: " + saved.error().message()));
  }
  TRY(say(true, "\u2713 Profile for " + name + " upgraded to " + target + "\n"));
  if (o.rotate_token) TRY(rotate_upgraded_token(dir, name, target));
  return refresh_upgraded_skill(dir, name, next, target);
}

std::string_view inferred_tier(const core::AgentProfile& profile) {
  if (profile.can_run_commands) return core::kTierAdmin;
  if (profile.can_write) return core::kTierStandard;
  return "safe";
}

CommandResult run_migrate_v4(const VaultSelection& vault, bool yes, bool dry_run, bool quiet) {
  std::string dir = TRY_MAP(resolve_vault_path(vault), as_error);
  VaultConfig loaded = TRY(load_vault_config(dir));
  auto report = [&](const std::string& line) -> Result<void, CommandError> {
    if (quiet) return {};
    return say(false, line + "\n");
  };
  // The writer keeps every capability explicit, so a tier's presets widen nothing on reading.
  std::vector<std::pair<std::string, std::string_view>> pending;
  for (const auto& [name, profile] : loaded.config.agents) {
    if (!profile.tier || profile.tier->empty()) pending.emplace_back(name, inferred_tier(profile));
  }
  if (pending.empty()) return report("All profiles already have tier fields.");
  TRY(report("Found " + std::to_string(pending.size()) + " agent profile(s) without tier fields:"));
  for (const auto& [name, tier] : pending)
    TRY(report("  " + name + " \u2192 " + std::string(tier)));
  if (dry_run) return report("Dry-run: no changes written.");
  if (!yes) {
    TRY(say(true, "Migrate agent profiles to v4.0 format (y/N): "));
    auto line = read_stdin_raw();
    if (!line) return unexpected(CommandError("read confirmation: " + line.error().text()));
    if (line->bytes.size() == 0) return unexpected(CommandError("read confirmation: EOF"));
    std::string answer = trimmed(utf8_lossy(as_text(line->bytes.span())));
    if (answer != "y" && answer != "Y") return say(true, "Canceled\n");
  }
  auto bytes = read_file_bounded(loaded.path, core::kMaxConfigFileBytes);
  if (!bytes) return unexpected(CommandError("read config for backup: " + bytes.error().text()));
  if (!*bytes) return unexpected(CommandError("configuration is missing"));
  std::int64_t now = system_clock().now().seconds;
  std::string backup = loaded.path + ".v3-backup-" + std::to_string(now);
  if (auto written = write_file_atomic(backup, **bytes); !written) {
    return unexpected(CommandError("write backup: " + written.error().text()));
  }
  TRY(report("Backup created: " + backup));
  for (const auto& [name, tier] : pending) loaded.config.agents[name].tier = std::string(tier);
  if (auto saved = core::save_config(loaded.config, loaded.path); !saved) {
    return unexpected(CommandError("save migrated config: " + saved.error().message()));
  }
  return report("Migrated " + std::to_string(pending.size()) + " agent profile(s) to v4.0 format.");
}

}  // namespace quillbox::cli
