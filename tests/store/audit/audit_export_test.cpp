#include "store/audit/audit_export.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/hex.hpp"
#include "base/secret.hpp"
#include "testing/fixed_clock.hpp"
#include "testing/testing.hpp"

namespace quillbox::store {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::unhex;
using test::write_file;

const Bytes kKey = unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

LogEntry event(std::string ts, std::string agent, std::string action, bool ok = true) {
  LogEntry e;
  e.ts = std::move(ts);
  e.agent = std::move(agent);
  e.action = std::move(action);
  e.ok = ok;
  return e;
}

// Log lines of records chained under kKey, the first over previous (which it advances).
std::string chained(std::vector<LogEntry> records, Bytes& previous) {
  std::string out;
  for (LogEntry& e : records) {
    e.kid = audit_key_id(kKey);
    e.hmac = compute_audit_mac(kKey, previous, e);
    previous = *decode_mac_hex(e.hmac);
    out += encode_log_entry_json(e) + "\n";
  }
  return out;
}

std::string lines(const std::vector<LogEntry>& records) {
  std::string out;
  for (const LogEntry& e : records) out += encode_log_entry_json(e) + "\n";
  return out;
}

// AuditExportOptions by name.
struct Opts {
  AuditExportOptions o;
  Opts& agent(std::string v) {
    o.agent = std::move(v);
    return *this;
  }
  Opts& action(std::string v) {
    o.action = std::move(v);
    return *this;
  }
  Opts& since(std::string v) {
    o.since = std::move(v);
    return *this;
  }
  Opts& format(std::string v) {
    o.format = std::move(v);
    return *this;
  }
  Opts& failed_only(bool v) {
    o.failed_only = v;
    return *this;
  }
  Opts& redact_paths(bool v) {
    o.redact_paths = v;
    return *this;
  }
  operator AuditExportOptions() const { return o; }  // NOLINT: implicit
};

struct Export {
  AuditExportSummary summary;
  std::string out;
  std::string error;
};

struct AuditDir {
  TempDir tmp;
  std::string dir = tmp.path().string() + "/.quillbox";
  test::FixedClock clock{1735787045};  // 2025-01-02T03:04:05Z

  AuditDir() { fs::create_directory(dir); }
  void put(const std::string& name, const std::string& content) const {
    write_file(dir + "/" + name, content);
  }

  Export run(const AuditExportOptions& options, bool verify = false) const {
    AuditKeySet keys;
    if (verify) keys.emplace(audit_key_id(kKey), SecretBytes(ByteView(kKey)));
    Export e;
    auto summary = export_audit_logs(dir, options, verify, keys, audit_key_id(kKey), e.out,
                                     real_file_ops(), clock);
    if (summary) {
      e.summary = std::move(*summary);
    } else {
      e.error = summary.error();
    }
    return e;
  }
};

std::vector<std::string> actions(const Export& e) {
  std::vector<std::string> out;
  for (const AuditExportRow& row : e.summary.rows) out.push_back(row.record.action);
  return out;
}

TEST(AuditExport, NothingToExport) {
  TempDir tmp;
  std::string out;
  AuditExportOptions options;
  options.agent = "all";
  auto summary =
      export_audit_logs(legacy_audit_directory(tmp.path().string()), options, false, {}, "", out);
  ASSERT_TRUE(summary.has_value()) << summary.error();
  EXPECT_TRUE(fs::is_directory(tmp / ".quillbox"));
  EXPECT_EQ(out, "{\n  \"entries\": null,\n  \"total\": 0,\n  \"agent\": \"all\"\n}\n");
  EXPECT_EQ(audit_export_summary_line(*summary), "Exported 0 audit entries\n");
  options.format = "table";
  out.clear();
  ASSERT_TRUE(export_audit_logs(tmp.path().string() + "/.quillbox", options, false, {}, "", out));
  EXPECT_EQ(out, "No audit entries found.\n");
}

TEST(AuditExport, FilesInChainOrderAndRowsByTime) {
  AuditDir d;
  d.put("audit-a.log", lines({event("2025-01-03T00:00:00Z", "a", "live")}));
  d.put("audit-a.log.rotated.20250201-000000", lines({event("2025-01-04T00:00:00Z", "a", "feb")}));
  d.put("audit-a.log.rotated.20250101-000000", lines({event("2025-01-01T00:00:00Z", "a", "jan1"),
                                                      event("2025-01-05T00:00:00Z", "a", "jan2")}));
  d.put("audit-b.log", lines({event("2025-01-03T00:00:00Z", "b", "b-live")}));
  d.put("audit-.log", lines({event("2025-01-01T00:00:00Z", "", "nameless")}));
  d.put("audit-x.y.log", lines({event("2025-01-06T00:00:00Z", "x.y", "dotted")}));
  d.put("notes.txt", lines({event("2025-01-01T00:00:00Z", "", "not a log")}));

  Export all = d.run({});
  ASSERT_EQ(all.error, "");
  // Sorted by time; equal times keep the order of agents.
  EXPECT_EQ(actions(all),
            (std::vector<std::string>{"jan1", "live", "b-live", "feb", "jan2", "dotted"}));
  std::vector<std::pair<std::string, std::uint64_t>> sources;
  for (const AuditExportRow& row : all.summary.rows) {
    sources.emplace_back(row.source_file, row.original_index);
  }
  EXPECT_EQ(sources, (std::vector<std::pair<std::string, std::uint64_t>>{
                         {"audit-a.log.rotated.20250101-000000", 0},
                         {"audit-a.log", 3},
                         {"audit-b.log", 0},
                         {"audit-a.log.rotated.20250201-000000", 2},
                         {"audit-a.log.rotated.20250101-000000", 1},
                         {"audit-x.y.log", 0}}));
  EXPECT_EQ(actions(d.run(Opts().agent("all"))), actions(all));
  EXPECT_EQ(actions(d.run(Opts().agent("b"))), std::vector<std::string>{"b-live"});
  EXPECT_EQ(actions(d.run(Opts().agent("nobody"))), std::vector<std::string>{});
  for (const std::string agent : {"a/b", "..", ".", "a\\b"}) {
    EXPECT_EQ(d.run(Opts().agent(agent)).error, "invalid agent name") << agent;
  }
}

TEST(AuditExport, Filters) {
  AuditDir d;
  d.put("audit-a.log", lines({event("2024-12-20T00:00:00Z", "a", "get"),
                              event("2025-01-01T00:00:00Z", "a", "get", false),
                              event("2025-01-02T02:00:00Z", "a", "set"),
                              event("2025-01-02T03:00:00+01:00", "a", "get"),
                              event("yesterday", "a", "get", false)}));
  struct Case {
    AuditExportOptions options;
    std::vector<std::string> times;
  };
  const Case cases[] = {
      {Opts().action(" get\t"),
       {"2024-12-20T00:00:00Z", "2025-01-01T00:00:00Z", "2025-01-02T03:00:00+01:00", "yesterday"}},
      {Opts().failed_only(true), {"2025-01-01T00:00:00Z", "yesterday"}},
      {Opts().since("7d"),
       {"2025-01-01T00:00:00Z", "2025-01-02T02:00:00Z", "2025-01-02T03:00:00+01:00"}},
      {Opts().since("+1d"), {"2025-01-02T02:00:00Z", "2025-01-02T03:00:00+01:00"}},
      // 90 minutes: 02:00Z is inside, 03:00+01:00 (02:00Z) too, 2025-01-01 is not.
      {Opts().since("90m"), {"2025-01-02T02:00:00Z", "2025-01-02T03:00:00+01:00"}},
      {Opts().since("30m"), {}},
      {Opts().since("-1d"), {}},
      // Windows that do not read filter nothing, not even the unreadable time.
      {Opts().since("7days"),
       {"2024-12-20T00:00:00Z", "2025-01-01T00:00:00Z", "2025-01-02T02:00:00Z",
        "2025-01-02T03:00:00+01:00", "yesterday"}},
      {Opts().since("d"),
       {"2024-12-20T00:00:00Z", "2025-01-01T00:00:00Z", "2025-01-02T02:00:00Z",
        "2025-01-02T03:00:00+01:00", "yesterday"}},
      {Opts().action("get").since("7d").failed_only(true), {"2025-01-01T00:00:00Z"}},
  };
  for (const Case& c : cases) {
    Export e = d.run(c.options);
    ASSERT_EQ(e.error, "") << c.options.since;
    std::vector<std::string> times;
    for (const AuditExportRow& row : e.summary.rows) times.push_back(row.record.ts);
    std::sort(times.begin(), times.end());
    std::vector<std::string> expected = c.times;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(times, expected) << "action " << c.options.action << " since " << c.options.since
                               << " failed " << c.options.failed_only;
  }
}

TEST(AuditExport, JsonDocument) {
  AuditDir d;
  LogEntry e = event("2025-01-02T00:00:00Z", "a", "get");
  e.path = "work/<aws>&";
  e.dur_ms = 12;
  d.put("audit-a.log", lines({e}));
  Export plain = d.run(Opts().agent("a").action("get").since("7d").failed_only(false));
  EXPECT_EQ(plain.out,
            "{\n"
            "  \"entries\": [\n"
            "    {\n"
            "      \"ts\": \"2025-01-02T00:00:00Z\",\n"
            "      \"agent\": \"a\",\n"
            "      \"action\": \"get\",\n"
            "      \"path\": \"work/\\u003caws\\u003e\\u0026\",\n"
            "      \"dur_ms\": 12,\n"
            "      \"ok\": true,\n"
            "      \"original_index\": 0,\n"
            "      \"source_file\": \"audit-a.log\"\n"
            "    }\n"
            "  ],\n"
            "  \"total\": 1,\n"
            "  \"agent\": \"a\",\n"
            "  \"action\": \"get\",\n"
            "  \"since\": \"7d\"\n"
            "}\n");

  Export redacted = d.run(Opts().format("JSON").failed_only(false).redact_paths(true));
  EXPECT_EQ(redacted.error, "");
  EXPECT_EQ(redacted.out.find("\"path\""), std::string::npos);
  EXPECT_NE(redacted.out.find("\"redacted_path\": \"" + redact_audit_path("work/<aws>&") + "\""),
            std::string::npos);

  AuditDir failed;
  failed.put("audit-a.log", lines({event("2025-01-02T00:00:00Z", "a", "get", false)}));
  Export only = failed.run(Opts().failed_only(true));
  EXPECT_NE(only.out.find("\n  \"agent\": \"\",\n  \"failed_only\": true\n}\n"), std::string::npos)
      << only.out;

  EXPECT_EQ(d.run(Opts().format("yaml")).error, "unsupported export format: yaml");
  EXPECT_EQ(d.run(Opts().format("Table")).error, "");
  EXPECT_EQ(d.run(Opts().format("TEXT")).error, "");
}

TEST(AuditExport, Table) {
  AuditDir d;
  LogEntry first = event("2025-01-02T00:00:00.123456789Z", "claude", "expose_plaintext_value_now");
  first.transport = "stdio";
  first.path = std::string(31, 'p');
  LogEntry second = event("2025-01-02T00:00:01Z", "a-very-long-agent", "get", false);
  second.path = std::string(30, 'q');
  LogEntry third = event("2025-01-02T00:00:02Z", "b", "r\u00e9ad");
  third.path = "\u00e9" + std::string(30, 'x');
  d.put("audit-claude.log", lines({first, second, third}));
  Export e = d.run(Opts().format("table"));
  EXPECT_EQ(e.out,
            "TIME                 AGENT        ACTION               TRANSPORT  STATUS   PATH\n" +
                std::string(90, '-') + "\n" +
                "2025-01-02T00:00:00. claude       expose_plaintext_... stdio      OK       " +
                std::string(27, 'p') + "...\n" +
                "2025-01-02T00:00:01Z a-very-long-agent get                             FAIL     " +
                std::string(30, 'q') + "\n" +
                "2025-01-02T00:00:02Z b            r\u00e9ad                            OK       "
                "\u00e9" +
                std::string(26, 'x') + "...\n" + "\nTotal: 3 entries\n");
}

TEST(AuditExport, VerifiedStatuses) {
  AuditDir d;
  Bytes previous;
  std::string rotated = chained(
      {event("2025-01-01T00:00:00Z", "a", "one"), event("2025-01-01T00:00:01Z", "a", "two")},
      previous);
  std::string live = chained({event("2025-01-01T00:00:02Z", "a", "three"),
                              event("2025-01-01T00:00:03Z", "a", "four", false)},
                             previous);
  // The second record edited after the fact.
  rotated.replace(rotated.find("\"two\""), 5, "\"2wo\"");
  d.put("audit-a.log.rotated.20250101-000000", rotated);
  d.put("audit-a.log", live);

  // The chain is checked over all records before the filter keeps the failed one.
  Export e = d.run(Opts().format("table").failed_only(true), true);
  ASSERT_EQ(e.error, "");
  ASSERT_EQ(e.summary.rows.size(), 1u);
  EXPECT_EQ(e.summary.rows[0].verify_status, "verified");
  EXPECT_NE(e.out.find("four                            verified "), std::string::npos) << e.out;

  Export all = d.run(Opts().format("table"), true);
  std::vector<std::string> status;
  for (const AuditExportRow& row : all.summary.rows) status.push_back(row.verify_status);
  EXPECT_EQ(status, (std::vector<std::string>{"verified", "tampered", "verified", "verified"}));
  EXPECT_TRUE(all.out.ends_with("\nTotal: 4 entries (verified: 3, legacy: 0, tampered: 1)\n"));
  EXPECT_EQ(audit_export_summary_line(all.summary),
            "Exported 4 audit entries (verified: 3, legacy: 0, tampered: 1)\n");
  Export json = d.run({}, true);
  EXPECT_NE(json.out.find("\"total\": 4,\n  \"verified\": 3,\n  \"tampered\": 1,\n"),
            std::string::npos);

  // Only legacy records: no counts are shown.
  AuditDir legacy;
  legacy.put("audit-a.log", lines({event("2025-01-01T00:00:00Z", "a", "old")}));
  Export old = legacy.run(Opts().format("table"), true);
  EXPECT_EQ(old.summary.rows[0].verify_status, "legacy");
  EXPECT_EQ(old.summary.legacy, 1u);
  EXPECT_TRUE(old.out.ends_with("\nTotal: 1 entries\n"));
  EXPECT_EQ(audit_export_summary_line(old.summary), "Exported 1 audit entries\n");

  // An unknown key: unverifiable, and not counted.
  AuditDir other;
  Bytes none;
  std::string lines_of_other = chained({event("2025-01-01T00:00:00Z", "a", "x")}, none);
  other.put("audit-a.log", lines_of_other);
  Export unknown = other.run(Opts().format("table"), false);
  EXPECT_EQ(unknown.summary.rows[0].verify_status, "");
  AuditKeySet keys;
  keys.emplace("00000000", SecretBytes(ByteView(kKey)));
  std::string out;
  auto summary = export_audit_logs(other.dir, {}, true, keys, "00000000", out);
  EXPECT_EQ(summary->rows[0].verify_status, "unverifiable");
  EXPECT_EQ(audit_export_summary_line(*summary), "Exported 1 audit entries\n");
}

TEST(AuditExport, ReadFailures) {
  AuditDir d;
  fs::create_directory(d.dir + "/audit-a.log");
  EXPECT_EQ(d.run({}).error, "load agent a: refusing a symlinked or non-regular target");

  TempDir tmp;
  write_file(tmp / "file", "");
  std::string out;
  auto blocked = export_audit_logs((tmp / "file").string() + "/.quillbox", {}, false, {}, "", out);
  EXPECT_TRUE(blocked.error().starts_with("create audit directory: ")) << blocked.error();
  EXPECT_EQ(out, "");
}

TEST(AuditExport, SinceWindowAndTruncation) {
  const WallTime now{1735787045, 0};  // 2025-01-02T03:04:05Z
  struct Case {
    std::string since;
    std::string ts;
    bool kept;
  };
  const Case cases[] = {
      {"1d", "2025-01-01T03:04:05Z", true},
      {"1d", "2025-01-01T03:04:04.9Z", false},
      {"1h30m", "2025-01-02T01:34:05Z", true},
      {"1.5h", "2025-01-02T01:34:04Z", false},
      {"-1h", "2025-01-02T04:04:05Z", true},
      {"-1h", "2025-01-02T04:04:04Z", false},
      {"9223372036854775807d", "0001-01-01T00:00:00Z", true},
      {"1x", "not a time", true},
      {"1d", "not a time", false},
      {"1d", "2025-01-01T00:00:00-03:05", true},
      {"1d", "2025-01-01T00:00:00-03:04", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(audit_record_since_filter(c.since, c.ts, now), c.kept) << c.since << " " << c.ts;
  }

  struct Truncation {
    std::string text;
    std::size_t width;
    std::string expected;
  };
  const Truncation truncations[] = {
      {std::string(31, 'a'), 30, std::string(27, 'a') + "..."},
      {std::string(30, 'a'), 30, std::string(30, 'a')},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9", 4, "\u00e9..."},
      {"\u00e9\u00e9\u00e9\u00e9", 4, "\u00e9\u00e9\u00e9\u00e9"},
      {"", 20, ""},
  };
  for (const Truncation& t : truncations) {
    EXPECT_EQ(truncate_with_dots(t.text, t.width), t.expected) << t.text;
  }
}

TEST(AuditExport, OutputFileAndKeys) {
  TempDir tmp;
  std::string path = (tmp / "new/deeper/export.json").string();
  ASSERT_TRUE(write_audit_export_file(path, "{}\n").has_value());
  EXPECT_EQ(read_file(path), "{}\n");
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_TRUE(write_audit_export_file(path, "[]\n").has_value());
  EXPECT_EQ(read_file(path), "[]\n");

  write_file(tmp / "plain", "");
  EXPECT_TRUE(write_audit_export_file((tmp / "plain/x.json").string(), "{}")
                  .error()
                  .starts_with("create output directory: "));
  fs::create_directory(tmp / "dir.json");
  EXPECT_TRUE(write_audit_export_file((tmp / "dir.json").string(), "{}")
                  .error()
                  .starts_with("create output file: "));

  core::MemoryKeyring keyring;
  std::string hex = hex_encode(kKey);
  ASSERT_TRUE(keyring.set("orvanel|audit-hmac-key:" + tmp.path().string(), as_bytes(hex)));
  auto keys = load_audit_verify_keys(tmp.path().string(), keyring);
  ASSERT_TRUE(keys.has_value()) << keys.error();
  EXPECT_EQ(keys->current_kid, "630dcd29");
  EXPECT_EQ(keys->keys.size(), 1u);
  EXPECT_EQ(load_audit_verify_keys((tmp / "missing").string(), keyring).error(),
            "load HMAC key: vault directory does not exist");
}

}  // namespace
}  // namespace quillbox::store
