#include "core/policy_eval.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillbox::core {
namespace {

Rule rule(std::string name, PolicyAction action, Conditions conditions = {},
          std::int32_t priority = 0) {
  return Rule{std::move(name), priority, std::move(conditions), std::move(action)};
}

TEST(PolicyValidation, ReportsEveryMessageInOrder) {
  EXPECT_EQ(validate_policy(Policy{}),
            (std::vector<std::string>{"policy version is required",
                                      "policy must contain at least one rule"}));

  Conditions bad_window;
  bad_window.time_of_day = TimeRange{"9", "10:00"};
  bad_window.action = "steal";
  Conditions star_action;
  star_action.action = "*";
  Conditions fine;
  fine.action = "run";
  fine.time_of_day = TimeRange{"22:00", "06:00"};
  Policy policy{
      "1",
      "",
      {rule("a", PolicyAction::allow(), fine), rule("a", PolicyAction::from_text("Allow")),
       rule("", PolicyAction()), rule("a", PolicyAction::deny(), bad_window),
       rule("b\"", PolicyAction::prompt(), star_action)}};
  EXPECT_EQ(
      validate_policy(policy),
      (std::vector<std::string>{
          R"(rule "a" at index 1: duplicate name (first seen at index 0))",
          R"(rule "a": invalid action "Allow" (valid: allow, deny, prompt, require_biometry))",
          "rule at index 2: name is required",
          R"(rule "": invalid action "" (valid: allow, deny, prompt, require_biometry))",
          R"(rule "a" at index 3: duplicate name (first seen at index 0))",
          R"(rule "a": invalid time_of_day: invalid start time "9": parsing time "9" as "15:04": cannot parse "9" as "15")",
          R"(rule "b\"": invalid action type "*")",
      }));
  EXPECT_TRUE(validate_policy(Policy{"1", "", {rule("r", PolicyAction::allow(), fine)}}).empty());
}

TEST(PolicyEvaluation, FirstHoldingRuleDecides) {
  PolicyRequest request;
  request.agent_id = "claude";
  request.path = "work/aws";
  request.action = "read";

  Conditions other_agent;
  other_agent.agent_id = "codex";
  Conditions limited;
  limited.rate_limit = RateLimitCondition{};
  std::vector<Rule> rules = {rule("other", PolicyAction::allow(), other_agent),
                             rule("limited", PolicyAction::allow(), limited),
                             rule("first", PolicyAction::prompt()),
                             rule("second", PolicyAction::allow())};
  EXPECT_EQ(evaluate_policy(rules, request),
            (PolicyDecision{"first", PolicyAction::prompt(), true}));
  EXPECT_EQ(evaluate_policy({}, request), (PolicyDecision{"", PolicyAction::deny(), false}));
  EXPECT_EQ(evaluate_policy(std::span(rules).first(2), request), PolicyDecision{})
      << "a rule with a rate limit never applies";

  std::vector<Rule> odd = {rule("odd", PolicyAction::from_text("escalate"))};
  EXPECT_EQ(evaluate_policy(odd, request).action.text(), "escalate");
}

TEST(PolicyEvaluation, MergedRulesGoByPriorityThenOrder) {
  Policy a{
      "1",
      "",
      {rule("a-low", PolicyAction::deny(), {}, 1), rule("a-high", PolicyAction::allow(), {}, 5)}};
  Policy b{
      "1",
      "",
      {rule("b-high", PolicyAction::prompt(), {}, 5), rule("b-neg", PolicyAction::allow(), {}, -3),
       rule("b-zero", PolicyAction::allow(), {}, 0)}};
  std::vector<Rule> merged = merge_policy_rules(std::vector<Policy>{a, b});
  std::vector<std::string> names;
  for (const Rule& r : merged) names.push_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a-high", "b-high", "a-low", "b-zero", "b-neg"}));
  EXPECT_EQ(evaluate_policy(merged, PolicyRequest{}).rule, "a-high");
}

TEST(PolicyEvaluation, EachCondition) {
  PolicyRequest base;
  base.agent_id = "claude";
  base.path = "work/aws";
  base.tags = {"prod", "db"};
  base.working_dir = "/home/u/src/app";
  base.home = "/home/u";
  base.action = "read";
  base.tool = "get_secret";
  base.env = {{"GIT_BRANCH", "main"}, {"HOME", "/home/u"}};
  base.secrets_used = 2;
  base.hour = 12;

  struct Case {
    std::string_view name;
    void (*conditions)(Conditions&);
    void (*request)(PolicyRequest&);
    bool holds;
  } cases[] = {
      {"no conditions", [](Conditions&) {}, [](PolicyRequest&) {}, true},
      {"agent star", [](Conditions& c) { c.agent_id = "*"; }, [](PolicyRequest&) {}, true},
      {"agent other", [](Conditions& c) { c.agent_id = "Claude"; }, [](PolicyRequest&) {}, false},
      {"path", [](Conditions& c) { c.path = "work/*"; }, [](PolicyRequest&) {}, true},
      {"path other", [](Conditions& c) { c.path = "home/*"; }, [](PolicyRequest&) {}, false},
      {"one tag",
       [](Conditions& c) {
         c.tags = {"x", "db"};
       },
       [](PolicyRequest&) {}, true},
      {"no tag", [](Conditions& c) { c.tags = {"x"}; }, [](PolicyRequest&) {}, false},
      {"no request tags", [](Conditions& c) { c.tags = {"db"}; },
       [](PolicyRequest& r) { r.tags.clear(); }, false},
      {"working dir", [](Conditions& c) { c.working_dir = "~/src"; }, [](PolicyRequest&) {}, true},
      {"working dir other", [](Conditions& c) { c.working_dir = "~/docs"; }, [](PolicyRequest&) {},
       false},
      {"env any value",
       [](Conditions& c) {
         c.env_vars = {{"GIT_BRANCH", "*"}};
       },
       [](PolicyRequest&) {}, true},
      {"env value",
       [](Conditions& c) {
         c.env_vars = {{"GIT_BRANCH", "main"}};
       },
       [](PolicyRequest&) {}, true},
      {"env other value",
       [](Conditions& c) {
         c.env_vars = {{"GIT_BRANCH", "dev"}};
       },
       [](PolicyRequest&) {}, false},
      {"env missing",
       [](Conditions& c) {
         c.env_vars = {{"CI", "*"}};
       },
       [](PolicyRequest&) {}, false},
      {"action", [](Conditions& c) { c.action = "read"; }, [](PolicyRequest&) {}, true},
      {"action star", [](Conditions& c) { c.action = "*"; }, [](PolicyRequest&) {}, true},
      {"action other", [](Conditions& c) { c.action = "write"; }, [](PolicyRequest&) {}, false},
      {"tool listed",
       [](Conditions& c) {
         c.allowed_tools = {"list", "get_secret"};
       },
       [](PolicyRequest&) {}, true},
      {"tool not listed", [](Conditions& c) { c.allowed_tools = {"list"}; }, [](PolicyRequest&) {},
       false},
      {"no tool asked", [](Conditions& c) { c.allowed_tools = {"list"}; },
       [](PolicyRequest& r) { r.tool.clear(); }, true},
      {"below max secrets", [](Conditions& c) { c.max_secrets = 3; }, [](PolicyRequest&) {}, true},
      {"at max secrets", [](Conditions& c) { c.max_secrets = 2; }, [](PolicyRequest&) {}, false},
      {"max secrets 0", [](Conditions& c) { c.max_secrets = 0; },
       [](PolicyRequest& r) { r.secrets_used = 1000; }, true},
      {"max secrets negative", [](Conditions& c) { c.max_secrets = -1; }, [](PolicyRequest&) {},
       true},
      {"rate limit",
       [](Conditions& c) {
         c.rate_limit = RateLimitCondition{100, 100};
       },
       [](PolicyRequest&) {}, false},
      {"bad window",
       [](Conditions& c) {
         c.time_of_day = TimeRange{"x", "y"};
       },
       [](PolicyRequest&) {}, false},
  };
  for (const Case& c : cases) {
    Rule r = rule("r", PolicyAction::allow());
    c.conditions(r.conditions);
    PolicyRequest request = base;
    c.request(request);
    EXPECT_EQ(evaluate_policy(std::span(&r, 1), request).matched, c.holds) << c.name;
  }
}

TEST(PolicyEvaluation, TimeWindows) {
  struct Case {
    std::string_view start;
    std::string_view end;
    std::uint8_t hour, minute, second;
    bool holds;
  } cases[] = {
      {"22:00", "06:00", 23, 59, 59, true}, {"22:00", "06:00", 5, 59, 59, true},
      {"22:00", "06:00", 6, 0, 0, false},   {"22:00", "06:00", 21, 59, 59, false},
      {"22:00", "06:00", 22, 0, 0, true},   {"09:00", "17:00", 9, 0, 0, true},
      {"09:00", "17:00", 17, 0, 0, false},  {"09:00", "17:00", 16, 59, 59, true},
      {"09:00", "17:00", 8, 59, 59, false}, {"08:00", "08:00", 3, 0, 0, true},
      {"08:00", "08:00", 8, 0, 0, true},
  };
  for (const Case& c : cases) {
    Conditions conditions;
    conditions.time_of_day = TimeRange{std::string(c.start), std::string(c.end)};
    Rule r = rule("r", PolicyAction::allow(), conditions);
    PolicyRequest request;
    request.hour = c.hour;
    request.minute = c.minute;
    request.second = c.second;
    EXPECT_EQ(evaluate_policy(std::span(&r, 1), request).matched, c.holds)
        << c.start << "-" << c.end << " at " << int(c.hour) << ":" << int(c.minute) << ":"
        << int(c.second);
  }
}

TEST(PolicyPaths, Match) {
  struct Case {
    std::string_view pattern;
    std::string_view path;
    std::string_view home;
    bool matches;
  } cases[] = {
      {"work/**", "work", "", true},
      {"work/**", "work/a", "", true},
      {"work/**", "work/a/b", "", true},
      {"work/**", "workshop", "", false},
      {"work", "work", "", true},
      {"work", "work/a/b", "", true},
      {"work", "workshop", "", false},
      {"work/*", "work/a", "", true},
      {"work/*", "work/a/b", "", false},
      {"work/", "work/a", "", true},
      {"work/", "work", "", true},
      {"work/", "workshop", "", false},
      {"~/src/*", "/home/u/src/x", "/home/u/", true},
      {"~/src", "/home/u/src/x/y", "/home/u", true},
      {"~/src/*", "~/src/x", "", true},
      {" * ", "anything/at/all", "", true},
      {"", "x", "", true},
      {"a//b", "a/b", "", true},
      {"work/a", "./work//a/", "", true},
      {"work/a", "work/b/../a", "", true},
      {"w?rk/[a-c]", "work/b", "", true},
      {"w?rk/[a-c]", "work/b/c", "", false},
      {"/**", "/etc", "", true},
      {"/**", "/etc/x", "", false},
      {"a[", "a[", "", true},  // equal text matches before the pattern is read
      {"a[", "a[/x", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(match_policy_path(c.pattern, c.path, c.home), c.matches)
        << "pattern \"" << c.pattern << "\" path \"" << c.path << "\" home \"" << c.home << "\"";
  }
}

TEST(PolicyPaths, Clean) {
  struct Case {
    std::string_view path;
    std::string_view cleaned;
  } cases[] = {
      {"a/./b/../c", "a/c"},
      {"/../a", "/a"},
      {"../../a", "../../a"},
      {"a/..", ""},
      {"/", "/"},
      {"", ""},
      {".", ""},
      {"a//b/", "a/b"},
      {"a/../../b", "../b"},
      {"/a/b/../../..", "/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clean_policy_path(c.path), c.cleaned) << c.path;
  }
}

TEST(GlobPatterns, MatchGoFilepathMatch) {
  struct Case {
    std::string_view pattern;
    std::string_view name;
    bool matches;
  } cases[] = {
      {"a*b", "ab", true},     {"a*b", "axxb", true}, {"a*b", "a/b", false}, {"a?c", "abc", true},
      {"a?c", "a/c", false},   {"[^a]", "/", true},   {"[^a]", "a", false},  {"[a-c]", "b", true},
      {"[a-cx]", "x", true},   {"[\\]]", "]", true},  {"[\\-]", "-", true},  {"\\*", "*", true},
      {"\\*", "x", false},     {"*", "", true},       {"", "", true},        {"", "a", false},
      {"]", "]", true},        {"ä?", "äö", true},    {"[ä-ü]", "ö", true},  {"*/*", "a/b", true},
      {"*/*", "a/b/c", false}, {"[a-", "a", false},   {"[]", "]", false},    {"[^]", "a", false},
      {"a\\", "a\\", false},   {"[-a]", "-", false},  {"[a-]", "a", false},  {"[a-]]", "a", false},
      {"[a", "a", false},      {"a[\\", "a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(go_filepath_match(c.pattern, c.name), c.matches)
        << "pattern \"" << c.pattern << "\" name \"" << c.name << "\"";
    std::uint64_t budget = 1'000'000;
    EXPECT_EQ(glob_match_bounded(c.pattern, c.name, budget), c.matches)
        << "bounded: pattern \"" << c.pattern << "\" name \"" << c.name << "\"";
  }
}

TEST(GlobPatterns, CompiledTokens) {
  auto tokens = compile_glob_pattern("a*?[^x-z0]\\[");
  ASSERT_TRUE(tokens);
  using K = GlobToken::Kind;
  ASSERT_EQ(tokens->size(), 5u);
  EXPECT_EQ((*tokens)[0], (GlobToken{K::kLiteral, U'a', {}, false}));
  EXPECT_EQ((*tokens)[1].kind, K::kStar);
  EXPECT_EQ((*tokens)[2].kind, K::kAnyChar);
  EXPECT_EQ((*tokens)[3], (GlobToken{K::kClass, 0, {{U'x', U'z'}, {U'0', U'0'}}, true}));
  EXPECT_EQ((*tokens)[4], (GlobToken{K::kLiteral, U'[', {}, false}));
}

TEST(GlobPatterns, ManyStarsStayPolynomial) {
  std::string pattern;
  for (int i = 0; i < 200; ++i) pattern += "a*";
  pattern += "b";
  std::string name(5000, 'a');
  EXPECT_FALSE(go_filepath_match(pattern, name));
  EXPECT_TRUE(go_filepath_match(pattern, name + "b"));
}

TEST(GlobPatterns, BudgetRunsOut) {
  std::uint64_t budget = 5;
  EXPECT_FALSE(glob_match_bounded("ab", "ab", budget));
  EXPECT_EQ(budget, 0u) << "3 for the first token, then 3 more needed with 2 left";

  budget = 6;
  EXPECT_TRUE(glob_match_bounded("ab", "ab", budget));
  EXPECT_EQ(budget, 0u);

  budget = 0;
  EXPECT_FALSE(glob_match_bounded("*", "", budget));
  EXPECT_TRUE(glob_match_bounded("", "", budget)) << "the empty pattern costs nothing";
  EXPECT_FALSE(glob_match_bounded("", "a", budget));

  // A class of k >= 2 ranges costs k per position; a class of one range costs 1.
  budget = 100;
  EXPECT_TRUE(glob_match_bounded("[a-cx]", "x", budget));
  EXPECT_EQ(budget, 96u);
  EXPECT_TRUE(glob_match_bounded("[a-c]", "b", budget));
  EXPECT_EQ(budget, 94u);

  budget = 100;
  EXPECT_FALSE(glob_match_bounded("[a", "a", budget)) << "malformed: no match, nothing spent";
  EXPECT_EQ(budget, 100u);
}

}  // namespace
}  // namespace quillbox::core
