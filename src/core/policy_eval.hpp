// What the policies decide: validation of a policy's meaning, the decision for one request, and
// the path matching that rules use (Go's filepath.Match language, an entry-path cleaner and a
// budgeted matcher for callers that face hostile patterns and names).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/policy.hpp"
#include "core/policy_action.hpp"

namespace quillbox::core {

// Every message, in file order: the version, the rule list, then per rule its name, its action
// and at most one condition problem. Empty when the policy is valid.
std::vector<std::string> validate_policy(const Policy& policy);

// The rules of several policies, each policy already validated, in the order evaluation tries
// them: by priority, highest first; equal priorities keep their order (policies as given, rules
// in file order).
std::vector<Rule> merge_policy_rules(std::span<const Policy> policies);

struct PolicyRequest {
  std::string agent_id;
  std::string path;  // the entry path acted on
  std::vector<std::string> tags;
  std::string working_dir;
  std::string home;    // expands patterns that begin with "~/"
  std::string action;  // "read", "write", ...
  std::string tool;    // empty when none
  std::map<std::string, std::string> env;
  std::int32_t secrets_used = 0;
  std::uint8_t hour = 0;  // local clock time
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
};

struct PolicyDecision {
  std::string rule;  // empty when no rule matched
  PolicyAction action = PolicyAction::deny();
  bool matched = false;

  friend bool operator==(const PolicyDecision&, const PolicyDecision&) = default;
};

// The first rule, in the order given, whose conditions all hold decides; none: deny, unmatched.
// A rule that cannot be evaluated (a window that does not parse, a rate limit) does not apply.
PolicyDecision evaluate_policy(std::span<const Rule> rules, const PolicyRequest& request);

// A rule's path or working-directory pattern against a path: "" and "*" match everything;
// "dir/**" and "dir/" match the folder and everything below it; a pattern without wildcards
// covers the entry or folder it names and everything below; "~/" expands to home.
bool match_policy_path(std::string_view pattern, std::string_view path, std::string_view home);

// Lexical cleaning: empty and "." components go, ".." removes the component before it (or
// stays at the start of a relative path). Never ".": nothing left is "" (or "/" if absolute).
std::string clean_policy_path(std::string_view path);

// One element of a compiled pattern. Characters are code points; a byte that is not UTF-8
// stands for itself (as 0x110000 + byte), so it matches only the same byte.
struct GlobToken {
  enum class Kind : std::uint8_t { kStar, kAnyChar, kLiteral, kClass };
  struct Range {
    char32_t low;
    char32_t high;

    friend bool operator==(const Range&, const Range&) = default;
  };
  Kind kind = Kind::kLiteral;
  char32_t literal = 0;       // kLiteral
  std::vector<Range> ranges;  // kClass, inclusive
  bool negated = false;       // kClass

  friend bool operator==(const GlobToken&, const GlobToken&) = default;
};

// Nothing for a malformed pattern: a trailing backslash, an empty or unclosed class, a "-"
// where a class item or range end should be.
std::optional<std::vector<GlobToken>> compile_glob_pattern(std::string_view pattern);

// Go's filepath.Match: "*" and "?" do not cross "/", a class may match it. A malformed pattern
// never matches. Time is tokens x name length, whatever the stars.
bool go_filepath_match(std::string_view pattern, std::string_view name);

// The same language, paying (name length + 1) x k steps per token (k the ranges of a class with
// two or more, else 1) from a budget shared by the caller's calls. When the budget does not
// cover a token it becomes 0 and the answer is false, so an exhausted budget fails every later
// call with a non-empty pattern.
bool glob_match_bounded(std::string_view pattern, std::string_view name, std::uint64_t& budget);

}  // namespace quillbox::core
