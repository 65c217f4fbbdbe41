#include "core/policy.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillbox::core {
namespace {

Policy parse_ok(std::string_view text) {
  auto policy = parse_policy_yaml(text);
  EXPECT_TRUE(policy) << text << "\n" << (policy ? "" : policy.error());
  return policy ? *policy : Policy{};
}

TEST(PolicyReader, ReadsEveryField) {
  Policy policy = parse_ok(R"(
version: 1.0
description: work hours only
comment: ignored at the root
rules:
  - name: office
    priority: 0x10
    note: ignored in a rule
    conditions:
      agent_id: "*"
      path: work/**
      tags: [prod, "db"]
      working_dir: ~/src
      time_of_day: {start: "09:00", end: "17:30"}
      env_vars:
        GIT_BRANCH: main
        HOME: "*"
        GIT_BRANCH: release
      action: read
      rate_limit: {max_reads_per_hour: 5, max_reads_per_day: -7}
      allowed_tools: [get_secret]
      max_secrets: 3
      unknown: {nested: [1, 2]}
    action: prompt
  -
  - name: ~
    priority: -2147483648
    conditions:
    action: Allow
)");
  EXPECT_EQ(policy.version, "1.0");
  EXPECT_EQ(policy.description, "work hours only");
  ASSERT_EQ(policy.rules.size(), 3u);

  const Rule& office = policy.rules[0];
  EXPECT_EQ(office.name, "office");
  EXPECT_EQ(office.priority, 16);
  EXPECT_EQ(office.action, PolicyAction::prompt());
  const Conditions& c = office.conditions;
  EXPECT_EQ(c.agent_id, "*");
  EXPECT_EQ(c.path, "work/**");
  EXPECT_EQ(c.tags, (std::vector<std::string>{"prod", "db"}));
  EXPECT_EQ(c.working_dir, "~/src");
  EXPECT_EQ(c.time_of_day, (TimeRange{"09:00", "17:30"}));
  // A key given twice in env_vars keeps the later value.
  EXPECT_EQ(c.env_vars,
            (std::map<std::string, std::string>{{"GIT_BRANCH", "release"}, {"HOME", "*"}}));
  EXPECT_EQ(c.action, "read");
  EXPECT_EQ(c.rate_limit, (RateLimitCondition{5, -7}));
  EXPECT_EQ(c.allowed_tools, std::vector<std::string>{"get_secret"});
  EXPECT_EQ(c.max_secrets, 3);

  EXPECT_EQ(policy.rules[1], Rule{}) << "an empty list item is a rule of defaults";
  EXPECT_EQ(policy.rules[2].name, "~") << "a text field takes a plain scalar as written";
  EXPECT_EQ(policy.rules[2].priority, -2147483648);
  EXPECT_EQ(policy.rules[2].conditions, Conditions{});
  EXPECT_EQ(policy.rules[2].action.text(), "Allow");
  EXPECT_FALSE(policy.rules[2].action.is_recognised());
}

TEST(PolicyReader, Defaults) {
  struct Case {
    std::string_view text;
    Policy expected;
  } cases[] = {
      {"version: 1", Policy{"1", "", {}}},
      {"version: \"1\"", Policy{"1", "", {}}},
      {"version:\nrules:", Policy{}},
      {"rules: [{name: r}]", Policy{"", "", {Rule{"r", 0, {}, PolicyAction()}}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_ok(c.text), c.expected) << c.text;
  }
}

TEST(PolicyReader, OptionalRecords) {
  struct Case {
    std::string_view conditions;
    bool window;
    bool limits;
  } cases[] = {
      {"time_of_day:\n      rate_limit:", false, false},
      {"time_of_day: ~\n      rate_limit: null", false, false},
      {"time_of_day: NULL\n      rate_limit: Null", false, false},
      {"time_of_day: {start: a, end: b}\n      rate_limit: {}", true, true},
  };
  for (const Case& c : cases) {
    std::string text = "rules:\n  - conditions:\n      " + std::string(c.conditions) + "\n";
    Policy policy = parse_ok(text);
    ASSERT_EQ(policy.rules.size(), 1u) << text;
    EXPECT_EQ(policy.rules[0].conditions.time_of_day.has_value(), c.window) << text;
    EXPECT_EQ(policy.rules[0].conditions.rate_limit.has_value(), c.limits) << text;
    if (c.limits) {
      EXPECT_EQ(policy.rules[0].conditions.rate_limit, RateLimitCondition{}) << text;
    }
  }
}

TEST(PolicyReader, FollowsAliases) {
  Policy policy = parse_ok(R"(
shared: &base {agent_id: claude, tags: [a]}
rules:
  - {name: one, conditions: *base, action: allow}
  - {name: two, conditions: *base, action: deny}
)");
  ASSERT_EQ(policy.rules.size(), 2u);
  EXPECT_EQ(policy.rules[1].conditions.agent_id, "claude");
  EXPECT_EQ(policy.rules[1].conditions.tags, std::vector<std::string>{"a"});
}

TEST(PolicyReader, Errors) {
  struct Case {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"rules:\n  - name: r\n    priority: \"5\"\n",
       "rules[0].priority: invalid type: string \"5\", expected i32 at line 3 column 15"},
      {"rules:\n  - priority: 3000000000\n",
       "rules[0].priority: invalid value: integer `3000000000`, expected i32 at line 2 column 15"},
      {"rules:\n  - priority: 2147483648\n",
       "rules[0].priority: invalid value: integer `2147483648`, expected i32 at line 2 column 15"},
      {"rules:\n  - priority: 1.5\n",
       "rules[0].priority: invalid type: floating point `1.5`, expected i32 at line 2 column 15"},
      {"rules:\n  - priority: .inf\n",
       "rules[0].priority: invalid type: floating point `inf`, expected i32 at line 2 column 15"},
      {"rules:\n  - priority: -.Inf\n",
       "rules[0].priority: invalid type: floating point `-inf`, expected i32 at line 2 column 15"},
      {"rules:\n  - priority: .NaN\n",
       "rules[0].priority: invalid type: floating point `NaN`, expected i32 at line 2 column 15"},
      {"+.INF", "invalid type: floating point `inf`, expected struct Policy at line 1 column 1"},
      {"rules:\n  - priority: 1_000\n",
       "rules[0].priority: invalid type: string \"1_000\", expected i32 at line 2 column 15"},
      {"rules:\n  - conditions: ~\n",
       "rules[0].conditions: invalid type: unit value, expected struct Conditions at line 2 "
       "column 17"},
      {"rules:\n  - conditions:\n      time_of_day: {start: \"09:00\"}\n",
       "rules[0].conditions.time_of_day: missing field `end` at line 3 column 20"},
      {"rules:\n  - conditions:\n      time_of_day: {end: \"09:00\"}\n",
       "rules[0].conditions.time_of_day: missing field `start` at line 3 column 20"},
      {"rules:\n  - name: a\n    name: b\n", "rules[0]: duplicate field `name` at line 3 column 5"},
      {"rules:\n  - action: [allow]\n",
       "rules[0].action: invalid type: sequence, expected a policy action string at line 2 "
       "column 13"},
      {"rules: none\n",
       "rules: invalid type: string \"none\", expected a sequence at line 1 column 8"},
      {"rules:\n  - ~\n",
       "rules[0]: invalid type: unit value, expected struct Rule at line 2 column 5"},
      {"- a\n", "invalid type: sequence, expected struct Policy at line 1 column 1"},
      {"? [a]\n: b\n", "invalid type: sequence, expected field identifier at line 1 column 3"},
      {"rules:\n  - conditions:\n      rate_limit: 5\n",
       "rules[0].conditions.rate_limit: invalid type: integer `5`, expected struct "
       "RateLimitCondition at line 3 column 19"},
      {"rules:\n  - conditions:\n      tags: [[a]]\n",
       "rules[0].conditions.tags[0]: invalid type: sequence, expected a string at line 3 column "
       "14"},
      {"rules:\n  - conditions:\n      env_vars: {A: [b]}\n",
       "rules[0].conditions.env_vars.A: invalid type: sequence, expected a string at line 3 "
       "column 21"},
      {"version: 1\n---\nversion: 2\n",
       "deserializing from YAML containing more than one document is not supported"},
      {"", "EOF while parsing a value"},
  };
  for (const Case& c : cases) {
    auto policy = parse_policy_yaml(c.text);
    ASSERT_FALSE(policy) << c.text;
    EXPECT_EQ(policy.error(), c.error) << c.text;
  }
}

TEST(PolicyReader, SyntaxErrorsCarryTheirPosition) {
  auto policy = parse_policy_yaml("rules: [a\n");
  ASSERT_FALSE(policy);
  EXPECT_NE(policy.error().find(" at line "), std::string::npos) << policy.error();
}

TEST(PolicyReader, RefusesDeepNesting) {
  std::string text = "comment: " + std::string(500, '[') + std::string(500, ']') + "\n";
  auto policy = parse_policy_yaml(text);
  ASSERT_FALSE(policy);
  EXPECT_NE(policy.error().find("recursion limit exceeded"), std::string::npos) << policy.error();
}

TEST(ClockTime, ParsesTheGoLayout) {
  struct Case {
    std::string_view text;
    std::optional<ClockTime> time;
    std::string_view error;
  } cases[] = {
      {"09:30", ClockTime{9, 30}, ""},
      {"+9:05", ClockTime{9, 5}, ""},
      {"23:59", ClockTime{23, 59}, ""},
      {"9:30", {}, R"(parsing time "9:30" as "15:04": cannot parse "9:30" as "15")"},
      {"09:300", {}, R"(parsing time "09:300" as "15:04": cannot parse "09:300" as "15")"},
      {"0930", {}, R"(parsing time "0930" as "15:04": cannot parse "0930" as "15")"},
      {"24:00", {}, R"(parsing time "24:00": hour out of range)"},
      {"12:60", {}, R"(parsing time "12:60": minute out of range)"},
      {"1a:00", {}, R"(parsing time "1a:00" as "15:04": cannot parse "1a" as "15")"},
      {"07:5x", {}, R"(parsing time "07:5x" as "15:04": cannot parse "5x" as "04")"},
      {"-1:00", {}, R"(parsing time "-1:00" as "15:04": cannot parse "-1" as "15")"},
      {"99:99", {}, R"(parsing time "99:99": hour out of range)"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_clock_time(c.text);
    if (c.time) {
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
      EXPECT_EQ(*parsed, *c.time) << c.text;
    } else {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
  }
}

TEST(ClockTime, WindowReportsTheStartFirst) {
  auto both = parse_time_window({"25:00", "26:00"});
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error(), R"(invalid start time "25:00": parsing time "25:00": hour out of range)");
  auto end = parse_time_window({"08:00", "8"});
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error(),
            R"(invalid end time "8": parsing time "8" as "15:04": cannot parse "8" as "15")");
  auto ok = parse_time_window({"22:00", "06:00"});
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (TimeWindow{{22, 0}, {6, 0}}));
}

}  // namespace
}  // namespace quillbox::core
