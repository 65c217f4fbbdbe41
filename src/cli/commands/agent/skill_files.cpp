#include "cli/commands/agent/skill_files.hpp"

#include <algorithm>
#include <cctype>

#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "cli/commands/agent/skill_templates.hpp"
#include "cli/frame/shared_routines.hpp"
#include "crypto/hash.hpp"
#include "yaml/value_reader.hpp"

namespace quillbox::cli::agent {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal number: an optional sign, digits with an optional point and exponent, or the words
// inf, infinity and nan.
bool reads_as_number(std::string_view v) {
  if (!v.empty() && (v.front() == '+' || v.front() == '-')) v.remove_prefix(1);
  if (iequals(v, "inf") || iequals(v, "infinity") || iequals(v, "nan")) return true;
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < v.size() && is_digit(v[i])) ++i, ++digits;
  if (i < v.size() && v[i] == '.') {
    ++i;
    while (i < v.size() && is_digit(v[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
    ++i;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
    std::size_t power = 0;
    while (i < v.size() && is_digit(v[i])) ++i, ++power;
    if (power == 0) return false;
  }
  return i == v.size();
}

// The version is quoted where a YAML reader would take it for something other than text.
std::string managed_version_text(std::string_view version) {
  std::string lower(version);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (reads_as_number(version) || lower.empty() || lower == "~" || lower == "true" ||
      lower == "false" || lower == "null") {
    return "\"" + std::string(version) + "\"";
  }
  return std::string(version);
}

std::optional<SkillFrontmatter> read_frontmatter_yaml(std::string_view yaml_text) {
  SkillFrontmatter out;
  if (yaml_text.find_first_not_of(" \t\r\n") == std::string_view::npos) return out;
  auto value = yaml::read_yaml_value(yaml_text);
  if (!value) return std::nullopt;
  const yaml::Value& root = value->untagged();
  if (root.is_null()) return out;
  if (!root.is_mapping()) return std::nullopt;
  bool seen[4] = {false, false, false, false};
  std::string* fields[4] = {&out.managed_by, &out.managed_version, &out.managed_hash,
                            &out.managed_profile_tier};
  constexpr std::string_view kNames[4] = {"managed_by", "managed_version", "managed_hash",
                                          "managed_profile_tier"};
  for (std::size_t i = 0; i < root.entry_count(); ++i) {
    const yaml::Value& key = root.key_at(i).untagged();
    if (!key.is_string()) continue;
    for (std::size_t f = 0; f < 4; ++f) {
      if (key.text() != kNames[f]) continue;
      if (seen[f]) return std::nullopt;  // a duplicate field
      seen[f] = true;
      const yaml::Value& field = root.value_at(i).untagged();
      if (!field.is_string()) return std::nullopt;
      *fields[f] = field.text();
    }
  }
  return out;
}

}  // namespace

SkillTemplateData skill_tool_prefixes(std::string_view agent, std::string_view vault_dir,
                                      std::string_view installed_at) {
  SkillTemplateData data;
  data.agent_name = std::string(agent);
  if (agent == "claude-code") {
    data.tool_prefix = "mcp__orvanel__";
    data.slash_prefix = "/mcp__orvanel__";
  } else if (agent == "hermes") {
    data.tool_prefix = "mcp_orvanel_";
    data.slash_prefix = "/orvanel:";
  }
  data.orvanel_vault_version = std::string(kToolVersion);
  data.profile_tier = "safe";
  data.vault_path = utf8_lossy(vault_dir);
  data.installed_at = std::string(installed_at);
  data.skill_schema_version = "1";
  return data;
}

std::string skill_body_digest(std::string_view body) {
  auto digest =
      crypto::sha256(ByteView(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
  return "sha256:" + hex_encode(ByteView(digest.data(), digest.size()));
}

Result<std::string, std::string> render_skill(std::string_view agent,
                                              const SkillTemplateData& data) {
  auto entry = template_for_agent(agent);
  if (!entry) return unexpected("unknown agent: " + std::string(agent));
  SkillTemplateSet set;
  auto base_tokens = lex_skill_template(kBaseSkillTemplate);
  if (!base_tokens) return unexpected(std::move(base_tokens).error());
  std::size_t position = 0;
  auto base = parse_skill_template(*base_tokens, position, set);
  if (!base) return unexpected(std::move(base).error());
  auto tokens = lex_skill_template(entry->source);
  if (!tokens) return unexpected(std::move(tokens).error());
  position = 0;
  auto parsed = parse_skill_template(*tokens, position, set);
  if (!parsed) return unexpected(std::move(parsed).error());
  auto body = execute_skill_template(parsed->nodes, data, set);
  if (!body) return body;
  std::string text = "---\nname: orvanel\n";
  text +=
      "description: Use Orvanel Vault as the credential manager via native MCP tools and CLI.\n";
  text += "managed_by: orvanel\n";
  text += "managed_version: " + managed_version_text(data.orvanel_vault_version) + "\n";
  text += "managed_hash: " + skill_body_digest(*body) + "\n";
  text += "managed_installed_at: \"" + data.installed_at + "\"\n";
  text += "managed_profile_tier: " + data.profile_tier + "\n";
  text += "---\n\n";
  text += *body;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

std::optional<SplitSkill> split_skill_frontmatter(std::string_view text) {
  std::size_t skip = 0;
  if (text.starts_with("---\r\n")) {
    skip = 5;
  } else if (text.starts_with("---\n")) {
    skip = 4;
  } else {
    return std::nullopt;
  }
  std::string_view rest = text.substr(skip);
  std::size_t close = rest.find("\n---\n");
  std::size_t delimiter = 5;
  if (close == std::string_view::npos) {
    close = rest.find("\n---\r\n");
    delimiter = 6;
  }
  if (close == std::string_view::npos) return std::nullopt;
  auto frontmatter = read_frontmatter_yaml(rest.substr(0, close));
  if (!frontmatter) return std::nullopt;
  std::string_view body = rest.substr(close + delimiter);
  while (!body.empty() && (body.front() == '\r' || body.front() == '\n')) body.remove_prefix(1);
  return SplitSkill{std::move(*frontmatter), body};
}

Result<std::string, std::string> parse_skill_frontmatter(std::string_view text) {
  auto split = split_skill_frontmatter(text);
  if (!split) return unexpected(std::string("no frontmatter found: missing opening ---"));
  return skill_body_digest(split->body);
}

bool is_managed_skill(std::string_view text) {
  auto split = split_skill_frontmatter(text);
  return split && split->frontmatter.managed_by == kSkillManagedBy;
}

}  // namespace quillbox::cli::agent
