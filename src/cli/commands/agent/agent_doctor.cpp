#include "cli/commands/agent/agent_doctor.hpp"

#include <cerrno>
#include <cstring>

#include "cli/commands/agent/agent_files.hpp"
#include "cli/commands/agent/skill_files.hpp"
#include "cli/commands/config_files.hpp"
#include "cli/frame/shared_routines.hpp"
#include "core/config_read.hpp"

namespace quillbox::cli::agent {
namespace {

// Lines go out whole; a failed write ends the command with the system's text of it.
class DoctorOutput {
 public:
  explicit DoctorOutput(std::FILE* out) : out_(out) { flockfile(out_); }
  ~DoctorOutput() {
    std::fflush(out_);
    funlockfile(out_);
  }
  DoctorOutput(const DoctorOutput&) = delete;
  DoctorOutput& operator=(const DoctorOutput&) = delete;

  Result<void, std::string> line(const std::string& text) {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), out_) != text.size() || std::fflush(out_) != 0) {
      return unexpected(IoError::from_errno(errno == 0 ? EIO : errno).text());
    }
    return {};
  }

 private:
  std::FILE* out_;
};

#define DOCTOR_LINE(output, text)                                     \
  do {                                                                \
    if (auto printed = (output).line(text); !printed) return printed; \
  } while (false)

}  // namespace

Result<void, std::string> run_agent_doctor(std::string_view agent_view, const VaultSelection& vault,
                                           std::FILE* out, const Environment& env) {
  auto vault_dir = resolve_vault_path(vault, env);
  if (!vault_dir) return unexpected(std::move(vault_dir).error());
  std::string config_path = join_path(*vault_dir, "config.yaml");
  auto config = core::load_config(config_path);
  if (!config) {
    return unexpected("load config: " + format_config_read_error(config_path, config.error()));
  }
  std::string agent(agent_view);
  DoctorOutput output(out);
  auto found = config->agents.find(agent);
  if (found == config->agents.end()) {
    DOCTOR_LINE(output, "❌ No profile found for agent " + agent + "\n");
    DOCTOR_LINE(output, "   Run: quillbox agent install " + agent + "\n");
    return unexpected("agent " + agent + " not configured");
  }
  const core::AgentProfile& profile = found->second;
  DOCTOR_LINE(output,
              "✓ Profile found: " + agent + " (tier=" + profile.tier.value_or("standard") + ")\n");
  if (profile.skill_path.empty()) {
    DOCTOR_LINE(output, "⚠ No skill path configured for agent " + agent + "\n");
    DOCTOR_LINE(output, "   Run: quillbox agent install " + agent + " --skill-only\n");
    return unexpected(std::string("no skill path configured"));
  }
  std::string path = profile.skill_path;
  if (path.starts_with("~/")) {
    if (auto home = env.get("HOME")) path = join_path(*home, path.substr(2));
  }
  auto text = read_whole_file(path);
  if (!text) {
    if (text.error().os_code == ENOENT) {
      DOCTOR_LINE(output, "❌ Skill file not found: " + path + "\n");
      DOCTOR_LINE(output, "   Run: quillbox agent install " + agent + " --skill-only\n");
      return unexpected(std::string("skill file not installed"));
    }
    return unexpected("read skill file: " + text.error().text());
  }
  auto split = split_skill_frontmatter(*text);
  if (!split) {
    (void)output.line("⚠ Skill file exists but has no valid frontmatter\n");
    (void)output.line("   Path: " + path + "\n");
    return unexpected(std::string("invalid skill file frontmatter"));
  }
  const SkillFrontmatter& front = split->frontmatter;
  if (front.managed_by != kSkillManagedBy) {
    DOCTOR_LINE(output, "⚠ Skill file is not managed by Orvanel Vault\n");
    DOCTOR_LINE(output, "   Path: " + path + "\n");
    DOCTOR_LINE(output,
                "   To overwrite: quillbox agent install " + agent + " --skill-only --force\n");
    return unexpected(std::string("unmanaged skill file"));
  }
  DOCTOR_LINE(output, "✓ Skill file is managed by Orvanel Vault\n");
  DOCTOR_LINE(output, "   Path:    " + path + "\n");
  DOCTOR_LINE(output, "   Version: " + front.managed_version + "\n");
  DOCTOR_LINE(output, "   Tier:    " + front.managed_profile_tier + "\n");
  if (skill_body_digest(split->body) != front.managed_hash) {
    DOCTOR_LINE(output, "\n⚠ Skill version drift detected\n");
    DOCTOR_LINE(output, "   Installed:  " + front.managed_version + "\n");
    DOCTOR_LINE(output, "   Expected:   " + std::string(kToolVersion) + "\n");
    DOCTOR_LINE(output, "   Run: quillbox agent skill refresh " + agent + "\n");
    return unexpected(std::string("skill drift detected"));
  }
  DOCTOR_LINE(output, "✓ Skill hash is current (no drift)\n");
  DOCTOR_LINE(output, "\nAll checks passed for " + agent + "\n");
  return {};
}

}  // namespace quillbox::cli::agent
