#include "core/agent_profile.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/config_read.hpp"
#include "core/config_typed.hpp"
#include "yaml/node_tree.hpp"

namespace quillbox::core {
namespace {

AgentProfiles read_agents(std::string_view text) {
  std::vector<std::string> warnings;
  std::atomic<bool> once{false};
  auto config = parse_config_yaml(text, warnings, once);
  EXPECT_TRUE(config) << text << "\n-> " << config.error().message();
  return config ? config->agents : AgentProfiles{};
}

AgentProfile fresh_with_tools_offered() {
  AgentProfile p;
  p.expose_value_tools = true;
  return p;
}

TEST(AgentOverlay, BuiltInCopyThenTierThenKeys) {
  const AgentProfiles builtin = builtin_agent_profiles();
  AgentProfile standard;
  standard.tier = "standard";
  apply_agent_tier_defaults(standard, "standard");

  struct Case {
    const char* name;
    std::string text;
    const char* agent;
    std::function<AgentProfile()> expected;
  } cases[] = {
      {"null section keeps the built-in profiles", "agents:\n", "claude-code",
       [&] { return builtin.at("claude-code"); }},
      {"a built-in profile keeps what is not written",
       "agents:\n  claude-code:\n    canWrite: false\n", "claude-code",
       [&] {
         AgentProfile p = builtin.at("claude-code");
         p.can_write = false;
         return p;
       }},
      {"new agent written as null", "agents:\n  bot:\n", "bot", fresh_with_tools_offered},
      {"new agent written as an empty mapping", "agents:\n  bot: {}\n", "bot",
       fresh_with_tools_offered},
      {"keys override the tier preset", "agents:\n  bot:\n    tier: standard\n    canWrite: true\n",
       "bot",
       [&] {
         AgentProfile p = standard;
         p.can_write = true;
         return p;
       }},
      {"an empty executables list overrides the preset",
       "agents:\n  bot:\n    tier: standard\n    allowedExecutables: []\n", "bot",
       [&] {
         AgentProfile p = standard;
         p.allowed_executables.clear();
         return p;
       }},
      {"a null approval mode clears the preset's",
       "agents:\n  bot:\n    tier: standard\n    approvalMode: null\n", "bot",
       [&] {
         AgentProfile p = standard;
         p.approval_mode.reset();
         return p;
       }},
      {"a tier on a built-in profile starts from the copy",
       "agents:\n  codex:\n    tier: read-only\n", "codex",
       [&] {
         AgentProfile p = builtin.at("codex");
         apply_agent_tier_defaults(p, "read-only");
         p.tier = "read-only";
         return p;
       }},
      {"safe is no tier", "agents:\n  bot:\n    tier: safe\n", "bot",
       [] {
         AgentProfile p;
         p.tier = "safe";
         return p;
       }},
      {"tier names are case-sensitive", "agents:\n  bot:\n    tier: Admin\n", "bot",
       [] {
         AgentProfile p;
         p.tier = "Admin";
         return p;
       }},
      {"requireApproval true alone asks", "agents:\n  bot:\n    requireApproval: true\n", "bot",
       [] {
         AgentProfile p = fresh_with_tools_offered();
         p.require_approval = true;
         p.approval_mode = "prompt";
         return p;
       }},
      {"requireApproval false alone", "agents:\n  bot:\n    requireApproval: false\n", "bot",
       [] {
         AgentProfile p = fresh_with_tools_offered();
         p.approval_mode = "none";
         return p;
       }},
      {"a written approval mode wins over requireApproval",
       "agents:\n  bot:\n    requireApproval: true\n    approvalMode: deny\n", "bot",
       [] {
         AgentProfile p = fresh_with_tools_offered();
         p.require_approval = true;
         p.approval_mode = "deny";
         return p;
       }},
      {"negative timeout is an explicit zero", "agents:\n  bot:\n    approvalTimeout: -5s\n", "bot",
       [] {
         AgentProfile p = fresh_with_tools_offered();
         p.approval_timeout_explicit_zero = true;
         return p;
       }},
      {"zero timeout on a built-in profile", "agents:\n  default:\n    approvalTimeout: 0s\n",
       "default",
       [&] {
         AgentProfile p = builtin.at("default");
         p.approval_timeout = {};
         p.approval_timeout_explicit_zero = true;
         return p;
       }},
      {"one nanosecond", "agents:\n  bot:\n    approvalTimeout: 1ns\n", "bot",
       [] {
         AgentProfile p = fresh_with_tools_offered();
         p.approval_timeout = {0, 1};
         return p;
       }},
      {"keys only merged in: lists and the tier do not count, scalars do",
       "base: &b\n  tier: admin\n  allowedPaths: [x]\n  canWrite: true\n  skillPath: s\n"
       "agents:\n  bot:\n    <<: *b\n",
       "bot",
       [] {
         AgentProfile p = fresh_with_tools_offered();
         p.can_write = true;
         p.skill_path = "s";
         return p;
       }},
      {"missing default agent gets a deny profile", "defaultAgent: ops\n", "ops",
       default_agent_profile},
      {"an empty approval mode passes", "agents:\n  bot:\n    approvalMode: ''\n", "bot",
       [] {
         AgentProfile p = fresh_with_tools_offered();
         p.approval_mode = "";
         return p;
       }},
  };
  for (const Case& c : cases) {
    AgentProfiles agents = read_agents(c.text);
    ASSERT_TRUE(agents.contains(c.agent)) << c.name;
    EXPECT_EQ(agents.at(c.agent), c.expected()) << c.name;
  }
}

// The normalized "agents" value of a configuration text, as the reader hands it over.
yaml::Value agents_value(std::string_view text) {
  auto tree = yaml::build_yaml_node_tree(text);
  EXPECT_TRUE(tree) << text;
  auto doc = yaml::normalize_yaml_value(*tree, config_go_types(), tree->root, "Config", true);
  EXPECT_TRUE(doc && doc->find("agents")) << text;
  return *doc->find("agents");
}

TEST(AgentOverlay, ListsOfACopiedProfile) {
  AgentProfile start;
  start.allowed_paths = {"old/*"};
  start.allowed_tools = {"search"};
  start.per_tool_redact_fields = {{"get", {"password"}}};
  start.dynamic_providers = {{"aws", {"a"}}, {"gcp", {"g"}}};
  AgentProfiles agents = {{"bot", start}};
  ASSERT_TRUE(parse_agents_section(
      agents, agents_value("agents:\n  bot:\n    allowedPaths: null\n    allowed_tools: null\n"
                           "    perToolRedactFields:\n      get: [token]\n"
                           "    dynamicProviders:\n      aws: [b]\n")));
  const AgentProfile& bot = agents.at("bot");
  EXPECT_TRUE(bot.allowed_paths.empty());
  EXPECT_EQ(bot.allowed_tools, std::vector<std::string>{"search"});
  EXPECT_EQ(bot.per_tool_redact_fields.at("get"), (std::vector<std::string>{"password", "token"}));
  // The written providers replace the whole map.
  EXPECT_EQ(bot.dynamic_providers,
            (std::map<std::string, std::vector<std::string>>{{"aws", {"b"}}}));
}

TEST(AgentOverlay, ValuesOfTheWrongForm) {
  // Values the typed decoding lets through but this reader does not take.
  struct Case {
    const char* name;
    yaml::Value body;
    const char* message;
  } cases[] = {
      {"tier", yaml::Value::integer(1), "tier must be a string"},
      {"canWrite", yaml::Value::string("yes"), "canWrite must be a boolean"},
      {"approvalTimeout", yaml::Value::string("5m"), "approvalTimeout must be a duration"},
      {"approvalTimeout", yaml::Value::unsigned_integer(9223372036854775808u),
       "approvalTimeout must be a duration"},
      {"max_reads_per_day", yaml::Value::string("3"), "max_reads_per_day must be an integer"},
      {"allowedPaths", yaml::Value::string("x"), "allowedPaths must be a sequence"},
      {"paymentPolicy", yaml::Value::boolean(true), "paymentPolicy must be a string"},
  };
  for (Case& c : cases) {
    yaml::Value keys = yaml::Value::sequence({yaml::Value::string(c.name)});
    yaml::Value body = yaml::Value::mapping();
    body.insert(yaml::Value::string(c.name), c.body);
    body.insert(yaml::Value(), keys);
    yaml::Value section = yaml::Value::mapping();
    section.insert(yaml::Value::string("bot"), body);
    AgentProfiles agents;
    auto read = parse_agents_section(agents, section);
    ASSERT_FALSE(read) << c.message;
    EXPECT_EQ(read.error().kind, ConfigErrorKind::kInvalid) << c.message;
    EXPECT_EQ(read.error().message(), c.message);
  }
}

}  // namespace
}  // namespace quillbox::core
