#include "mcp/guards/anomaly.hpp"

#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "mcp/guards/approval_gate.hpp"
#include "testing/guard_fixtures.hpp"

namespace quillbox::mcp {
namespace {

// 2025-01-01 in the local zone UTC+01:00, at the given hour, minute and second.
GoTime local_time(int hour, int minute = 0, int second = 0) {
  constexpr std::int64_t kMidnightUtc = 1735689600;
  constexpr std::int32_t kOffset = 3600;
  GoTime t = go_time_from_unix(kMidnightUtc + hour * 3600 + minute * 60 + second, 0);
  t.offset = kOffset;
  return t;  // the wall-clock reading; its instant is an hour earlier
}

GoTime plus(GoTime t, std::int64_t seconds) {
  GoTime moved = go_time_from_unix(unix_seconds(t) + t.offset + seconds, t.nanosecond);
  moved.offset = t.offset;
  return moved;
}

AccessEvent event(std::string tool, std::string path, GoTime at, std::size_t bytes = 0,
                  std::string agent = "builder") {
  return AccessEvent{std::move(agent), std::move(tool), std::move(path), "req", at, bytes, false};
}

std::vector<std::string> types(const std::vector<Anomaly>& found) {
  std::vector<std::string> out;
  for (const Anomaly& a : found) out.emplace_back(anomaly_type_name(a.type));
  return out;
}

TEST(Anomaly, RateRule) {
  AnomalyState state;
  GoTime start = local_time(12);
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(detect_access_anomaly(state, event("health", "", plus(start, i))).empty()) << i;
  }
  std::vector<Anomaly> found = detect_access_anomaly(state, event("health", "", plus(start, 30)));
  ASSERT_EQ(types(found), std::vector<std::string>{"rate_anomaly"});
  EXPECT_EQ(found[0].description, "Rate anomaly: builder made 31 requests");
  EXPECT_EQ(found[0].severity, AnomalySeverity::kMedium);
  EXPECT_EQ(types(detect_access_anomaly(state, event("health", "", plus(start, 31)))),
            std::vector<std::string>{"rate_anomaly"});
  EXPECT_TRUE(
      detect_access_anomaly(state, event("health", "", plus(start, 30), 0, "other")).empty())
      << "counted per agent";
  // Once the first calls lie more than 60 seconds back, the count falls under the threshold.
  EXPECT_TRUE(detect_access_anomaly(state, event("health", "", plus(start, 120))).empty());
}

TEST(Anomaly, SweepRule) {
  AnomalyState state;
  GoTime start = local_time(12);
  for (int i = 0; i < 9; ++i) {
    ASSERT_TRUE(
        detect_access_anomaly(state, event("get_entry", "p" + std::to_string(i), plus(start, i)))
            .empty());
  }
  std::vector<Anomaly> found = detect_access_anomaly(state, event("fetch", "p9", plus(start, 9)));
  ASSERT_EQ(types(found), std::vector<std::string>{"sweep"});
  EXPECT_EQ(found[0].description, "Sweep access detected: builder accessed 10 unique paths");
  EXPECT_EQ(found[0].path, "p9");

  AnomalyState same;
  for (int i = 0; i < 12; ++i) {
    EXPECT_TRUE(detect_access_anomaly(same, event("get_entry", "p", plus(start, i))).empty());
  }
}

TEST(Anomaly, OffHoursAndCanary) {
  struct Case {
    int hour;
    int minute;
    bool off;
  };
  const Case cases[] = {
      {21, 59, false}, {22, 0, true}, {0, 30, true}, {5, 59, true}, {6, 0, false}};
  for (const Case& c : cases) {
    AnomalyState state;
    std::vector<Anomaly> found =
        detect_access_anomaly(state, event("get_entry", "a", local_time(c.hour, c.minute)));
    EXPECT_EQ(!found.empty(), c.off) << c.hour << ":" << c.minute;
    if (c.off) {
      EXPECT_EQ(found[0].description, "Entry access during off-hours by agent builder");
    }
    AnomalyState pathless;
    EXPECT_TRUE(
        detect_access_anomaly(pathless, event("health", "", local_time(c.hour, c.minute))).empty());
  }

  AnomalyState state;
  AccessEvent canary = event("get_entry", "honey/aws", local_time(23));
  canary.canary = true;
  std::vector<Anomaly> found = detect_access_anomaly(state, canary);
  ASSERT_EQ(types(found), (std::vector<std::string>{"canary_access", "off_hours"}));
  EXPECT_EQ(found[0].description, "Honeytoken/canary entry accessed by agent builder");
  EXPECT_EQ(found[0].severity, AnomalySeverity::kCritical);
}

TEST(Anomaly, ToolChainRule) {
  struct Case {
    const char* label;
    std::string reader;
    std::size_t bytes;
    std::string agent;
    std::int64_t gap;
    bool found;
  };
  const Case cases[] = {
      {"large read then command", "get_entry_value", 600, "builder", 30, true},
      {"get_entry counts too", "get_entry", 500, "builder", 1, true},
      {"too late", "get_entry_value", 600, "builder", 31, false},
      {"small read", "get_entry_value", 499, "builder", 1, false},
      {"other agent's read", "get_entry_value", 600, "other", 1, false},
      {"other tool", "search", 600, "builder", 1, false},
  };
  for (const Case& c : cases) {
    AnomalyState state;
    GoTime start = local_time(12);
    detect_access_anomaly(state, event(c.reader, "", start, c.bytes, c.agent));
    std::vector<Anomaly> found =
        detect_access_anomaly(state, event("run_command", "", plus(start, c.gap)));
    ASSERT_EQ(!found.empty(), c.found) << c.label;
    if (c.found) {
      EXPECT_EQ(found[0].type, AnomalyType::kToolChain) << c.label;
      EXPECT_EQ(found[0].description, "Tool-chain: agent builder read a large field (" +
                                          std::to_string(c.bytes) +
                                          " bytes) then invoked run_command")
          << c.label;
    }
  }

  AnomalyState state;
  for (int i = 0; i < 1005; ++i) detect_access_anomaly(state, event("health", "", local_time(12)));
  EXPECT_EQ(state.events.size(), 1000u);
}

TEST(Anomaly, WarningLines) {
  GoTime t = local_time(9, 5, 7);
  struct Case {
    std::string value;
    std::string written;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"back\\slash", "back\\slash"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"a=b", "\"a=b\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"tab\there", "\"tab\\there\""},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"\xff", "\"\\xff\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_anomaly_warning(t, {{"k", c.value}}),
              "2025/01/01 09:05:07 WARN anomaly detected k=" + c.written + "\n")
        << c.value;
  }
  EXPECT_NE(format_anomaly_warning(t, {{"k", "nb\xc2\xa0sp"}}).find("k=\""), std::string::npos)
      << "Unicode white space is quoted";
  EXPECT_NE(format_anomaly_warning(t, {{"k", "c1\xc2\x85"}}).find("k=\""), std::string::npos);
}

TEST(Anomaly, FindingsAreRecordedWarnedAndForgetRememberedApprovals) {
  test::GuardFixture f;
  f.local.time = local_time(23, 10);
  f.dialog->answer = {true, true};
  ASSERT_TRUE(
      gate_tool_approval(f.guards, "copy_to_clipboard", "work/aws", std::nullopt, "prompt"));
  ASSERT_EQ(f.guards.remembered.keys.size(), 1u);

  ScopedAuditIdentity call({"tok-1", "abcdabcdabcdabcd"});
  ToolCallOutcome result = ToolResult::success("secret value");
  json::JsonValue arguments = json::parse_json(R"({"path":"honey/aws"})").value();
  append_anomaly_audit_record(f.guards, "get_entry_value", arguments, CanaryAnswer::kYes, &result);

  std::vector<store::LogEntry> records = f.log.records();
  ASSERT_EQ(records.size(), 4u);
  const store::LogEntry& anomaly = records.back();
  EXPECT_EQ(anomaly.action, "anomaly_canary_access");
  EXPECT_EQ(anomaly.path, "honey/aws");
  EXPECT_FALSE(anomaly.ok);
  EXPECT_EQ(anomaly.token_id, "") << "anomaly records carry no caller identity";
  EXPECT_EQ(anomaly.req_id, "");
  EXPECT_EQ(current_audit_identity().req_id, "abcdabcdabcdabcd") << "restored afterwards";
  EXPECT_TRUE(f.guards.remembered.keys.empty());

  EXPECT_EQ(f.warnings.lines,
            (std::vector<std::string>{
                "2025/01/01 23:10:00 WARN anomaly detected type=canary_access severity=critical "
                "agent=builder description=\"Honeytoken/canary entry accessed by agent builder\"\n",
                "2025/01/01 23:10:00 WARN anomaly detected type=off_hours severity=low "
                "agent=builder description=\"Entry access during off-hours by agent builder\"\n",
                "2025/01/01 23:10:00 WARN anomaly detected type=canary_access severity=critical "
                "agent=builder path=honey/aws request_id=abcdabcdabcdabcd "
                "description=\"Honeytoken/canary entry accessed by agent builder\"\n"}));
  EXPECT_EQ(f.guards.anomaly.state.events.back().bytes, 12u);

  // A call with nothing unusual adds only its event; a runtime without an agent records none.
  f.local.time = local_time(12);
  append_anomaly_audit_record(f.guards, "health", json::JsonValue(), CanaryAnswer::kUnknown,
                              nullptr);
  EXPECT_EQ(f.log.records().size(), 4u);
  f.guards.audit.agent_name.clear();
  append_anomaly_audit_record(f.guards, "health", json::JsonValue(), CanaryAnswer::kNo, nullptr);
  EXPECT_EQ(f.guards.anomaly.state.events.size(), 2u);
}

}  // namespace
}  // namespace quillbox::mcp
