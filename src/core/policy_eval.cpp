#include "core/policy_eval.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "base/files.hpp"
#include "base/go_quote.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"

namespace quillbox::core {
namespace {

constexpr std::array<std::string_view, 8> kActionTypes = {"read",  "find", "get",    "list",
                                                          "write", "set",  "delete", "run"};

std::string quoted(std::string_view text) { return quote_debug_string(text); }

// At most one message per rule: the window first, then the operation type.
std::optional<std::string> condition_problem(const Conditions& c) {
  if (c.time_of_day) {
    auto window = parse_time_window(*c.time_of_day);
    if (!window) return "invalid time_of_day: " + window.error();
  }
  if (!c.action.empty() &&
      std::find(kActionTypes.begin(), kActionTypes.end(), c.action) == kActionTypes.end()) {
    return "invalid action type " + quoted(c.action);
  }
  return std::nullopt;
}

std::uint32_t seconds_of(ClockTime t) { return t.hour * 3600u + t.minute * 60u; }

bool window_holds(const TimeRange& range, std::uint32_t now) {
  auto window = parse_time_window(range);
  if (!window) return false;
  std::uint32_t start = seconds_of(window->start);
  std::uint32_t end = seconds_of(window->end);
  if (start < end) return start <= now && now < end;
  return now >= start || now < end;  // across midnight; start == end holds all day
}

bool env_holds(const std::map<std::string, std::string>& wanted,
               const std::map<std::string, std::string>& env) {
  for (const auto& [key, value] : wanted) {
    auto found = env.find(key);
    if (found == env.end()) return false;
    if (value != "*" && value != found->second) return false;
  }
  return true;
}

bool tags_hold(const std::vector<std::string>& wanted, const std::vector<std::string>& tags) {
  if (wanted.empty()) return true;
  return std::any_of(wanted.begin(), wanted.end(), [&](const std::string& tag) {
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
  });
}

bool conditions_hold(const Conditions& c, const PolicyRequest& r, std::uint32_t now) {
  if (!c.agent_id.empty() && c.agent_id != "*" && c.agent_id != r.agent_id) return false;
  if (!c.path.empty() && !match_policy_path(c.path, r.path, r.home)) return false;
  if (!tags_hold(c.tags, r.tags)) return false;
  if (!c.working_dir.empty() && !match_policy_path(c.working_dir, r.working_dir, r.home)) {
    return false;
  }
  if (c.time_of_day && !window_holds(*c.time_of_day, now)) return false;
  if (!env_holds(c.env_vars, r.env)) return false;
  if (!c.action.empty() && c.action != "*" && c.action != r.action) return false;
  if (!c.allowed_tools.empty() && !r.tool.empty() &&
      std::find(c.allowed_tools.begin(), c.allowed_tools.end(), r.tool) == c.allowed_tools.end()) {
    return false;
  }
  if (c.rate_limit) return false;  // not counted here, so never granted
  return c.max_secrets < 1 || r.secrets_used < c.max_secrets;
}

std::string_view trim_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

bool is_at_or_below(std::string_view path, std::string_view dir) {
  return path == dir ||
         (path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/');
}

std::string collapse_slashes(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  return out;
}

// The characters of a pattern or name; a byte that is not UTF-8 is a character of its own.
constexpr char32_t kRawByteBase = 0x110000;

std::vector<char32_t> characters(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t at = pos;
    char32_t c = decode_utf8(text, pos);
    out.push_back(c == kInvalidUtf8 ? kRawByteBase + static_cast<unsigned char>(text[at]) : c);
  }
  return out;
}

bool token_matches(const GlobToken& token, char32_t c) {
  switch (token.kind) {
    case GlobToken::Kind::kAnyChar:
      return c != U'/';
    case GlobToken::Kind::kLiteral:
      return c == token.literal;
    case GlobToken::Kind::kClass: {
      bool in = std::any_of(token.ranges.begin(), token.ranges.end(),
                            [c](const GlobToken::Range& r) { return r.low <= c && c <= r.high; });
      return in != token.negated;
    }
    case GlobToken::Kind::kStar:
      break;
  }
  return false;
}

std::uint64_t token_cost(const GlobToken& token, std::size_t n) {
  std::uint64_t k =
      token.kind == GlobToken::Kind::kClass && token.ranges.size() >= 2 ? token.ranges.size() : 1;
  std::uint64_t width = static_cast<std::uint64_t>(n) + 1;
  if (width > std::numeric_limits<std::uint64_t>::max() / k) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return width * k;
}

// Set simulation: row[j] says the tokens so far can consume exactly the first j characters.
// With a budget, each token is paid for before its row is computed.
bool run_tokens(const std::vector<GlobToken>& tokens, const std::vector<char32_t>& name,
                std::uint64_t* budget) {
  std::size_t n = name.size();
  std::vector<char> row(n + 1, 0);
  std::vector<char> next(n + 1, 0);
  row[0] = 1;
  for (const GlobToken& token : tokens) {
    if (budget) {
      std::uint64_t cost = token_cost(token, n);
      if (*budget < cost) {
        *budget = 0;
        return false;
      }
      *budget -= cost;
    }
    bool any = false;
    if (token.kind == GlobToken::Kind::kStar) {
      next[0] = row[0];
      for (std::size_t j = 0; j < n; ++j) {
        next[j + 1] = static_cast<char>(row[j + 1] || (next[j] && name[j] != U'/'));
      }
    } else {
      next[0] = 0;
      for (std::size_t j = 0; j < n; ++j) {
        next[j + 1] = static_cast<char>(row[j] && token_matches(token, name[j]));
      }
    }
    row.swap(next);
    for (char flag : row) any = any || flag;
    if (!any && !budget) return false;  // nothing can match any more
  }
  return row[n] != 0;
}

// Reads one class item or range end: a character or an escaped one.
std::optional<char32_t> class_char(const std::vector<char32_t>& p, std::size_t& i) {
  if (i >= p.size()) return std::nullopt;
  if (p[i] == U'\\') {
    if (++i >= p.size()) return std::nullopt;
  }
  return p[i++];
}

}  // namespace

std::vector<std::string> validate_policy(const Policy& policy) {
  std::vector<std::string> messages;
  if (policy.version.empty()) messages.emplace_back("policy version is required");
  if (policy.rules.empty()) messages.emplace_back("policy must contain at least one rule");
  std::map<std::string_view, std::size_t> first_seen;
  for (std::size_t i = 0; i < policy.rules.size(); ++i) {
    const Rule& rule = policy.rules[i];
    if (rule.name.empty()) {
      messages.push_back("rule at index " + std::to_string(i) + ": name is required");
    } else if (auto [at, fresh] = first_seen.emplace(rule.name, i); !fresh) {
      messages.push_back("rule " + quoted(rule.name) + " at index " + std::to_string(i) +
                         ": duplicate name (first seen at index " + std::to_string(at->second) +
                         ")");
    }
    if (!rule.action.is_recognised()) {
      messages.push_back("rule " + quoted(rule.name) + ": invalid action " +
                         quoted(rule.action.text()) +
                         " (valid: allow, deny, prompt, require_biometry)");
    }
    if (auto problem = condition_problem(rule.conditions)) {
      messages.push_back("rule " + quoted(rule.name) + ": " + *problem);
    }
  }
  return messages;
}

std::vector<Rule> merge_policy_rules(std::span<const Policy> policies) {
  std::vector<Rule> rules;
  for (const Policy& policy : policies) {
    rules.insert(rules.end(), policy.rules.begin(), policy.rules.end());
  }
  std::stable_sort(rules.begin(), rules.end(),
                   [](const Rule& a, const Rule& b) { return a.priority > b.priority; });
  return rules;
}

PolicyDecision evaluate_policy(std::span<const Rule> rules, const PolicyRequest& request) {
  std::uint32_t now = request.hour * 3600u + request.minute * 60u + request.second;
  for (const Rule& rule : rules) {
    if (conditions_hold(rule.conditions, request, now)) return {rule.name, rule.action, true};
  }
  return {};
}

bool match_policy_path(std::string_view raw_pattern, std::string_view raw_path,
                       std::string_view home) {
  std::string pattern(trim_unicode_space(raw_pattern));
  if (pattern.empty() || pattern == "*") return true;
  if (pattern.find("//") != std::string::npos) pattern = collapse_slashes(pattern);
  if (pattern.starts_with("~/") && !home.empty()) {
    std::string expanded(trim_trailing_slashes(home));
    expanded += '/';
    expanded += std::string_view(pattern).substr(2);
    pattern = clean_policy_path(expanded);
  }
  std::string path = clean_policy_path(raw_path);
  if (pattern == path || go_filepath_match(pattern, path)) return true;

  std::string_view p = pattern;
  if (p.ends_with("/**")) {
    std::string_view dir = trim_trailing_slashes(p.substr(0, p.size() - 3));
    if (!dir.empty()) return is_at_or_below(path, dir);
  }
  if (p.ends_with('/')) {
    std::string_view dir = trim_trailing_slashes(p);
    if (!dir.empty()) return is_at_or_below(path, dir);
  }
  if (p.find_first_of("*?[") != std::string_view::npos) return false;
  return is_at_or_below(path, p);
}

std::string clean_policy_path(std::string_view path) {
  std::string cleaned = clean_path_lexically(path);
  if (cleaned == ".") cleaned.clear();  // entry paths have no "." form
  return cleaned;
}

std::optional<std::vector<GlobToken>> compile_glob_pattern(std::string_view pattern) {
  std::vector<char32_t> p = characters(pattern);
  std::vector<GlobToken> tokens;
  std::size_t i = 0;
  while (i < p.size()) {
    char32_t c = p[i++];
    GlobToken token;
    if (c == U'*') {
      token.kind = GlobToken::Kind::kStar;
    } else if (c == U'?') {
      token.kind = GlobToken::Kind::kAnyChar;
    } else if (c == U'\\') {
      if (i >= p.size()) return std::nullopt;
      token.literal = p[i++];
    } else if (c == U'[') {
      token.kind = GlobToken::Kind::kClass;
      if (i < p.size() && p[i] == U'^') {
        token.negated = true;
        ++i;
      }
      for (;;) {
        if (i >= p.size()) return std::nullopt;
        if (p[i] == U']') {
          ++i;
          break;
        }
        if (p[i] == U'-') return std::nullopt;
        std::optional<char32_t> low = class_char(p, i);
        if (!low) return std::nullopt;
        char32_t high = *low;
        if (i < p.size() && p[i] == U'-') {
          ++i;
          if (i >= p.size() || p[i] == U'-' || p[i] == U']') return std::nullopt;
          std::optional<char32_t> end = class_char(p, i);
          if (!end) return std::nullopt;
          high = *end;
        }
        token.ranges.push_back({*low, high});
      }
      if (token.ranges.empty()) return std::nullopt;
    } else {
      token.literal = c;
    }
    tokens.push_back(std::move(token));
  }
  return tokens;
}

bool go_filepath_match(std::string_view pattern, std::string_view name) {
  std::optional<std::vector<GlobToken>> tokens = compile_glob_pattern(pattern);
  if (!tokens) return false;
  return run_tokens(*tokens, characters(name), nullptr);
}

bool glob_match_bounded(std::string_view pattern, std::string_view name, std::uint64_t& budget) {
  std::optional<std::vector<GlobToken>> tokens = compile_glob_pattern(pattern);
  if (!tokens) return false;
  return run_tokens(*tokens, characters(name), &budget);
}

}  // namespace quillbox::core
