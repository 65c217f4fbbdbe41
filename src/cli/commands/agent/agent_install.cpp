#include "cli/commands/agent/agent_install.hpp"

#include <algorithm>

#include "base/unicode_space.hpp"
#include "cli/commands/agent/agent_files.hpp"
#include "cli/commands/agent/agent_tokens.hpp"
#include "cli/commands/agent/agent_tools.hpp"
#include "cli/commands/agent/client_config.hpp"
#include "cli/commands/agent/http_transport.hpp"
#include "cli/commands/agent/skill_install.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/frame/value_gate.hpp"
#include "core/agent_profile.hpp"
#include "core/config_read.hpp"
#include "core/config_writer.hpp"
#include "mcp/tools/catalog.hpp"
#include "store/registries/agent_tokens.hpp"

namespace quillbox::cli::agent {
namespace {

// An error already printed passes through every wrapping unchanged.
CommandError wrap(std::string_view prefix, CommandError error) {
  if (error.reported) return error;
  error.message = std::string(prefix) + error.message;
  return error;
}

std::string clean_backslashes(std::string_view path) {
  std::string slashed(path);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  return clean_slash_path(slashed);
}

// The environment of a bare `quillbox` that a tool starts: neither QUILLBOX_VAULT nor
// QUILLBOX_PROFILE chooses its vault.
class WithoutVaultChoice : public Environment {
 public:
  explicit WithoutVaultChoice(const Environment& base) : base_(base) {}
  std::optional<std::string> get(std::string_view name) const override {
    if (name == "QUILLBOX_VAULT" || name == "QUILLBOX_PROFILE") return std::nullopt;
    return base_.get(name);
  }

 private:
  const Environment& base_;
};

std::string registry_failure(const store::StoreError& error) {
  switch (error.kind) {
    case store::StoreErrorKind::kRequiredFileMissing:
    case store::StoreErrorKind::kReadFailed:
      return "load token registry: " + error.display();
    case store::StoreErrorKind::kWriteFailed:
      return "save token registry: " + error.display();
    case store::StoreErrorKind::kMessage:
      // The registry words its own issuing failures ("create token: write token registry: ...").
      return error.display();
    default:
      return "create token: " + error.display();
  }
}

Result<std::string, CommandError> mint_install_token(std::string_view vault_dir,
                                                     std::string_view agent) {
  if (auto valid = validate_agent_name(agent); !valid) {
    return unexpected(CommandError(std::move(valid).error()));
  }
  auto hash = mcp::tool_registry_hash();
  if (!hash) return unexpected(CommandError("compute tool registry hash: " + hash.error()));
  std::string dir(vault_dir);
  std::string label = "agent-install-" + std::string(agent);
  if (auto opened = store::open_token_registry_dir(dir); !opened) {
    return unexpected(CommandError(opened.error().display()));
  }
  TokenMint mint{
      dir, std::string(agent), {"*"}, 0, label, *hash, "mint the install token for this agent"};
  auto approved = approve_token_mint(mint);
  if (!approved) return unexpected(std::move(approved).error());
  store::TokenRequest request;
  request.allowed_tools = {"*"};
  request.label = label;
  request.agent_name = std::string(agent);
  request.tool_registry_hash = *hash;
  auto issued = store::issue_agent_token(dir, request, system_clock().now());
  if (!issued) return unexpected(CommandError(registry_failure(issued.error())));
  if (auto checked = check_value_gate(dir, approved->gate.audit(), approved->approval); !checked) {
    return unexpected(std::move(checked).error());
  }
  auto file = write_agent_token_file(dir, agent, issued->secret.view());
  if (!file) return unexpected(CommandError("write token file: " + file.error()));
  return issued->record.id;
}

}  // namespace

bool bare_run_opens_vault(std::string_view vault_dir, std::string_view home) {
  if (clean_backslashes(vault_dir) != clean_backslashes(std::string(home) + "/.quillbox")) {
    return false;
  }
  WithoutVaultChoice env(process_environment());
  auto bare = resolve_vault_path_early(VaultSelection{}, env);
  return bare && clean_backslashes(*bare) == clean_backslashes(vault_dir);
}

Result<void, std::string> validate_agent_name(std::string_view name) {
  if (trim_unicode_space(name).empty())
    return unexpected(std::string("agent name must not be empty"));
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
      name == "." || name.find("..") != std::string_view::npos) {
    return unexpected("invalid agent name " + std::string(name) +
                      ": must not contain path separators or parent references");
  }
  return {};
}

Result<std::string, std::string> write_agent_token_file(std::string_view vault_dir,
                                                        std::string_view agent,
                                                        std::string_view token) {
  if (auto valid = validate_agent_name(agent); !valid) return unexpected(std::move(valid).error());
  std::string dir = join_path(vault_dir, "mcp-tokens");
  if (auto made = ensure_private_dir(dir); !made) {
    return unexpected("create token directory: create directory: " + made.error().text());
  }
  std::string path = join_path(dir, std::string(agent) + ".token");
  std::string content = std::string(token) + "\n";
  auto written = write_agent_file(path, content);
  std::fill(content.begin(), content.end(), '\0');
  if (!written) return unexpected("write token file: " + written.error());
  return path;
}

AgentConfigValue stdio_server_entry(std::string_view tool, std::string_view vault_dir,
                                    std::string_view home, std::string_view agent) {
  ConfigArray args;
  if (!bare_run_opens_vault(vault_dir, home)) {
    args.push_back(AgentConfigValue::string("--vault"));
    args.push_back(AgentConfigValue::string(std::string(vault_dir)));
  }
  for (std::string_view word : {"mcp", "--stdio", "--agent"}) {
    args.push_back(AgentConfigValue::string(std::string(word)));
  }
  args.push_back(AgentConfigValue::string(std::string(agent)));
  if (tool == "opencode") {
    // opencode refuses its whole file over an entry without its own "type"; its command is the
    // program and its arguments in one list.
    args.insert(args.begin(), AgentConfigValue::string("quillbox"));
    return AgentConfigValue::table({{"type", AgentConfigValue::string("local")},
                                    {"command", AgentConfigValue::array(std::move(args))},
                                    {"enabled", AgentConfigValue::boolean(true)}});
  }
  return AgentConfigValue::table({{"command", AgentConfigValue::string("quillbox")},
                                  {"args", AgentConfigValue::array(std::move(args))},
                                  {"timeout", AgentConfigValue::integer(120)}});
}

Result<AgentInstallResult, CommandError> install_agent(std::string_view vault_dir,
                                                       std::string_view home,
                                                       std::string_view agent_view,
                                                       const AgentInstallOptions& options) {
  std::string agent(agent_view);
  auto target = find_install_target(agent);
  if (!target) return unexpected(CommandError("unsupported agent " + agent));
  if (!detect_agent(home, *target).detected) {
    return unexpected(CommandError("agent " + std::string(target->display_name) +
                                   " not detected (checked binary in PATH and config files)"));
  }
  AgentInstallResult result;
  result.agent_name = agent;
  result.tier = options.tier;
  result.method = options.http ? "http" : "stdio";
  if (auto valid = validate_agent_name(agent); !valid) {
    return unexpected(CommandError("create agent profile: " + valid.error()));
  }

  std::string config_path = join_path(vault_dir, "config.yaml");
  core::Config config;
  auto loaded = core::load_config(config_path);
  if (loaded) {
    config = std::move(*loaded);
  } else if (loaded.error().kind == core::ConfigErrorKind::kRead &&
             loaded.error().io.os_code == ENOENT) {
    config = core::default_config(std::string(vault_dir));
  } else {
    return unexpected(CommandError("load config: " + loaded.error().message()));
  }
  auto existing = config.agents.find(agent);
  // The built-in profiles are part of every configuration; only one the vault's file defines
  // or changed counts as an existing agent.
  core::AgentProfiles builtins = core::builtin_agent_profiles();
  auto builtin = builtins.find(agent);
  bool defined = existing != config.agents.end() &&
                 (builtin == builtins.end() || !(builtin->second == existing->second));
  if (defined && !options.force && !options.dry_run) {
    return unexpected(
        CommandError("agent " + agent + " already exists in config (use --force to overwrite)"));
  }
  std::string_view core_tier = options.tier == "admin"      ? core::kTierAdmin
                               : options.tier == "standard" ? core::kTierStandard
                                                            : core::kTierReadOnly;
  core::AgentProfile profile;
  core::apply_agent_tier_defaults(profile, core_tier);
  profile.tier = options.tier;
  if (existing != config.agents.end()) {
    profile.skill_path = existing->second.skill_path;
    profile.skill_version = existing->second.skill_version;
  }
  config.agents[agent] = std::move(profile);
  if (!options.dry_run) {
    if (auto saved = core::save_config(config, config_path); !saved) {
      return unexpected(CommandError("save config: " + saved.error().message()));
    }
  }
  result.profile_path = config_path;

  if (!options.skill_only) {
    if (options.dry_run) {
      result.token_id = std::string(kNotGeneratedDryRun);
    } else {
      auto token = mint_install_token(vault_dir, agent);
      if (!token) return unexpected(wrap("create agent token: ", std::move(token).error()));
      result.token_id = std::move(*token);
    }
    AgentConfigValue entry;
    if (options.http) {
      auto http =
          install_http_transport(vault_dir, target->name, agent, options.dry_run, options.quiet);
      if (!http) {
        return unexpected(
            wrap("install MCP config: ", wrap("build server config: ", std::move(http).error())));
      }
      entry = std::move(http->entry);
    } else {
      entry = stdio_server_entry(target->name, vault_dir, home, agent);
    }
    AgentDetection detection = detect_agent(home, *target);
    std::string path = !detection.config_path.empty()
                           ? detection.config_path
                           : expand_home_path(target->config_paths.front(), home);
    result.mcp_config_path = path;
    if (!options.dry_run) {
      auto current = read_client_config(path);
      if (current && *current) {
        std::string backup = path + ".backup";
        if (write_agent_file(backup, **current)) result.backup_path = backup;
      }
    }
    if (auto updated = update_agent_mcp_config(path, *target, entry, options.dry_run); !updated) {
      return unexpected(CommandError("install MCP config: install MCP config for " +
                                     std::string(target->display_name) + ": " + updated.error()));
    }
  }

  if (!options.config_only) {
    std::string skill_path = lookup_agent_skill_path(vault_dir, agent);
    if (skill_path.empty()) {
      core::Config defaults = core::default_config();
      // A name such as "claude" that selected a tool takes the tool's built-in skill path.
      for (std::string_view name : {std::string_view(agent), target->name}) {
        auto builtin = defaults.agents.find(std::string(name));
        if (skill_path.empty() && builtin != defaults.agents.end()) {
          skill_path = builtin->second.skill_path;
        }
      }
    }
    if (skill_path.empty()) {
      return unexpected(
          CommandError("install skill package: cannot determine skill path for agent " + agent));
    }
    result.skill_path = expand_skill_home_path(skill_path);
    if (!options.dry_run) {
      // The skill templates are keyed by the tool; the agent's own name goes into the text.
      auto installed =
          install_skill_file(vault_dir, target->name, result.skill_path, true, options.tier);
      if (!installed) {
        return unexpected(
            CommandError("install skill package: install skill: " + installed.error()));
      }
    }
  }
  return result;
}

Result<void, CommandError> install_detected_agents(std::string_view vault_dir,
                                                   std::string_view home,
                                                   const AgentInstallOptions& options,
                                                   std::string_view format) {
  std::vector<AgentInstallResult> results;
  std::vector<std::string> errors;
  for (const AgentInstallTarget& row : agent_install_targets()) {
    if (!detect_agent(home, row).detected) continue;
    if (!options.quiet) write_stdout("Detected " + std::string(row.display_name) + "\n");
    auto installed = install_agent(vault_dir, home, row.name, options);
    if (installed) {
      results.push_back(std::move(*installed));
    } else {
      errors.push_back(std::string(row.display_name) + ": " + installed.error().message);
    }
  }
  if (!errors.empty()) {
    std::string text = "errors during auto-detect install:";
    for (const std::string& line : errors) text += "\n  " + line;
    return unexpected(CommandError(text));
  }
  auto printed = print_agent_install_summary(results, format, options.quiet);
  if (!printed) return unexpected(CommandError(printed.error()));
  return {};
}

Result<void, CommandError> run_agent_install(const tree::Agent::Install& args,
                                             const VaultSelection& vault, bool global_json,
                                             bool stdin_is_terminal) {
  auto vault_dir = resolve_vault_path(vault);
  if (!vault_dir) return unexpected(CommandError(vault_dir.error()));
  auto home = process_environment().get("HOME");
  if (!home || home->empty()) return unexpected(CommandError("cannot determine home directory"));
  std::string format = global_json ? "json" : args.output;
  if (args.skill_only && args.config_only) {
    return unexpected(CommandError("--skill-only and --config-only cannot be used together"));
  }
  if (args.tier == "standard" || args.tier == "admin") {
    if (!stdin_is_terminal) {
      return unexpected(CommandError(
          "--tier " + args.tier +
          " requires an interactive terminal to confirm the security implications; use --tier "
          "safe (default) for non-interactive installs"));
    }
  } else if (args.tier != "safe") {
    return unexpected(
        CommandError("invalid tier " + args.tier + ": must be one of: safe, standard, admin"));
  }
  AgentInstallOptions options{args.tier,  args.http,    args.skill_only, args.config_only,
                              args.force, args.dry_run, args.quiet};
  if (args.auto_detect) {
    if (!args.args.empty()) {
      return unexpected(CommandError("cannot specify an agent name with --auto-detect"));
    }
    return install_detected_agents(*vault_dir, *home, options, format);
  }
  if (args.args.size() != 1) {
    return unexpected(
        CommandError("requires exactly 1 argument (agent name), or use --auto-detect"));
  }
  auto result = install_agent(*vault_dir, *home, args.args.front(), options);
  if (!result) return unexpected(std::move(result).error());
  auto printed = print_agent_install_summary({*result}, format, args.quiet);
  if (!printed) return unexpected(CommandError(printed.error()));
  return {};
}

}  // namespace quillbox::cli::agent
