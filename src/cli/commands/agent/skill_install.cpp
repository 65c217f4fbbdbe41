#include "cli/commands/agent/skill_install.hpp"

#include <fcntl.h>

#include <cstdio>
#include <span>

#include "base/go_time.hpp"
#include "base/utf8.hpp"
#include "cli/commands/agent/agent_files.hpp"
#include "cli/commands/agent/agent_tokens.hpp"
#include "cli/commands/agent/skill_files.hpp"
#include "cli/commands/agent/skill_templates.hpp"
#include "cli/frame/shared_routines.hpp"
#include "core/config_read.hpp"
#include "sync/archive/tar_writer.hpp"

namespace quillbox::cli::agent {
namespace {

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Result<void, std::string> write_skill_file(const std::string& path, std::string_view text,
                                           FileOps& ops) {
  auto made = create_parent_dirs(path, 0777, ops);
  if (!made) {
    // create_parent_dirs words its failure "create directory: {}".
    return unexpected("create skill directory: " + made.error().substr(18));
  }
  auto fd = ops.openat(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (!fd) return unexpected("write skill file: " + IoError::from(fd.error()).text());
  UniqueFd owned(*fd, ops);
  if (auto written = write_all(*fd, as_bytes(text), ops); !written) {
    return unexpected("write skill file: " + written.error().text());
  }
  return {};
}

Result<void, IoError> backup_skill_file(const std::string& path, FileOps& ops) {
  auto bytes = read_whole_file(path, ops);
  if (!bytes) return unexpected(bytes.error());
  auto fd = ops.openat(AT_FDCWD, path + ".bak", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (!fd) return unexpected(IoError::from(fd.error()));
  UniqueFd owned(*fd, ops);
  return write_all(*fd, as_bytes(*bytes), ops);
}

std::string install_note(std::string_view agent, std::string_view file_name) {
  std::string a(agent);
  return "# " + a + " Orvanel Vault Skill — Manual Install\n\n" +
         "This skill was exported by Orvanel Vault v" + std::string(kToolVersion) + ".\n\n" +
         "## Steps\n\n" + "1. Place " + std::string(file_name) +
         " in your agent's skill directory.\n" + "2. Create a scoped access token:\n" +
         "   quillbox agent token new " + a + " --tools list_entries,get_entry --ttl 90d\n" +
         "3. Restart your agent.\n\n" + "## Verification\n\n" +
         "Run the agent's MCP discovery command to verify Orvanel Vault tools are available.\n";
}

Result<void, std::string> run_refresh(const std::vector<std::string>& args,
                                      const std::string& vault_dir) {
  if (args.size() != 1) {
    return unexpected("accepts 1 arg(s), received " + std::to_string(args.size()));
  }
  const std::string& name = args.front();
  std::string skill_path = lookup_agent_skill_path(vault_dir, name);
  if (skill_path.empty()) return unexpected("no skill path configured for agent " + name);
  auto refreshed = refresh_skill_file(vault_dir, name, skill_path, "safe");
  if (!refreshed) return unexpected("refresh skill: " + refreshed.error());
  std::string line = "Refreshed skill for " + name + " at " + *refreshed + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return {};
}

Result<void, std::string> run_export(const tree::Agent::Skill::Export& args,
                                     const std::string& vault_dir, FileOps& ops) {
  if (args.args.size() != 1) {
    return unexpected("accepts 1 arg(s), received " + std::to_string(args.args.size()));
  }
  const std::string& name = args.args.front();
  std::string output =
      args.output && !args.output->empty() ? *args.output : "quillbox-" + name + "-skill.tar.gz";
  output = clean_slash_path(output);
  auto fd = ops.openat(AT_FDCWD, output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (!fd) return unexpected("create output file: " + IoError::from(fd.error()).text());
  Result<void, std::string> written;
  {
    UniqueFd owned(*fd, ops);
    written = write_skill_archive(*fd, name, vault_dir, ops);
  }
  if (!written) {
    (void)ops.unlinkat(AT_FDCWD, output, 0);
    return unexpected("export skill: " + written.error());
  }
  std::string line = "Exported skill for " + name + " to " + output + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return {};
}

}  // namespace

bool path_has_traversal(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

std::string expand_skill_home_path(std::string_view path, const Environment& env) {
  if (!path.starts_with("~/")) return std::string(path);
  auto home = env.get("HOME");
  if (!home) return std::string(path);
  return join_path(utf8_lossy(*home), path.substr(2));
}

std::string skill_installed_at_now() {
  return format_utc_whole_seconds(format_rfc3339_nano(now_utc_timestamp()));
}

Result<void, std::string> install_skill_file(std::string_view vault_dir, std::string_view agent,
                                             std::string_view target, bool force,
                                             std::string_view tier, FileOps& ops) {
  if (path_has_traversal(target)) {
    return unexpected("target path contains traversal: " + std::string(target));
  }
  SkillTemplateData data = skill_tool_prefixes(agent, vault_dir, skill_installed_at_now());
  data.profile_tier = std::string(tier);
  auto rendered = render_skill(agent, data);
  if (!rendered) return unexpected("render skill: " + rendered.error());
  std::string path = clean_slash_path(target);
  auto existing = read_whole_file(path, ops);
  if (!existing) {
    if (existing.error().os_code == ENOENT) return write_skill_file(path, *rendered, ops);
    return unexpected("read existing skill: " + existing.error().text());
  }
  if (is_managed_skill(*existing)) {
    auto old_digest = parse_skill_frontmatter(*existing);
    if (!old_digest) return unexpected(old_digest.error());
    auto new_digest = parse_skill_frontmatter(*rendered);
    if (!new_digest) return unexpected(new_digest.error());
    if (*old_digest == *new_digest) return {};
    if (auto backed_up = backup_skill_file(path, ops); !backed_up) {
      return unexpected("backup skill: " + backed_up.error().text());
    }
    return write_skill_file(path, *rendered, ops);
  }
  if (!force) return unexpected("skill file exists without managed sentinel: " + path);
  return write_skill_file(path, *rendered, ops);
}

Result<std::string, std::string> refresh_skill_file(std::string_view vault_dir,
                                                    std::string_view agent,
                                                    std::string_view skill_path,
                                                    std::string_view tier, FileOps& ops) {
  std::string expanded = expand_skill_home_path(skill_path);
  if (path_has_traversal(expanded)) {
    return unexpected("target path contains traversal: " + expanded);
  }
  std::string path = clean_slash_path(expanded);
  auto existing = read_whole_file(path, ops);
  if (!existing) {
    if (existing.error().os_code == ENOENT) {
      return unexpected("skill not installed: open " + path + ": no such file or directory");
    }
    return unexpected("read existing skill: " + existing.error().text());
  }
  if (!is_managed_skill(*existing)) {
    return unexpected("skill file exists without managed sentinel: " + path);
  }
  if (auto installed = install_skill_file(vault_dir, agent, path, false, tier, ops); !installed) {
    return unexpected(std::move(installed).error());
  }
  return path;
}

std::string lookup_agent_skill_path(std::string_view vault_dir, std::string_view agent) {
  auto config = core::load_config(join_path(vault_dir, "config.yaml"));
  if (!config) return {};
  auto found = config->agents.find(std::string(agent));
  if (found == config->agents.end()) return {};
  return found->second.skill_path;
}

Result<void, std::string> write_skill_archive(int fd, std::string_view agent,
                                              std::string_view vault_dir, FileOps& ops) {
  SkillTemplateData data = skill_tool_prefixes(agent, vault_dir, skill_installed_at_now());
  auto entry = template_for_agent(agent);
  if (!entry) return unexpected("unknown agent: " + std::string(agent));
  auto rendered = render_skill(agent, data);
  if (!rendered) return unexpected(std::move(rendered).error());
  std::string note = install_note(agent, entry->file_name);
  struct Member {
    std::string_view name;
    std::string_view content;
  };
  Member members[2] = {{entry->file_name, *rendered}, {"INSTALL.md", note}};
  if (members[1].name < members[0].name) std::swap(members[0], members[1]);
  sync::GzipWriter gzip(fd, ops);
  sync::TarBuilder tar(gzip, sync::TarHeaders::kUstar);
  for (const Member& member : members) {
    sync::TarEntry header{std::string(member.name), 0644, 0, 0, member.content.size(), 0, '0'};
    if (auto appended = tar.append(header, as_bytes(member.content)); !appended) {
      return unexpected("write tar entry for " + std::string(member.name) + ": " +
                        appended.error().text());
    }
  }
  if (auto finished = tar.finish(); !finished) return unexpected(finished.error().text());
  if (auto finished = gzip.finish(); !finished) return unexpected(finished.error().text());
  return {};
}

Result<void, std::string> run_agent_skill_command(const tree::Agent::Skill& args,
                                                  const VaultSelection& vault) {
  auto vault_dir = resolve_vault_path(vault);
  if (!vault_dir) return unexpected(std::move(vault_dir).error());
  if (!args.command) return {};
  if (const auto* refresh = std::get_if<tree::Agent::Skill::Refresh>(&*args.command)) {
    return run_refresh(refresh->args, *vault_dir);
  }
  return run_export(std::get<tree::Agent::Skill::Export>(*args.command), *vault_dir,
                    real_file_ops());
}

}  // namespace quillbox::cli::agent
