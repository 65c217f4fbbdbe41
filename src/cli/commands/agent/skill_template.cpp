#include "cli/commands/agent/skill_template.hpp"

#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "cli/commands/agent/toml_reader.hpp"

namespace quillbox::cli::agent {
namespace {

// A call chain deeper than this can only be a template that calls itself.
constexpr int kMaxCallDepth = 64;

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  std::size_t pos = 0;
  std::size_t last_non_space = 0;
  while (pos < text.size()) {
    char32_t c = decode_utf8(text, pos);
    if (c == kInvalidUtf8 || !is_unicode_space(c)) last_non_space = pos;
  }
  end = last_non_space;
  return text.substr(0, end);
}

std::string clean_action(std::string_view raw) {
  while (!raw.empty() && raw.front() == '-') raw.remove_prefix(1);
  while (!raw.empty() && raw.back() == '-') raw.remove_suffix(1);
  return std::string(trim_unicode_space(raw));
}

Result<std::string, std::string> execute(const SkillNodes& nodes, const SkillTemplateData& data,
                                         const SkillTemplateSet& set, int depth) {
  std::string out;
  for (const SkillNode& node : nodes) {
    switch (node.kind) {
      case SkillNode::Kind::kText:
        out += node.text;
        break;
      case SkillNode::Kind::kVariable: {
        auto value = lookup_skill_variable(data, node.text);
        if (!value) return value;
        out += *value;
        break;
      }
      case SkillNode::Kind::kTemplateCall: {
        auto found = set.find(node.text);
        if (found == set.end()) return unexpected("template not defined: " + node.text);
        if (depth >= kMaxCallDepth) return unexpected("template calls nest too deep: " + node.text);
        auto called = execute(found->second, data, set, depth + 1);
        if (!called) return called;
        out += *called;
        break;
      }
      case SkillNode::Kind::kIf: {
        const SkillNodes* chosen = nullptr;
        for (const SkillBranch& branch : node.branches) {
          auto value = lookup_skill_variable(data, branch.condition.variable);
          if (!value) return value;
          bool holds =
              branch.condition.equals ? *value == *branch.condition.equals : !value->empty();
          if (holds) {
            chosen = &branch.body;
            break;
          }
        }
        if (chosen == nullptr && node.else_body) chosen = &*node.else_body;
        if (chosen != nullptr) {
          auto body = execute(*chosen, data, set, depth);
          if (!body) return body;
          out += *body;
        }
        break;
      }
    }
  }
  return out;
}

}  // namespace

Result<std::vector<SkillToken>, std::string> lex_skill_template(std::string_view source) {
  std::vector<SkillToken> tokens;
  bool trim_next_text = false;
  while (true) {
    std::size_t open = source.find("{{");
    if (open == std::string_view::npos) break;
    std::string_view pending = source.substr(0, open);
    if (trim_next_text) pending = trim_start_unicode_space(pending);
    std::size_t close = source.find("}}", open + 2);
    if (close == std::string_view::npos) return unexpected(std::string("unterminated action"));
    std::string_view raw = source.substr(open + 2, close - open - 2);
    if (!raw.empty() && raw.front() == '-') pending = trim_end(pending);
    trim_next_text = trim_end(raw).ends_with("-");
    if (!pending.empty()) tokens.push_back({SkillToken::Kind::kText, std::string(pending)});
    tokens.push_back({SkillToken::Kind::kAction, clean_action(raw)});
    source.remove_prefix(close + 2);
  }
  if (trim_next_text) source = trim_start_unicode_space(source);
  if (!source.empty()) tokens.push_back({SkillToken::Kind::kText, std::string(source)});
  return tokens;
}

Result<SkillParse, std::string> parse_skill_template(const std::vector<SkillToken>& tokens,
                                                     std::size_t& position, SkillTemplateSet& set) {
  SkillParse parse;
  while (position < tokens.size()) {
    const SkillToken& token = tokens[position];
    if (token.kind == SkillToken::Kind::kText) {
      parse.nodes.push_back({SkillNode::Kind::kText, token.text, {}, {}});
      ++position;
      continue;
    }
    std::string_view action = token.text;
    if (action == "end" || action == "else" || action.starts_with("else if ")) {
      ++position;
      parse.terminator = std::string(action);
      return parse;
    }
    if (action.starts_with("define ")) {
      auto name = parse_skill_literal(action.substr(7));
      if (!name) return unexpected(std::move(name).error());
      ++position;
      auto body = parse_skill_template(tokens, position, set);
      if (!body) return body;
      if (body->terminator != "end") return unexpected("define " + *name + " without end");
      set[*name] = std::move(body->nodes);
      continue;
    }
    if (action.starts_with("if ")) {
      auto condition = parse_skill_condition(action.substr(3));
      if (!condition) return unexpected(std::move(condition).error());
      ++position;
      SkillNode node{SkillNode::Kind::kIf, {}, {}, {}};
      auto body = parse_skill_template(tokens, position, set);
      if (!body) return body;
      node.branches.push_back({std::move(*condition), std::move(body->nodes)});
      std::string terminator = std::move(body->terminator);
      while (terminator != "end") {
        if (terminator == "else") {
          auto rest = parse_skill_template(tokens, position, set);
          if (!rest) return rest;
          node.else_body = std::move(rest->nodes);
          terminator = std::move(rest->terminator);
        } else if (terminator.starts_with("else if ")) {
          auto next = parse_skill_condition(std::string_view(terminator).substr(8));
          if (!next) return unexpected(std::move(next).error());
          auto rest = parse_skill_template(tokens, position, set);
          if (!rest) return rest;
          node.branches.push_back({std::move(*next), std::move(rest->nodes)});
          terminator = std::move(rest->terminator);
        } else {
          return unexpected("unexpected " + terminator);
        }
      }
      parse.nodes.push_back(std::move(node));
      continue;
    }
    if (action.starts_with("template ")) {
      auto name = parse_skill_literal(action.substr(9));
      if (!name) return unexpected(std::move(name).error());
      parse.nodes.push_back({SkillNode::Kind::kTemplateCall, std::move(*name), {}, {}});
      ++position;
      continue;
    }
    if (action.starts_with(".") && action.find(' ', 1) == std::string_view::npos) {
      parse.nodes.push_back({SkillNode::Kind::kVariable, std::string(action.substr(1)), {}, {}});
      ++position;
      continue;
    }
    return unexpected("unsupported action: " + std::string(action));
  }
  return parse;
}

Result<std::string, std::string> parse_skill_literal(std::string_view text) {
  std::string_view trimmed = trim_unicode_space(text);
  if (trimmed.empty() || trimmed.front() != '"') {
    return unexpected("unsupported literal: " + std::string(trimmed));
  }
  std::size_t close = trimmed.find('"', 1);
  if (close == std::string_view::npos) {
    return unexpected("unterminated literal: " + std::string(trimmed));
  }
  return std::string(trimmed.substr(1, close - 1));
}

Result<SkillCondition, std::string> parse_skill_condition(std::string_view text) {
  std::string_view trimmed = trim_unicode_space(text);
  if (trimmed.starts_with("eq ")) {
    std::string_view rest = trim_unicode_space(trimmed.substr(3));
    std::size_t space = rest.find(' ');
    std::string_view left = rest.substr(0, space);
    std::string_view right =
        space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    while (!left.empty() && left.front() == '.') left.remove_prefix(1);
    auto literal = parse_skill_literal(right);
    if (!literal) return unexpected(std::move(literal).error());
    return SkillCondition{std::string(left), std::move(*literal)};
  }
  if (!trimmed.empty() && trimmed.front() == '.' &&
      trimmed.find(' ', 1) == std::string_view::npos) {
    return SkillCondition{std::string(trimmed.substr(1)), std::nullopt};
  }
  return unexpected("unsupported condition: " + std::string(trimmed));
}

Result<std::string, std::string> execute_skill_template(const SkillNodes& nodes,
                                                        const SkillTemplateData& data,
                                                        const SkillTemplateSet& set) {
  return execute(nodes, data, set, 0);
}

Result<std::string, std::string> lookup_skill_variable(const SkillTemplateData& data,
                                                       std::string_view name) {
  if (name == "AgentName") return data.agent_name;
  if (name == "VaultPath") return data.vault_path;
  if (name == "ToolPrefix") return data.tool_prefix;
  if (name == "SlashPrefix") return data.slash_prefix;
  if (name == "ProfileTier") return data.profile_tier;
  if (name == "InstalledAt") return data.installed_at;
  if (name == "SkillSchemaVersion") return data.skill_schema_version;
  if (name == "OrvanelVaultVersion") return data.orvanel_vault_version;
  return unexpected("unknown template variable: ." + std::string(name));
}

}  // namespace quillbox::cli::agent
