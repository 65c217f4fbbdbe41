// Skill files: the Markdown documents that tell an agent tool how to use the program's MCP
// tools, rendered from the built-in templates with a YAML front matter that marks them as the
// program's and carries the SHA-256 digest of the body. The front matter is read back to decide
// whether a file may be replaced and whether an installed one has drifted.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "cli/commands/agent/skill_template.hpp"

namespace quillbox::cli::agent {

// managed_by of a file the program wrote.
inline constexpr std::string_view kSkillManagedBy = "orvanel";

struct SkillFrontmatter {
  std::string managed_by;
  std::string managed_version;
  std::string managed_hash;
  std::string managed_profile_tier;
};

// The record of an agent: the tool prefixes for claude-code and hermes, the release version,
// tier "safe" (callers put the wanted tier in its place) and schema version "1".
SkillTemplateData skill_tool_prefixes(std::string_view agent, std::string_view vault_dir,
                                      std::string_view installed_at);

// Front matter and body. "unknown agent: {}" and the template language's errors.
Result<std::string, std::string> render_skill(std::string_view agent,
                                              const SkillTemplateData& data);

struct SplitSkill {
  SkillFrontmatter frontmatter;
  std::string_view body;
};
// Nothing when the text has no readable front matter.
std::optional<SplitSkill> split_skill_frontmatter(std::string_view text);

// "sha256:" and the body's digest; "no frontmatter found: missing opening ---".
Result<std::string, std::string> parse_skill_frontmatter(std::string_view text);

// The front matter reads and its managed_by is exactly "orvanel".
bool is_managed_skill(std::string_view text);

// "sha256:" and the lower-case hexadecimal SHA-256 of the bytes.
std::string skill_body_digest(std::string_view body);

}  // namespace quillbox::cli::agent
