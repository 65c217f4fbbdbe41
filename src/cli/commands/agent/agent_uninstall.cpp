#include "cli/commands/agent/agent_uninstall.hpp"

#include <fcntl.h>

#include <cctype>

#include "base/unicode_space.hpp"
#include "cli/commands/agent/agent_files.hpp"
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
  write_stderr(
      "Note: MCP server entries in the agent's config file (e.g. mcp.json) must be removed "
      "manually.\n");
  return {};
}

}  // namespace quillbox::cli::agent
