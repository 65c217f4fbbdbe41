#include "cli/server/agent_runtime.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/testing.hpp"

namespace quillbox::cli {
namespace {

std::string policy(std::string_view first, int p1, std::string_view second, int p2) {
  return "version: \"1\"\nrules:\n  - name: " + std::string(first) +
         "\n    priority: " + std::to_string(p1) +
         "\n    action: allow\n  - name: " + std::string(second) +
         "\n    priority: " + std::to_string(p2) + "\n    action: deny\n";
}

TEST(AgentPolicies, LoadsYamlFilesInOrderAndMergesByPriority) {
  test::TempDir dir;
  auto none = load_agent_policies(dir.path().string());
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_FALSE(none->has_value());

  std::filesystem::create_directory(dir / "policies");
  test::write_file(dir / "policies" / "a.yaml", policy("a5", 5, "a10", 10));
  test::write_file(dir / "policies" / "b.yml", policy("b10", 10, "b1", 1));
  test::write_file(dir / "policies" / "c.YAML", "not: [a policy");
  test::write_file(dir / "policies" / ".yaml", "not: [a policy");
  test::write_file(dir / "policies" / "d.txt", "not: [a policy");
  auto rules = load_agent_policies(dir.path().string());
  ASSERT_TRUE(rules.has_value()) << rules.error();
  ASSERT_TRUE(rules->has_value());
  std::vector<std::string> names;
  for (const core::Rule& rule : **rules) names.push_back(rule.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a10", "b10", "a5", "b1"}));

  test::write_file(dir / "policies" / "e.yaml", "version: \"1\"\n");
  auto invalid = load_agent_policies(dir.path().string());
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().rfind("validate policy file: ", 0), 0u) << invalid.error();

  std::filesystem::remove_all(dir / "policies");
  test::write_file(dir / "policies", "a file");
  auto not_dir = load_agent_policies(dir.path().string());
  ASSERT_FALSE(not_dir.has_value());
  EXPECT_EQ(not_dir.error().rfind("read policy directory: ", 0), 0u) << not_dir.error();
}

std::vector<std::string> names_of(const std::vector<mcp::UnavailableTool>& tools) {
  std::vector<std::string> out;
  for (const auto& t : tools) out.push_back(t.name + "/" + t.code);
  return out;
}

TEST(AgentToolPlan, ListsAndSwitchedOffTools) {
  const std::vector<std::string> base = {"health", "get_entry"};
  core::AgentProfile plain;
  AgentToolPlan plan = plan_agent_tools(base, plain, false);
  EXPECT_EQ(plan.tools,
            (std::vector<std::string>{"health", "get_entry", "execute_api_request",
                                      "prepare_payment", "perplexity_search", "perplexity_ask"}));
  EXPECT_EQ(
      names_of(plan.unavailable),
      (std::vector<std::string>{"execute_api_request/not_available", "secure_input/not_available",
                                "request_credential/not_available", "generate_totp/not_available",
                                "get_entry_value/blocked_by_agent"}));
  EXPECT_EQ(plan.unavailable[1].reason,
            "tool \"secure_input\" is not available in the current environment (requires TTY or "
            "GUI dialog). Alternatives: set_entry_field");

  core::AgentProfile runner;
  runner.can_run_commands = true;
  runner.can_read_values = true;
  runner.expose_value_tools = true;
  plan = plan_agent_tools(base, runner, true);
  EXPECT_EQ(plan.tools.back(), "request_credential");
  EXPECT_NE(std::find(plan.tools.begin(), plan.tools.end(), "execute_with_secret"),
            plan.tools.end());
  EXPECT_TRUE(plan.unavailable.empty());

  core::AgentProfile narrow;
  narrow.allowed_tools = {"get_entry"};
  plan = plan_agent_tools(base, narrow, false);
  EXPECT_EQ(plan.tools, std::vector<std::string>{"get_entry"});
  EXPECT_EQ(names_of(plan.unavailable),
            (std::vector<std::string>{"generate_totp/not_available",
                                      "get_entry_value/blocked_by_agent"}));
}

// The plan read from the tool rows is, tool for tool and in order, the one the server command
// planned when it listed the tools by name.
TEST(AgentToolPlan, RowsPlanTheSameToolsInTheSameOrder) {
  core::AgentProfile plain;
  core::AgentProfile runner;
  runner.can_run_commands = true;
  core::AgentProfile paying;  // payment settings do not change what is registered
  paying.payment_policy = "shop";
  paying.expose_payment_values = true;
  const std::vector<std::string> always = {"orvanel_search", "execute_api_request",
                                           "prepare_payment", "perplexity_search",
                                           "perplexity_ask"};
  auto with = [&](std::vector<std::string> tail) {
    std::vector<std::string> tools = always;
    tools.insert(tools.end(), tail.begin(), tail.end());
    return tools;
  };
  const std::vector<std::string> interactive_off = {"secure_input/not_available",
                                                    "request_credential/not_available"};
  struct Case {
    const char* label;
    const core::AgentProfile& profile;
    bool secure_input;
    std::vector<std::string> tools;
    std::vector<std::string> unavailable;  // before generate_totp and get_entry_value
  };
  const Case cases[] = {
      {"default",
       plain,
       false,
       always,
       {"execute_api_request/not_available", interactive_off[0], interactive_off[1]}},
      {"default, interactive",
       plain,
       true,
       with({"secure_input", "request_credential"}),
       {"execute_api_request/not_available"}},
      {"canRunCommands", runner, false, with({"execute_with_secret"}), interactive_off},
      {"canRunCommands, interactive",
       runner,
       true,
       with({"execute_with_secret", "secure_input", "request_credential"}),
       {}},
      {"payment settings",
       paying,
       false,
       always,
       {"execute_api_request/not_available", interactive_off[0], interactive_off[1]}},
  };
  for (const Case& c : cases) {
    AgentToolPlan plan = plan_agent_tools({"orvanel_search"}, c.profile, c.secure_input);
    EXPECT_EQ(plan.tools, c.tools) << c.label;
    std::vector<std::string> unavailable = c.unavailable;
    unavailable.insert(unavailable.end(),
                       {"generate_totp/not_available", "get_entry_value/blocked_by_agent"});
    EXPECT_EQ(names_of(plan.unavailable), unavailable) << c.label;
    for (const mcp::UnavailableTool& tool : plan.unavailable) {
      if (tool.name == "execute_api_request") {
        EXPECT_EQ(tool.reason,
                  "tool \"execute_api_request\" is not available in the current environment")
            << c.label;
      }
      if (tool.name == "request_credential") {
        EXPECT_EQ(tool.reason,
                  "tool \"request_credential\" is not available in the current environment "
                  "(requires TTY or GUI dialog). Alternatives: set_entry_field")
            << c.label;
      }
    }
  }
}

}  // namespace
}  // namespace quillbox::cli
