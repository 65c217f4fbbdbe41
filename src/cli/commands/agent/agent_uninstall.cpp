#include "cli/commands/agent/agent_uninstall.hpp"

#include <fcntl.h>

#include <cctype>

#include "base/unicode_space.hpp"
#include "cli/commands/agent/agent_files.hpp"
#include "cli/commands/agent/agent_install.hpp"
#include "cli/commands/agent/agent_tools.hpp"
#include "cli/commands/agent/client_config.hpp"
#include "cli/commands/agent/skill_files.hpp"
#include "cli/commands/agent/skill_install.hpp"
#include "cli/commands/config_files.hpp"
#include "cli/frame/error_report.hpp"
#include "core/config_read.hpp"
#include "core/config_writer.hpp"
#include "store/registries/agent_tokens.hpp"

namespace quillbox::cli::agent {
namespace {

void say(const std::string& line) { write_stderr(line + "\n"); }

std::string read_answer(std::FILE* in) {
  std::string line;
  int c = 0;
  while ((c = std::fgetc(in)) != EOF && c != '\n') line += static_cast<char>(c);
  std::string answer(trim_unicode_space(line));
  for (char& ch : answer) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return answer;
}

// Takes the program's server entry for the agent of this vault out of the tool's own file, after a backup of
// the file beside it; the tool is the one the agent's name selected at install. Returns whether
// the user is left with an entry to remove by hand. "--keep-config" keeps the tool's file as it is.
bool remove_tool_entry(std::string_view vault_dir, std::string_view agent, bool keep_config) {
  auto target = find_install_target(agent);
  auto home = process_environment().get("HOME");
  if (!target || !home || home->empty()) return false;
  AgentDetection detection = detect_agent(*home, *target);
  std::string path = !detection.config_path.empty()
                         ? detection.config_path
                         : expand_home_path(target->config_paths.front(), *home);
  std::string entry(target->entry_name);
  auto failed = [&](const std::string& why) {
    say("⚠ Failed to remove MCP server entry " + entry + " from " + path + ": " + why);
    return true;
  };
  auto plan = plan_agent_mcp_entry_removal(path, *target, agent, vault_dir,
                                           bare_run_opens_vault(vault_dir, *home));
  if (!plan) return failed(plan.error());
  switch (plan->outcome) {
    case EntryRemoval::Outcome::kAbsent:
      return false;
    case EntryRemoval::Outcome::kForeign:
      say("⚠ Keeping MCP server entry " + entry + " in " + path +
          ": it does not serve agent " + std::string(agent) + " of this vault");
      return false;
    case EntryRemoval::Outcome::kRemoved:
      break;
  }
  if (keep_config) {
    say("⚠ Keeping MCP server entry " + entry + " in " + path + " (--keep-config)");
    return false;
  }
  std::string backup = path + ".backup";
  if (auto saved = write_agent_file(backup, plan->original); !saved) {
    return failed("back up to " + backup + ": " + saved.error());
  }
  if (auto written = write_agent_file_atomic(path, plan->rendered); !written) {
    return failed(written.error());
  }
  say("✓ Removed MCP server entry " + entry + " from " + path + " (backup: " + backup + ")");
  return false;
}

}  // namespace

Result<void, CommandError> run_agent_uninstall(const tree::Agent::Uninstall& args,
                                               const VaultSelection& vault, std::FILE* answers,
                                               bool answers_from_terminal) {
  auto vault_dir = resolve_vault_path(vault);
  if (!vault_dir) return unexpected(CommandError(vault_dir.error()));
  std::string config_path = join_path(*vault_dir, "config.yaml");
  auto config = core::load_config(config_path);
  if (!config) {
    return unexpected(
        CommandError("load config: " + format_config_read_error(config_path, config.error())));
  }
  const std::string& agent = args.name;
  auto found = config->agents.find(agent);
  if (found == config->agents.end()) {
    return unexpected(CommandError("agent " + agent + " not found in config"));
  }
  core::AgentProfile profile = found->second;

  if (!args.yes) {
    if (!answers_from_terminal) {
      say("Uninstall canceled.");
      return {};
    }
    write_stderr("Remove agent " + agent +
                 " and all associated data? This cannot be undone. [y/N] ");
    std::string answer = read_answer(answers);
    if (answer != "y" && answer != "yes") {
      say("Uninstall canceled.");
      return {};
    }
  }

  if (args.keep_config) {
    say("⚠ Keeping profile for " + agent + " in config (--keep-config)");
  } else {
    config->agents.erase(agent);
    if (auto saved = core::save_config(*config, config_path); !saved) {
      return unexpected(CommandError("save config: " + saved.error().message()));
    }
    say("✓ Profile for " + agent + " removed from config");
  }

  auto revoked = store::revoke_agent_tokens(*vault_dir, agent, system_clock().now());
  if (!revoked) {
    if (revoked.error().kind == store::StoreErrorKind::kWriteFailed) {
      say("⚠ Failed to save token registry: " + revoked.error().display());
    }
  } else if (*revoked > 0) {
    say("✓ Revoked " + std::to_string(*revoked) + " token(s) for " + agent);
  }

  std::string token_file = join_path(join_path(*vault_dir, "mcp-tokens"), agent + ".token");
  struct stat st {};
  if (::lstat(token_file.c_str(), &st) == 0) {
    if (::unlink(token_file.c_str()) == 0) {
      say("✓ Removed token file " + token_file);
    } else {
      say("⚠ Failed to remove token file " + token_file + ": " + IoError::from_errno(errno).text());
    }
  }

  bool entry_left = remove_tool_entry(*vault_dir, agent, args.keep_config);

  if (args.keep_skill) {
    say("⚠ Keeping skill file (--keep-skill)");
  } else if (!profile.skill_path.empty()) {
    std::string path = clean_slash_path(expand_skill_home_path(profile.skill_path));
    auto text = read_whole_file(path);
    if (text && is_managed_skill(*text)) {
      if (::unlink(path.c_str()) == 0) {
        say("✓ Removed skill file " + path);
      } else {
        say("⚠ Failed to remove skill file " + path + ": " + IoError::from_errno(errno).text());
      }
    }
  }
  write_stderr("\nAgent " + agent + " has been uninstalled.\n");
  if (entry_left) {
    write_stderr(
        "Note: MCP server entries in the agent's config file (e.g. mcp.json) must be removed "
        "manually.\n");
  }
  return {};
}

}  // namespace quillbox::cli::agent
