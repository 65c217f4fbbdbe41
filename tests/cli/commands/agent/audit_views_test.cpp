// The audit views through the built binary over logs written by the audit logger itself (real
// tags chained over each other), and the key rotation under a real Secret Service.
#include "cli/commands/audit/audit_views.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "base/go_time.hpp"
#include "cli/commands/audit/audit_log_reading.hpp"
#include "core/keyring.hpp"
#include "store/audit/audit_keys.hpp"
#include "store/audit/audit_logger.hpp"
#include "store/audit/audit_verify.hpp"
#include "testing/cli_vault.hpp"
#include "testing/keyring_session.hpp"
#include "testing/quillbox_home.hpp"
#include "testing/testing.hpp"

namespace quillbox::test {
namespace {

std::string stamp(std::int64_t seconds_ago) {
  GoTime t = go_time_from_unix(system_clock().now().seconds - seconds_ago, 0);
  return format_rfc3339_nano(t);
}

store::LogEntry entry(std::string ts, std::string action, std::string path, bool ok,
                      std::string field = {}, std::string reason = {}) {
  store::LogEntry e;
  e.ts = std::move(ts);
  e.agent = "ci";
  e.action = std::move(action);
  e.path = std::move(path);
  e.field = std::move(field);
  e.reason = std::move(reason);
  e.transport = "http";
  e.ok = ok;
  return e;
}

void append_all(const std::filesystem::path& vault, std::string_view agent,
                const std::vector<store::LogEntry>& records) {
  core::MemoryKeyring keyring;
  auto logger = store::open_audit_logger(agent, vault.string(), keyring, {});
  ASSERT_TRUE(logger.has_value()) << logger.error().message;
  for (const store::LogEntry& record : records) {
    ASSERT_TRUE(store::append_audit_record(*logger, record).has_value());
  }
}

struct AuditVault {
  AuditVault() { vault = home.make_vault("vault"); }
  RunResult run(const std::vector<std::string>& words) const {
    return home.run(words, {"QUILLBOX_VAULT=" + vault.string()});
  }
  QuillboxHome home;
  std::filesystem::path vault;
};

TEST(AuditView, TailFailedJsonReadsTheLastRecordsOfAChainedLog) {
  AuditVault v;
  std::vector<store::LogEntry> records;
  for (int i = 0; i < 30; ++i) {
    records.push_back(entry(stamp(3600 - i), "get_entry", "work/" + std::to_string(i), i % 3 != 0));
  }
  append_all(v.vault, "ci", records);

  RunResult json = v.run({"audit", "--agent", "ci", "--tail", "5", "--failed", "--json"});
  ASSERT_EQ(json.exit_status, 0) << json.err;
  // Among the last five (25..29) the failed ones are 27.
  RunResult read = run_program({"python3", "-c",
                                "import json,sys\nfor r in json.load(sys.stdin): print(r['path'], "
                                "r['ok'], len(r['hmac']), r['kid'])"},
                               json.out);
  ASSERT_EQ(read.exit_status, 0) << read.err << json.out;
  EXPECT_EQ(read.out.substr(0, read.out.find(' ', 8)), "work/27 False");
  EXPECT_EQ(std::count(read.out.begin(), read.out.end(), '\n'), 1) << read.out;

  RunResult table = v.run({"audit", "-a", "ci", "-n", "2"});
  ASSERT_EQ(table.exit_status, 0) << table.err;
  EXPECT_EQ(table.out.substr(0, table.out.find('\n') + 1),
            "TIME                 AGENT        ACTION               TRANSPORT  STATUS   PATH\n");
  EXPECT_NE(table.out.find(" OK       work/29\n"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find(" OK       work/28\n"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("\nTotal: 2 entries\n"), std::string::npos) << table.out;

  struct Case {
    std::vector<std::string> words;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{"audit", "--agent", "nobody"}, "No audit entries found.\n", ""},
      {{"audit", "--agent", "nobody", "-j"}, "null\n", ""},
      {{"audit", "--agent", "ci", "--tail", "0"}, "No audit entries found.\n", ""},
      {{"audit", "--agent", "ci", "--since", "30s"}, "No audit entries found.\n", ""},
      {{"audit", "--agent", "../ci"}, "", "Error: invalid agent name\n"},
      {{"audit", "--agent", "a\\b"}, "", "Error: invalid agent name\n"},
      {{"audit", "--agent", "ci", "--tail", "-1"}, "", "Error: tail must not be negative\n"},
  };
  for (const Case& c : cases) {
    RunResult r = v.run(c.words);
    EXPECT_EQ(r.out, c.out) << c.words.back();
    EXPECT_EQ(r.err, c.err) << c.words.back();
  }
}

TEST(AuditView, OverlongLinesAreSkippedWithAWarning) {
  AuditVault v;
  append_all(v.vault, "ci", {entry(stamp(10), "first", "a", true)});
  std::filesystem::path log = v.vault / "audit-ci.log";
  std::string text = read_file(log);
  text += "{\"action\":\"" + std::string(70000, 'x') + "\"}\n";
  write_file(log, text);
  append_all(v.vault, "ci", {entry(stamp(5), "second", "b", true)});

  RunResult shown = v.run({"audit", "--agent", "ci"});
  ASSERT_EQ(shown.exit_status, 0) << shown.err;
  EXPECT_NE(shown.out.find("first"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("second"), std::string::npos) << shown.out;
  EXPECT_NE(shown.err.find("Warning: skipped 1 audit log line(s) of 64 KiB or more"),
            std::string::npos)
      << shown.err;

  RunResult agent_view = v.run({"agent", "audit", "ci"});
  EXPECT_EQ(agent_view.exit_status, 1);
  EXPECT_EQ(agent_view.err, "Error: read audit log: bufio.Scanner: token too long\n");
}

TEST(AgentAuditView, ShowsRecordsOfTheVaultLog) {
  AuditVault v;
  append_all(v.vault, "ci",
             {entry(stamp(7200), "old", "x", true),
              entry(stamp(60), "get_entry", "work/aws", false, "password", "denied"),
              entry(stamp(30), "note", "", true, "", "only a reason"),
              entry(stamp(10), "ping", "", true)});
  std::string text = read_file(v.vault / "audit-ci.log");
  write_file(v.vault / "audit-ci.log", "\n  \n" + text + "not json\n");

  RunResult table = v.run({"agent", "audit", "ci", "--since", "1h"});
  ASSERT_EQ(table.exit_status, 0) << table.err;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < table.out.size();) {
    std::size_t nl = table.out.find('\n', at);
    lines.push_back(table.out.substr(at, nl - at));
    at = nl + 1;
  }
  ASSERT_EQ(lines.size(), 4u) << table.out;
  EXPECT_EQ(lines[0], "TIMESTAMP                  ACTION               OK       DETAILS");
  EXPECT_EQ(lines[1].substr(27), "get_entry            \u2717        work/aws:password denied");
  EXPECT_EQ(lines[2].substr(27), "note                 \u2713        only a reason");
  EXPECT_EQ(lines[3].substr(27), "ping                 \u2713        -");

  RunResult json = v.run({"agent", "audit", "ci", "--since", "1h", "--format", "json"});
  ASSERT_EQ(json.exit_status, 0) << json.err;
  RunResult read = run_program(
      {"python3", "-c", "import json,sys; print([r['action'] for r in json.load(sys.stdin)])"},
      json.out);
  EXPECT_EQ(read.out, "['get_entry', 'note', 'ping']\n");

  std::string last = v.run({"agent", "audit", "ci", "--limit", "1"}).out;
  EXPECT_EQ(std::count(last.begin(), last.end(), '\n'), 2) << last;
  EXPECT_NE(last.find("ping"), std::string::npos) << last;
  EXPECT_EQ(v.run({"agent", "audit", "ci", "--since", "0"}).out,
            "No audit entries match the filter criteria.\n");
  std::string all = v.run({"agent", "audit", "ci", "--since=-1h", "--limit", "0"}).out;
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 5) << all;
  RunResult none = v.run({"agent", "audit", "ghost"});
  EXPECT_EQ(none.out, "No audit log found for agent ghost at " +
                          (v.vault / "audit-ghost.log").string() + "\n");
  // A name with parent steps names a file inside the vault, never outside it.
  write_file(v.vault / "audit-__x.log", text);
  RunResult escaped = v.run({"agent", "audit", "../x"});
  EXPECT_EQ(escaped.exit_status, 0) << escaped.err;
  EXPECT_NE(escaped.out.find("ping"), std::string::npos) << escaped.out;
}

// audit export reads every agent's log of the selected vault, filters, redacts and writes the
// document where asked, with the summary on standard error.
TEST(AuditExport, ExportsTheSelectedVaultsLogs) {
  AuditVault v;
  append_all(v.vault, "ci",
             {entry(stamp(300), "get_entry", "work/a", true),
              entry(stamp(200), "set_entry", "work/b", false, "password", "denied")});
  append_all(v.vault, "bot", {entry(stamp(100), "list_entries", "", true)});

  RunResult all = v.run({"audit", "export"});
  ASSERT_EQ(all.exit_status, 0) << all.err;
  EXPECT_EQ(all.err, "Exported 3 audit entries\n");
  RunResult read = run_program(
      {"python3", "-c",
       "import json,sys\nd=json.load(sys.stdin)\nprint(' "
       "'.join(sorted(json.dumps(d).split('\"action\": ')[i].split(',')[0] for i in range(1,4))))"},
      all.out);
  EXPECT_EQ(read.out, "\"get_entry\" \"list_entries\" \"set_entry\"\n") << all.out;

  RunResult failed = v.run({"audit", "export", "--agent", "ci", "--failed", "--redact-paths",
                            "--format", "table", "-o", (v.vault / "out/evidence.txt").string()});
  ASSERT_EQ(failed.exit_status, 0) << failed.err;
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "Exported 1 audit entries\n");
  std::string table = read_file(v.vault / "out/evidence.txt");
  EXPECT_NE(table.find("set_entry"), std::string::npos) << table;
  EXPECT_EQ(table.find("work/b"), std::string::npos) << table;
  EXPECT_EQ(table.find("get_entry"), std::string::npos) << table;

  // The writers had no system keyring, so their key stayed in the vault's key file, where the
  // binary (with none either) finds it: every record checks.
  RunResult verified = v.run({"audit", "export", "--verify-hmac"});
  ASSERT_EQ(verified.exit_status, 0) << verified.err;
  EXPECT_EQ(verified.err, "Exported 3 audit entries (verified: 3, legacy: 0, tampered: 0)\n");
  EXPECT_EQ(verified.out.find("unverifiable"), std::string::npos) << verified.out;
  EXPECT_NE(verified.out.find("verified"), std::string::npos) << verified.out;
  // A key the writers never used: each record is checked and reported unverifiable.
  std::filesystem::remove(v.vault / "audit-hmac-key");
  RunResult foreign = v.run({"audit", "export", "--verify-hmac"});
  ASSERT_EQ(foreign.exit_status, 0) << foreign.err;
  EXPECT_NE(foreign.out.find("unverifiable"), std::string::npos) << foreign.out;

  RunResult bad = v.run({"audit", "export", "--agent", "../x"});
  EXPECT_EQ(bad.exit_status, 1);
  EXPECT_NE(bad.err.find("invalid agent name"), std::string::npos) << bad.err;
}

// Two commands on a machine with no keyring service at all (no D-Bus session): both tag their
// records with the one key kept in the vault's key file, so a later export verifies them.
TEST(AuditKeyWithoutKeyring, RecordsOfSeparateRunsVerifyLater) {
  CliVault vault;
  vault.write_entry("web/site", R"({"data":{"password":"correct-staple-42"}})");
  const std::vector<std::string> no_keyring = {
      "QUILLBOX_TEST_KEYRING", "DBUS_SESSION_BUS_ADDRESS",
      "QUILLBOX_PASSPHRASE=" + std::string(kVaultPassphrase), "QUILLBOX_ALLOW_ENV_PASSPHRASE=1"};
  for (int run = 0; run < 2; ++run) {
    RunResult shown = vault.run({"get", "web/site", "--print"}, "", no_keyring);
    ASSERT_EQ(shown.exit_status, 0) << shown.err;
    EXPECT_EQ(shown.err.find("audit"), std::string::npos) << shown.err;
  }
  EXPECT_EQ(read_file(vault.at("audit-hmac-key")).size(), 32u);
  EXPECT_EQ(file_mode(vault.at("audit-hmac-key")), 0600u);
  // The key file never travels with the vault.
  RunResult status = run_program(
      {"git", "-C", vault.dir().string(), "status", "--porcelain", "--ignored", "audit-hmac-key"});
  EXPECT_EQ(status.out, "!! audit-hmac-key\n");

  RunResult exported = vault.run({"audit", "export", "--verify-hmac"}, "", no_keyring);
  ASSERT_EQ(exported.exit_status, 0) << exported.err;
  RunResult statuses =
      run_program({"python3", "-c",
                   "import json,sys\n"
                   "def walk(v):\n"
                   "  if isinstance(v, dict):\n"
                   "    if 'verify_status' in v: print(v.get('action'), v['verify_status'])\n"
                   "    for x in v.values(): walk(x)\n"
                   "  elif isinstance(v, list):\n"
                   "    for x in v: walk(x)\n"
                   "walk(json.load(sys.stdin))"},
                  exported.out);
  ASSERT_EQ(statuses.exit_status, 0) << statuses.err << exported.out;
  // One record per run at least, each verified.
  EXPECT_GE(std::count(statuses.out.begin(), statuses.out.end(), '\n'), 2) << exported.out;
  std::size_t expose = 0;
  for (std::size_t at = 0; at < statuses.out.size();) {
    std::size_t end = statuses.out.find('\n', at);
    std::string line = statuses.out.substr(at, end - at);
    EXPECT_TRUE(line.ends_with(" verified")) << line << "\n" << exported.out;
    expose += line.starts_with("expose_plaintext ") ? 1 : 0;
    at = end + 1;
  }
  EXPECT_EQ(expose, 2u) << statuses.out;
}

TEST(AuditSince, ReadsDaysZeroAndGoDurations) {
  constexpr cli::SinceNanos kSecond = 1000000000;
  struct Case {
    std::string_view text;
    std::optional<cli::SinceNanos> nanos;
  };
  const Case cases[] = {
      {"7d", 7 * 86400 * kSecond},
      {"1.5d", 86400 * kSecond},
      {"90m", 5400 * kSecond},
      {"1h30m", 5400 * kSecond},
      {"0", 0},
      {"-0", 0},
      {"soon", std::nullopt},
      {"", std::nullopt},
      {"d", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cli::parse_since_duration(c.text), c.nanos) << c.text;
  }
}

TEST(AuditTail, ReadsOnlyTheLastRecordsAcrossBlockEdges) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    text +=
        "{\"ts\":\"2025-01-01T00:00:00Z\",\"action\":\"a" + std::to_string(i) + "\",\"ok\":true}\n";
    if (i == 2990) text += "garbage\n\n";
  }
  text += "{\"action\":\"no newline\",\"ok\":false}";
  write_file(dir / "log", text);
  UniqueFd fd(::open((dir / "log").c_str(), O_RDONLY), real_file_ops());
  auto tail = cli::read_audit_tail(fd.get(), 12);
  ASSERT_TRUE(tail.has_value()) << tail.error();
  ASSERT_EQ(tail->records.size(), 12u);
  EXPECT_EQ(tail->records.front().action, "a2989");
  EXPECT_EQ(tail->records.back().action, "no newline");
}

// Each command's status and standard output in turn, under a private Secret Service.
const char* const kRotateScript = R"(
"$Q" audit rotate-key; echo "status $?"
"$Q" agent token new one >/dev/null; echo "status $?"
"$Q" audit rotate-key; echo "status $?"
"$Q" agent token new two >/dev/null; echo "status $?"
"$Q" audit rotate-key; echo "status $?"
)";

TEST(AuditRotateKey, BootstrapsThenArchivesAndTheChainVerifiesAcrossRotations) {
  if (!keyring_daemon_installed()) {
    GTEST_SKIP() << "gnome-keyring-daemon is not installed";
  }
  QuillboxHome home;
  std::filesystem::path vault = home.make_vault("vault");
  RunResult r = run_in_keyring_session({home.home(), vault.string(), kRotateScript});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::vector<std::string> kids;
  for (std::size_t at = r.out.find("New key: "); at != std::string::npos;
       at = r.out.find("New key: ", at + 1)) {
    kids.push_back(r.out.substr(at + 9, 8));
  }
  ASSERT_EQ(kids.size(), 3u) << r.out;
  EXPECT_EQ(r.out.substr(0, r.out.find("status")),
            "New key: " + kids[0] +
                " (first 4 bytes)\nHMAC key bootstrapped \u2014 no previous key existed, so no "
                "archive file was written.\nA new audit log will be started on the next audit "
                "write.\n");
  EXPECT_NE(r.out.find("HMAC key rotated successfully.\nOld key archived to: " +
                       (vault / ("audit-hmac-key.rotated." + kids[0])).string() + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("status 1"), std::string::npos) << r.out << r.err;

  // The two archived keys confirm every record of the program's log, across its files.
  store::AuditKeySet keys;
  for (int i = 0; i < 2; ++i) {
    std::string hex = read_file(vault / ("audit-hmac-key.rotated." + kids[i]));
    while (!hex.empty() && (hex.back() == '\n')) hex.pop_back();
    auto key = store::decode_audit_key_hex(as_bytes(std::string_view(hex)));
    ASSERT_TRUE(key.has_value());
    keys.emplace(kids[i], std::move(*key));
  }
  std::vector<store::LogEntry> records;
  std::vector<std::filesystem::path> files;
  for (const auto& f : std::filesystem::directory_iterator(vault)) {
    std::string name = f.path().filename().string();
    if (name.rfind("audit-quillbox", 0) == 0) files.push_back(f.path());
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    // Rotated files first, in name order; the live log last.
    bool live_a = a.filename() == "audit-quillbox.log";
    bool live_b = b.filename() == "audit-quillbox.log";
    return live_a != live_b ? live_b : a < b;
  });
  for (const auto& f : files) {
    for (auto& record : store::parse_audit_records(read_file(f))) records.push_back(record);
  }
  ASSERT_GE(records.size(), 2u);
  std::set<std::string> seen_kids;
  for (const auto& record : records) seen_kids.insert(record.kid);
  EXPECT_EQ(seen_kids, (std::set<std::string>{kids[0], kids[1]}));
  store::AuditChainReport report = store::verify_audit_chain(records, keys, kids[1]);
  EXPECT_TRUE(report.intact);
  EXPECT_EQ(report.verified, records.size());
}

}  // namespace
}  // namespace quillbox::test
