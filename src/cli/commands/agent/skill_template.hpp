// The small template dialect of the built-in skill templates: literal text, variables, if /
// else if / else / end blocks with a truthy or an equality condition, named templates (define ...
// end) and their calls. Dashes inside the braces trim the white space of the text next to them.
// Nothing else: no pipelines, no functions, no range. Only the program's own templates are
// rendered with it, over one record of eight texts.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace quillbox::cli::agent {

struct SkillTemplateData {
  std::string agent_name;
  std::string tool_prefix;
  std::string slash_prefix;
  std::string orvanel_vault_version;
  std::string profile_tier;
  std::string vault_path;
  std::string installed_at;
  std::string skill_schema_version;
};

struct SkillToken {
  enum class Kind : std::uint8_t { kText, kAction };
  Kind kind = Kind::kText;
  std::string text;
};

struct SkillCondition {
  std::string variable;
  std::optional<std::string> equals;  // absent: holds when the value is not empty
};

struct SkillNode;
using SkillNodes = std::vector<SkillNode>;

struct SkillBranch {
  SkillCondition condition;
  SkillNodes body;
};

struct SkillNode {
  enum class Kind : std::uint8_t { kText, kVariable, kTemplateCall, kIf };
  Kind kind = Kind::kText;
  std::string text;  // the text, the variable name or the called template's name
  std::vector<SkillBranch> branches;
  std::optional<SkillNodes> else_body;
};

using SkillTemplateSet = std::map<std::string, SkillNodes, std::less<>>;

struct SkillParse {
  SkillNodes nodes;
  std::string terminator;  // "end", "else", "else if ..." or empty when the tokens ran out
};

Result<std::vector<SkillToken>, std::string> lex_skill_template(std::string_view source);
Result<SkillParse, std::string> parse_skill_template(const std::vector<SkillToken>& tokens,
                                                     std::size_t& position, SkillTemplateSet& set);
Result<std::string, std::string> parse_skill_literal(std::string_view text);
Result<SkillCondition, std::string> parse_skill_condition(std::string_view text);
Result<std::string, std::string> execute_skill_template(const SkillNodes& nodes,
                                                        const SkillTemplateData& data,
                                                        const SkillTemplateSet& set);
Result<std::string, std::string> lookup_skill_variable(const SkillTemplateData& data,
                                                       std::string_view name);

}  // namespace quillbox::cli::agent
