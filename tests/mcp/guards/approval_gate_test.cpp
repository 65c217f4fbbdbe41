#include "mcp/guards/approval_gate.hpp"

#include <gtest/gtest.h>

#include "testing/guard_fixtures.hpp"

namespace quillbox::mcp {
namespace {

using test::GuardFixture;

std::string gate(GuardFixture& f, std::string_view tool, std::string_view path,
                 std::string_view mode, std::optional<std::string_view> field = std::nullopt) {
  auto result = gate_tool_approval(f.guards, tool, path, field, mode);
  return result ? "ok" : result.error();
}

TEST(ApprovalGate, Modes) {
  struct Case {
    const char* label;
    std::string_view mode;
    bool terminal;
    std::string result;
    std::vector<std::string> records;
  };
  const Case cases[] = {
      {"none", "none", true, "ok", {}},
      {"auto", "auto", true, "ok", {}},
      {"deny",
       "deny",
       true,
       "delete_entry denied: approval mode is 'deny'",
       {"approval.delete_entry.denied work/aws refused"}},
      {"capitalised",
       "Prompt",
       true,
       "delete_entry denied: unknown approval mode \"Prompt\"",
       {"approval.delete_entry.denied work/aws refused"}},
      {"quoted controls",
       "a\"b\\\n",
       true,
       "delete_entry denied: unknown approval mode \"a\\\"b\\\\\\n\"",
       {"approval.delete_entry.denied work/aws refused"}},
      {"no terminal",
       "prompt",
       false,
       "delete_entry requires approval but no TTY or GUI dialog available",
       {"approval.delete_entry.denied work/aws refused"}},
      {"approved",
       "prompt",
       true,
       "ok",
       {"approval.delete_entry.requested work/aws ok",
        "approval.delete_entry.granted work/aws ok"}},
  };
  for (const Case& c : cases) {
    GuardFixture f;
    f.dialog->terminal = c.terminal;
    EXPECT_EQ(gate(f, "delete_entry", "work/aws", c.mode), c.result) << c.label;
    EXPECT_EQ(f.log.actions(), c.records) << c.label;
    EXPECT_EQ(f.dialog->asked.size(), c.result == "ok" && c.mode == "prompt" ? 1u : 0u) << c.label;
  }
}

TEST(ApprovalGate, PromptAnswers) {
  GuardFixture f;
  f.guards.approvals_granted = 3;
  EXPECT_EQ(gate(f, "delete_entry", "work/aws", "prompt"), "ok");
  ASSERT_EQ(f.dialog->asked.size(), 1u);
  const platform::ApprovalPromptRequest& asked = f.dialog->asked[0];
  EXPECT_EQ(asked.operation, "delete_entry");
  EXPECT_EQ(asked.details, "delete entry on work/aws");
  EXPECT_EQ(asked.agent, "builder");
  EXPECT_EQ(asked.timeout, std::chrono::seconds(30)) << "a zero time-out gives 30 seconds";
  EXPECT_EQ(asked.secrets_accessed, 3u);
  EXPECT_FALSE(asked.allow_remember);
  EXPECT_EQ(asked.risk, platform::RiskLevel::kCritical);
  EXPECT_FALSE(asked.directory.empty());
  EXPECT_EQ(f.guards.approvals_granted.load(), 4u);

  GuardFixture refused;
  refused.dialog->answer = {false, false};
  EXPECT_EQ(gate(refused, "set_entry_field", "a", "prompt", "password"),
            "set_entry_field denied: user did not approve");
  EXPECT_EQ(refused.log.actions(),
            (std::vector<std::string>{"approval.set_entry_field.requested a ok",
                                      "approval.set_entry_field.denied a refused"}));
  EXPECT_EQ(refused.guards.approvals_granted.load(), 0u);

  GuardFixture broken;
  broken.guards.approval_timeout = std::chrono::seconds(5);
  broken.dialog->failure = platform::ApprovalPromptError{
      platform::ApprovalPromptError::Kind::kTimeout, "", std::chrono::seconds(5)};
  EXPECT_EQ(gate(broken, "secure_input", "a", "prompt"),
            "secure_input approval failed: approval timed out after 5s");
  EXPECT_EQ(broken.log.actions(), std::vector<std::string>{"approval.secure_input.requested a ok"});
  EXPECT_EQ(broken.dialog->asked.at(0).timeout, std::chrono::seconds(5));
}

TEST(ApprovalGate, RememberedClipboardApprovals) {
  GuardFixture f;
  f.dialog->answer = {true, true};
  EXPECT_EQ(gate(f, "copy_to_clipboard", "work//aws", "prompt"), "ok");
  ASSERT_EQ(f.dialog->asked.size(), 1u);
  EXPECT_TRUE(f.dialog->asked[0].allow_remember);
  EXPECT_EQ(f.dialog->asked[0].risk, platform::RiskLevel::kHigh);
  EXPECT_EQ(f.log.actions(),
            (std::vector<std::string>{"approval.copy_to_clipboard.requested work//aws ok",
                                      "approval.copy_to_clipboard.remembered work//aws ok",
                                      "approval.copy_to_clipboard.granted work//aws ok"}));

  // The same normalised path passes without a prompt; another path or tool still asks.
  EXPECT_EQ(gate(f, "copy_to_clipboard", "work/./aws", "prompt"), "ok");
  EXPECT_EQ(f.dialog->asked.size(), 1u);
  EXPECT_EQ(f.log.actions().back(), "approval.copy_to_clipboard.remembered work/./aws ok");
  EXPECT_EQ(gate(f, "copy_to_clipboard", "work/db", "prompt"), "ok");
  EXPECT_EQ(f.dialog->asked.size(), 2u);
  f.dialog->answer = {true, true};
  EXPECT_EQ(gate(f, "delete_entry", "work/aws", "prompt"), "ok");
  EXPECT_EQ(f.dialog->asked.size(), 3u);
  EXPECT_EQ(f.guards.remembered.keys.count("builder:delete_entry:work/aws"), 0u)
      << "only clipboard copies are remembered";

  forget_remembered_approvals(f.guards);
  EXPECT_EQ(gate(f, "copy_to_clipboard", "work/aws", "prompt"), "ok");
  EXPECT_EQ(f.dialog->asked.size(), 4u) << "asked again once forgotten";
}

TEST(ApprovalGate, DetailsShowNoTerminalControls) {
  struct Case {
    std::string_view tool;
    std::string_view path;
    std::optional<std::string_view> field;
    std::string_view details;
  };
  const Case cases[] = {
      {"secure_input", "a", std::nullopt, "secure_input for a"},
      {"request_credential", "a\x1b[31m", std::nullopt, "request_credential for a"},
      {"set_entry_field", "a", "password", "set field on a field password"},
      {"set_entry_field", "a", "\x07\x1b]0;t\x07", "set field on a"},
      {"set_entry_field", "a", std::nullopt, "set field on a"},
      {"copy_to_clipboard", "a\rb", std::nullopt, "copy password from a\rb to clipboard"},
      {"delete_entry", "x\x7f", std::nullopt, "delete entry on x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(approval_details(c.tool, c.path, c.field), c.details) << c.tool;
  }

  struct Strip {
    std::string_view in;
    std::string_view out;
  };
  const Strip strips[] = {
      {"plain\ttext\n", "plain\ttext\n"},
      {"\x1b[1;31mred\x1b[0m", "red"},
      {"\x1b]0;title\a"
       "after",
       "after"},
      {"\x1b]8;;http://x\x1b\\link", "link"},
      {"\x1b[12", "[12"},
      {std::string_view("bell\x07 nul\x00!", 11), "bell nul!"},
      {"caf\xc3\xa9 \x9b", "caf\xc3\xa9 \x9b"},
  };
  for (const Strip& s : strips) EXPECT_EQ(strip_terminal_controls(s.in), s.out);
}

}  // namespace
}  // namespace quillbox::mcp
