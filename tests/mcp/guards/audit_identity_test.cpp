#include "mcp/guards/audit_identity.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "json/reader.hpp"
#include "testing/guard_fixtures.hpp"

namespace quillbox::mcp {
namespace {

json::JsonValue args(std::string_view text) { return json::parse_json(text).value(); }

TEST(AuditIdentity, ToolRecordsCarryTheCallingThreadsIdentity) {
  test::AuditLogVault log;
  ToolAuditContext context = log.context();
  auto call = [&](std::string token, std::string req, std::string path) {
    ScopedAuditIdentity identity({std::move(token), std::move(req)});
    append_tool_audit_record(context, "tool_call", path, true);
  };
  std::thread a(call, "tok-a", "00000000000000aa", "a");
  a.join();
  std::thread b(call, "tok-b", "00000000000000bb", "b");
  b.join();
  append_tool_audit_record(context, "approval.delete_entry.denied", "c", false);

  std::vector<store::LogEntry> records = log.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].token_id, "tok-a");
  EXPECT_EQ(records[0].req_id, "00000000000000aa");
  EXPECT_EQ(records[1].token_id, "tok-b");
  EXPECT_EQ(records[1].req_id, "00000000000000bb");
  EXPECT_EQ(records[2].token_id, "") << "no tool call runs on this thread";
  EXPECT_EQ(records[2].req_id, "");

  const store::LogEntry& denied = records[2];
  EXPECT_EQ(denied.ts, "2025-01-01T00:00:00Z");
  EXPECT_EQ(denied.agent, "builder");
  EXPECT_EQ(denied.transport, "http");
  EXPECT_EQ(denied.sess_id, "sess-1");
  EXPECT_EQ(denied.reason, "approval.delete_entry.denied") << "a refusal repeats its action";
  EXPECT_FALSE(denied.ok);
  EXPECT_EQ(records[0].reason, "");
}

TEST(AuditIdentity, SlotIsRestored) {
  set_audit_identity({"outer", "1"});
  {
    ScopedAuditIdentity inner({"inner", "2"});
    EXPECT_EQ(current_audit_identity().token_id, "inner");
  }
  EXPECT_EQ(current_audit_identity(), (AuditIdentity{"outer", "1"}));
  restore_audit_identity({});
  EXPECT_EQ(new_request_id().size(), 16u);
}

TEST(AuditIdentity, DeniedSubjects) {
  struct Case {
    std::string_view tool;
    std::string_view arguments;
    std::string_view subject;
  };
  const Case cases[] = {
      {"search", R"({"query":"aws"})", "aws"},
      {"search", R"({"query":7})", "<invalid>"},
      {"search", "{}", "<invalid>"},
      {"fetch", R"({"id":"work/aws"})", "work/aws"},
      {"fetch", "[]", "<invalid>"},
      {"secret_unseal", R"({"handle":"op://Personal/github/password"})",
       "Personal/github/password"},
      {"secret_unseal", R"({"handle":"op://Personal"})", "Personal"},
      {"secret_unseal", R"({"handle":"op:///x"})", "<invalid>"},
      {"secret_unseal", R"({"handle":"vault://x"})", "<invalid>"},
      {"get_entry", R"({"path":"work/db"})", "work/db"},
      {"list_entries", "{}", "list_entries"},
      {"get_entry", R"({"path":["x"]})", "get_entry"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(denied_subject(c.tool, args(c.arguments)), c.subject) << c.tool << " " << c.arguments;
  }

  test::AuditLogVault log;
  ToolAuditContext context = log.context();
  context.exempt_tools = {"health"};
  ToolResult refusal = ToolResult::error("denied by policy");
  ToolResult back = describe_denied_subject("search", args(R"({"query":5})"), context,
                                            ToolResult::error("denied by policy"));
  EXPECT_EQ(back.text.view(), refusal.text.view());
  EXPECT_TRUE(back.is_error);
  describe_denied_subject("health", args("{}"), context, ToolResult::error("x"));
  EXPECT_EQ(log.actions(), std::vector<std::string>{"tool_denied <invalid> refused"});
}

TEST(AuditIdentity, ValueAccessRecords) {
  test::AuditLogVault log;
  McpValueAccessAudit audit("builder", "stdio", "sess-9", log.logger, log.clock);
  std::vector<core::ManifestTarget> targets{{"work/aws", 7}, {"work/db", 8}};
  core::ValueAccessEvent event;
  event.operation = core::AccessOperation::kReveal;
  event.phase = core::ApprovalPhase::kRequested;
  event.targets = targets;
  event.request_id = "ev-1";
  ASSERT_TRUE(audit.record(event).has_value());
  event.phase = core::ApprovalPhase::kReleased;
  {
    ScopedAuditIdentity identity({"tok", "call-1"});
    ASSERT_TRUE(audit.record(event).has_value());
  }
  event.phase = core::ApprovalPhase::kDenied;
  event.reason = "approval_denied";
  event.targets = {};
  ASSERT_TRUE(audit.record(event).has_value());

  std::vector<store::LogEntry> records = log.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].action, core::approval_event_name(core::AccessOperation::kReveal,
                                                         core::ApprovalPhase::kRequested));
  EXPECT_EQ(records[0].path, "work/aws");
  EXPECT_EQ(records[0].req_id, "ev-1") << "the event's own id without a tool call";
  EXPECT_FALSE(records[0].ok);
  EXPECT_EQ(records[1].req_id, "call-1");
  EXPECT_EQ(records[1].token_id, "tok");
  EXPECT_TRUE(records[1].ok);
  EXPECT_EQ(records[2].reason, "approval_denied");
  EXPECT_EQ(records[2].path, "");
  EXPECT_EQ(records[2].transport, "stdio");
}

TEST(AuditIdentity, AnUnwritableLogStopsValuesButNotTools) {
  test::AuditLogVault log;
  ToolAuditContext context = log.context();
  McpValueAccessAudit audit("builder", "http", "s", log.logger, log.clock);
  log.poison();
  append_tool_audit_record(context, "tool_call", "a", true);
  EXPECT_TRUE(log.records().empty());
  core::ValueAccessEvent event;
  EXPECT_EQ(audit.record(event).error(), GateRefusal::kAuditUnavailable);

  McpValueAccessAudit without("builder", "http", "s", nullptr);
  EXPECT_EQ(without.record(event).error(), GateRefusal::kAuditUnavailable);
  context.logger.reset();
  append_tool_audit_record(context, "tool_call", "a", true);  // nothing, and no failure
}

}  // namespace
}  // namespace quillbox::mcp
