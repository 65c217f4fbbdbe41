#include "store/audit/audit_logger.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "base/hex.hpp"
#include "store/audit/audit_verify.hpp"
#include "testing/fault_file_ops.hpp"
#include "testing/fixed_clock.hpp"
#include "testing/testing.hpp"

namespace quillbox::store {
namespace {

namespace fs = std::filesystem;
using test::FaultFileOps;
using test::read_file;
using test::TempDir;
using test::unhex;
using test::write_file;

const std::string kKeyHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const std::string kKid = "630dcd29";
constexpr std::int64_t kDay = 86400;

AuditRotationPolicy no_rotation() {
  AuditRotationPolicy p;
  p.max_size = UINT64_MAX;
  p.max_age.reset();
  return p;
}

// A vault directory whose audit key is 00..1f, with a clock the test moves.
struct LogVault {
  TempDir tmp;
  std::string dir;
  core::MemoryKeyring keyring;
  test::FixedClock clock;
  AuditServices services;

  explicit LogVault(std::string sub = {}) {
    dir = fs::canonical(tmp.path()).string() + sub;
    Bytes key = unhex(kKeyHex);
    std::string hex = hex_encode(key);
    EXPECT_TRUE(keyring.set("orvanel|audit-hmac-key:" + dir, as_bytes(hex)));
    services.clock = &clock;
  }

  std::string log(std::string_view agent = "claude") const {
    return dir + "/audit-" + std::string(agent) + ".log";
  }

  AuditLogger open(const AuditRotationPolicy& policy, std::string_view agent = "claude",
                   FileOps* ops = nullptr) {
    AuditServices s = services;
    if (ops != nullptr) s.ops = ops;
    auto logger = open_audit_logger(agent, dir, keyring, policy, s);
    EXPECT_TRUE(logger.has_value()) << logger.error().message;
    return std::move(*logger);
  }

  // The rotated files of the agent's log, oldest first by name.
  std::vector<std::string> rotated(std::string_view agent = "claude") const {
    std::string prefix = "audit-" + std::string(agent) + ".log.rotated.";
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
      std::string name = e.path().filename().string();
      if (name.starts_with(prefix)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Every record of the agent in chain order.
  std::vector<LogEntry> chain(std::string_view agent = "claude") const {
    std::vector<LogEntry> all;
    std::vector<std::string> files = rotated(agent);
    files.push_back("audit-" + std::string(agent) + ".log");
    for (const std::string& name : files) {
      for (LogEntry& e : parse_audit_records(read_file(dir + "/" + name))) {
        all.push_back(std::move(e));
      }
    }
    return all;
  }
};

// The warnings a logger gives, in order.
struct RecordedWarnings final : WarningSink {
  std::vector<std::string> lines;
  void warn(std::string_view line) override { lines.emplace_back(line); }
};

// One letter per record: Verified, Legacy, Tampered, Unverifiable.
std::string statuses(const std::vector<LogEntry>& records) {
  AuditKeySet keys;
  keys.emplace(kKid, SecretBytes(ByteView(unhex(kKeyHex))));
  std::string out;
  for (AuditStatus s : verify_audit_chain(records, keys, kKid).statuses) {
    out.push_back(static_cast<char>(std::toupper(audit_status_text(s)[0])));
  }
  return out;
}

LogEntry event(std::string action, std::string ts = "2025-01-02T03:04:05Z") {
  LogEntry e;
  e.ts = std::move(ts);
  e.agent = "claude";
  e.action = std::move(action);
  e.ok = true;
  return e;
}

void append_ok(AuditLogger& logger, LogEntry e) {
  auto appended = append_audit_record(logger, std::move(e));
  ASSERT_TRUE(appended.has_value()) << appended.error().message;
}

void set_mtime(const std::string& path, std::int64_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST(AuditLogger, AgentNames) {
  struct Case {
    std::string agent;
    bool accepted;
  };
  const Case cases[] = {
      {"claude", true}, {"", true},    {"a.b.c", true}, {"a/b", false},
      {"a\\b", false},  {"..", false}, {"a..b", false}, {".", false},
  };
  for (const Case& c : cases) {
    LogVault v;
    auto logger = open_audit_logger(c.agent, v.dir, v.keyring, no_rotation(), v.services);
    EXPECT_EQ(logger.has_value(), c.accepted) << c.agent;
    if (logger) {
      EXPECT_EQ(logger->path(), v.log(c.agent)) << c.agent;
      EXPECT_TRUE(fs::exists(v.log(c.agent))) << c.agent;
    } else {
      EXPECT_EQ(logger.error().message, "invalid audit agent name") << c.agent;
      EXPECT_EQ(logger.error().kind, AuditErrorKind::kInvalidInput) << c.agent;
    }
  }
}

TEST(AuditLogger, WritesTheGoldenChain) {
  // The same records and key as the outside implementation's log give the same bytes.
  LogVault v;
  AuditLogger logger = v.open(no_rotation());
  EXPECT_EQ(logger.kid(), kKid);
  struct stat st {};
  ASSERT_EQ(::stat(v.log().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::vector<LogEntry> golden = parse_audit_records(test::read_fixture("audit/golden.log"));
  for (LogEntry e : golden) {
    e.kid = "ffffffff";  // replaced, as is any hmac the caller gives
    e.hmac = "00";
    append_ok(logger, std::move(e));
  }
  EXPECT_EQ(read_file(v.log()), test::read_fixture("audit/golden.log"));

  AuditLogger second = v.open(no_rotation());
  append_ok(second, LogEntry{});
  std::vector<LogEntry> chain = v.chain();
  ASSERT_EQ(chain.size(), 4u);
  EXPECT_EQ(chain[3].ts, "1970-01-01T00:00:00Z");
  EXPECT_EQ(statuses(chain), "VVVV");
}

// `log` followed by a line of spaces, so that the next line begins at byte `offset`.
std::string padded_to(std::string log, std::size_t offset) {
  log += std::string(offset - log.size() - 1, ' ') + "\n";
  return log;
}

TEST(AuditLogger, PreviousTagAtOpen) {
  struct Case {
    std::string name;
    std::string log;
    std::string previous_hex;  // the tag the next record must chain over
  };
  const std::string tag(64, 'a');
  const std::string newer(64, 'b');
  auto repeated = [](const std::string& line, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += line;
    return out;
  };
  const std::string tagged = "{\"hmac\":\"" + tag + "\"}\n";
  // The log is read in parts of 64 KiB: a line may begin in one part and end in the next.
  const std::string across = padded_to(repeated(tagged, 100), 65536 - 20);
  // A record that spans three parts.
  const std::string long_newer =
      "{\"path\":\"" + std::string(140000, 'p') + "\",\"hmac\":\"" + newer + "\"}";
  const Case cases[] = {
      {"missing log", "", ""},
      {"last tag not hex", "{\"hmac\":\"" + tag + "\"}\n{\"hmac\":\"zz\"}\n", ""},
      {"untagged and unreadable lines after the last tag",
       "{\"hmac\":\"" + tag + "\"}\n{\"action\":\"x\"}\nnot json\n\n", tag},
      {"last line without a line feed", "{\"hmac\":\"" + tag + "\"}", tag},
      // Long logs: the newest tag wins however many lines come before or after it.
      {"the last tag behind a thousand untagged lines",
       tagged + repeated("{\"action\":\"x\"}\n", 1000), tag},
      {"a thousand tagged lines, the newest tag last",
       repeated(tagged, 1000) + "{\"hmac\":\"" + newer + "\"}\nnot json\n", newer},
      {"a thousand tagged lines, the newest not hex",
       repeated(tagged, 1000) + "{\"hmac\":\"zz\"}\n", ""},
      {"the newest tag across two parts", across + "{\"hmac\":\"" + newer + "\"}\n", newer},
      {"the newest tag across two parts, no line feed", across + "{\"hmac\":\"" + newer + "\"}",
       newer},
      {"a damaged line across two parts after the newest tag",
       padded_to(repeated(tagged, 100) + "{\"hmac\":\"" + newer + "\"}\n", 65536 - 20) +
           "\xff\xfe a damaged line across two parts\n{\"action\":\"x\"}\n",
       newer},
      {"a record longer than two parts ending the log", tagged + long_newer + "\n", newer},
      {"a record longer than two parts ending the log, no line feed", tagged + long_newer, newer},
      {"an untagged line longer than two parts after the newest tag",
       tagged + "{\"path\":\"" + std::string(140000, 'p') + "\"}\n", tag},
      {"blank lines, empty tags and a last line without a line feed after the newest tag",
       repeated(tagged, 10) + "{\"hmac\":\"" + newer +
           "\"}\n\n  \t\r\n\u3000\u00a0\n{\"action\":\"x\",\"hmac\":\"\"}\n{\"hmac\":\"\"}",
       newer},
      {"only blank and untagged lines", "\n\n{\"action\":\"x\"}\n  \n", ""},
  };
  // Each log is read as the live log, and as the newest rotated file beside an empty live log.
  for (bool rotated : {false, true}) {
    for (const Case& c : cases) {
      std::string name = c.name + std::string(rotated ? " (rotated)" : "");
      LogVault v;
      if (!c.log.empty()) {
        write_file(rotated ? v.log() + ".rotated.20250101-000000" : v.log(), c.log);
      }
      AuditLogger logger = v.open(no_rotation());
      append_ok(logger, event("next"));
      std::vector<LogEntry> records = parse_audit_records(read_file(v.log()));
      ASSERT_FALSE(records.empty()) << name;
      LogEntry last = records.back();
      ASSERT_EQ(last.action, "next") << name;
      std::string written = last.hmac;
      last.hmac.clear();
      EXPECT_EQ(written, compute_audit_mac(unhex(kKeyHex), unhex(c.previous_hex), last)) << name;
    }
  }
}

// A damaged line blocks nothing: it is skipped, named once with its file and number and the way
// to remove it, and the chain goes on from the record before it, so it checks whole.
TEST(AuditLogger, ADamagedLineIsSkippedAndNamed) {
  RecordedWarnings warnings;
  LogVault v;
  v.services.warnings = &warnings;
  {
    AuditLogger logger = v.open(no_rotation());
    append_ok(logger, event("first"));
  }
  std::string log = read_file(v.log());
  write_file(v.log(), log + "\xff\xfe damaged\n");
  for (int run = 0; run < 2; ++run) {
    AuditLogger logger = v.open(no_rotation());
    append_ok(logger, event("after"));
  }
  EXPECT_EQ(warnings.lines,
            std::vector<std::string>{
                "Warning: line 2 of the audit log " + v.log() +
                " is damaged (not UTF-8); it is skipped and the chain goes on from the record "
                "before it. Remove the line to repair the log: sed -i '2d' '" +
                v.log() + "'"});
  std::vector<LogEntry> records = v.chain();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2].action, "after");
  EXPECT_EQ(statuses(records), "VVV");
}

// A damaged line after the log's newest tagged record is named by its number wherever it lies in
// a long log, which is read in parts of 64 KiB: within the first part, across two parts, or in a
// later part. One before the newest tagged record is not read at all: the chain goes on from
// that record.
TEST(AuditLogger, DamagedLinesAreNamedByTheirNumberAnywhere) {
  struct Case {
    const char* name;
    std::vector<std::size_t> offsets;  // where each damaged line begins
    bool tagged_after;                 // a tagged record follows the damaged lines
  };
  const Case cases[] = {{"first part", {1000}, false},
                        {"across two parts", {65536 - 10}, false},
                        {"at the start of the second part", {65536}, false},
                        {"third part", {140000}, false},
                        {"two, in the first and a later part", {1000, 140000}, false},
                        {"two in one part", {140000, 140100}, false},
                        {"before the newest tag, first part", {1000}, true},
                        {"before the newest tag, across two parts", {65536 - 10}, true}};
  for (const Case& c : cases) {
    RecordedWarnings warnings;
    LogVault v;
    v.services.warnings = &warnings;
    {
      AuditLogger logger = v.open(no_rotation());
      append_ok(logger, event("first"));
    }
    std::string log = read_file(v.log());
    Bytes first_tag = unhex(parse_audit_records(log).at(0).hmac);
    log += "\n\n";
    std::vector<std::string> numbers;
    for (std::size_t offset : c.offsets) {
      log = padded_to(log, offset);
      numbers.push_back(std::to_string(std::count(log.begin(), log.end(), '\n') + 1));
      log += "\xff\xfe damaged\n";
    }
    log += std::string(70000, ' ') + "\n";
    if (c.tagged_after) {
      LogEntry middle = event("middle");
      middle.kid = kKid;
      middle.hmac = compute_audit_mac(unhex(kKeyHex), first_tag, middle);
      log += encode_log_entry_json(middle) + "\n";
    }
    write_file(v.log(), log);
    AuditLogger logger = v.open(no_rotation());
    append_ok(logger, event("after"));
    if (c.tagged_after) {
      EXPECT_EQ(warnings.lines, std::vector<std::string>()) << c.name;
    } else {
      ASSERT_EQ(warnings.lines.size(), numbers.size()) << c.name;
      for (const std::string& number : numbers) {
        EXPECT_TRUE(std::any_of(warnings.lines.begin(), warnings.lines.end(),
                                [&](const std::string& line) {
                                  return line.starts_with("Warning: line " + number + " of");
                                }))
            << c.name << ": no warning names line " << number;
      }
    }
    std::vector<LogEntry> records = v.chain();
    ASSERT_EQ(records.size(), c.tagged_after ? 3u : 2u) << c.name;
    EXPECT_EQ(records.back().action, "after") << c.name;
    EXPECT_EQ(statuses(records), std::string(records.size(), 'V')) << c.name;
  }
}

void append_raw(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::app | std::ios::binary);
  out << bytes;
}

// A logger kept open, as the MCP server keeps one, reads what others appended since its own last
// record and chains over the newest tag in it, or over its own last record when there is none.
TEST(AuditLogger, ALongLivedLoggerChainsOverWhatOthersAppended) {
  auto another = [](LogVault& v, LogEntry e) {
    AuditLogger other = v.open(no_rotation());
    append_ok(other, std::move(e));
  };
  LogEntry long_record = event("long");
  long_record.path = std::string(140000, 'p');
  struct Case {
    const char* name;
    std::function<void(LogVault&)> others;
    // The chain after three records of the logger kept open and its last one. An untagged
    // record after tagged ones is tampered: the last one chains over the tag before it.
    std::string statuses;
  };
  const Case cases[] = {
      {"another logger's records",
       [&](LogVault& v) {
         another(v, event("b1"));
         another(v, event("b2"));
       },
       "VVVVVV"},
      {"another logger's record longer than two parts",
       [&](LogVault& v) { another(v, long_record); }, "VVVVV"},
      {"untagged and blank lines only",
       [](LogVault& v) { append_raw(v.log(), "{\"action\":\"x\"}\n\n  \n"); }, "VVVTV"},
      {"another logger's record, then untagged lines and a torn line",
       [&](LogVault& v) {
         another(v, event("b1"));
         append_raw(v.log(), "{\"action\":\"x\"}\n\n{\"action\":\"torn");
       },
       "VVVVTV"},
      {"another logger's record, then a damaged line",
       [&](LogVault& v) {
         another(v, event("b1"));
         append_raw(v.log(), "\xff\xfe damaged\n{\"action\":\"x\"}\n");
       },
       "VVVVTV"},
  };
  for (const Case& c : cases) {
    RecordedWarnings warnings;
    LogVault v;
    v.services.warnings = &warnings;
    AuditLogger logger = v.open(no_rotation());
    for (int i = 0; i < 3; ++i) append_ok(logger, event("a"));
    c.others(v);
    std::string log = read_file(v.log());
    std::size_t damaged = log.find("\xff\xfe");
    append_ok(logger, event("last"));
    if (damaged == std::string::npos) {
      EXPECT_EQ(warnings.lines, std::vector<std::string>()) << c.name;
    } else {
      auto number =
          std::count(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(damaged), '\n') + 1;
      ASSERT_EQ(warnings.lines.size(), 1u) << c.name;
      EXPECT_TRUE(warnings.lines[0].starts_with("Warning: line " + std::to_string(number) + " of"))
          << c.name << ": " << warnings.lines[0];
    }
    std::vector<LogEntry> chain = v.chain();
    ASSERT_FALSE(chain.empty()) << c.name;
    EXPECT_EQ(chain.back().action, "last") << c.name;
    EXPECT_EQ(statuses(chain), c.statuses) << c.name;
  }
}

// Reads through the real system calls and counts the bytes read.
class CountingReadOps final : public FileOps {
 public:
  std::uint64_t bytes = 0;
  SysResult<std::size_t> read(int fd, std::span<std::uint8_t> out) override {
    auto n = FileOps::read(fd, out);
    if (n) bytes += *n;
    return n;
  }
};

// Every audited command opens the log and appends to it: that reads the end of the log back to
// its newest tag, not the whole log, and a logger kept open reads only what was added since.
TEST(AuditLogger, AppendsReadTheEndOfALongLogOnly) {
  LogVault v;
  const std::string newer(64, 'b');
  std::string log;
  while (log.size() < (1u << 20)) {
    log += "{\"action\":\"old\",\"hmac\":\"" + std::string(64, 'a') + "\"}\n";
  }
  write_file(v.log(), log + "{\"hmac\":\"" + newer + "\"}\n{\"action\":\"x\"}\n");
  CountingReadOps ops;
  AuditLogger logger = v.open(no_rotation(), "claude", &ops);
  append_ok(logger, event("next"));
  EXPECT_LT(ops.bytes, 2u * 65536);
  LogEntry last = parse_audit_records(read_file(v.log())).back();
  std::string written = last.hmac;
  last.hmac.clear();
  EXPECT_EQ(written, compute_audit_mac(unhex(kKeyHex), unhex(newer), last));

  AuditLogger other = v.open(no_rotation());
  append_ok(other, event("other"));
  ops.bytes = 0;
  append_ok(logger, event("again"));
  EXPECT_LT(ops.bytes, 1024u);
  std::vector<LogEntry> records = parse_audit_records(read_file(v.log()));
  ASSERT_GE(records.size(), 3u);
  for (std::size_t i = records.size() - 2; i < records.size(); ++i) {
    LogEntry record = records[i];
    record.hmac.clear();
    EXPECT_EQ(records[i].hmac,
              compute_audit_mac(unhex(kKeyHex), unhex(records[i - 1].hmac), record))
        << records[i].action;
  }
}

// Reading the log at open: an interrupted read is tried again, a failing one is the error.
TEST(AuditLogger, ReadFailuresAtOpen) {
  struct Case {
    const char* name;
    int code;
    std::string error;  // empty: the open succeeds
  };
  const Case cases[] = {{"interrupted", EINTR, ""},
                        {"failing", EIO, "Input/output error (os error 5)"}};
  for (const Case& c : cases) {
    LogVault v;
    {
      AuditLogger logger = v.open(no_rotation());
      append_ok(logger, event("first"));
    }
    FaultFileOps ops;
    ops.fail_nth("read", 1, c.code);
    AuditServices services = v.services;
    services.ops = &ops;
    auto logger = open_audit_logger("claude", v.dir, v.keyring, no_rotation(), services);
    if (!c.error.empty()) {
      ASSERT_FALSE(logger.has_value()) << c.name;
      EXPECT_EQ(logger.error().message, c.error) << c.name;
      EXPECT_EQ(logger.error().kind, AuditErrorKind::kOs) << c.name;
      continue;
    }
    ASSERT_TRUE(logger.has_value()) << c.name << ": " << logger.error().message;
    EXPECT_EQ(ops.count("read"), 2) << c.name;
    append_ok(*logger, event("second"));
    EXPECT_EQ(statuses(v.chain()), "VV") << c.name;
  }
}

// A key that no later run can have makes every record written now unverifiable: said plainly.
TEST(AuditLogger, AKeyThatWillNotBeKeptIsAnnounced) {
  RecordedWarnings warnings;
  TempDir tmp;
  const std::string dir = fs::canonical(tmp.path()).string();
  FaultFileOps ops;
  ops.fail = [](std::string_view op, std::string_view name) -> std::optional<Errno> {
    if (op == "openat" && name.find("/.quillbox-tmp-") != std::string_view::npos) {
      return Errno{EROFS};
    }
    return std::nullopt;
  };
  core::MemoryKeyring keyring;  // no system keyring: nothing survives the run
  AuditServices services;
  services.ops = &ops;
  services.warnings = &warnings;
  auto logger = open_audit_logger("claude", dir, keyring, no_rotation(), services);
  ASSERT_TRUE(logger.has_value()) << logger.error().message;
  EXPECT_EQ(warnings.lines,
            std::vector<std::string>{
                "Warning: the audit key of " + dir +
                " lasts only for this run (no system keyring, and its key file could not be "
                "written): audit records written now cannot be verified later"});
}

TEST(AuditLogger, RotationBySizeKeepsOneChainAcrossFiles) {
  LogVault v;
  AuditRotationPolicy policy = no_rotation();
  policy.max_backups = 100;
  std::string one_line_log;
  {
    // A log of exactly max_size bytes is rotated by the next append; one byte less is not.
    AuditLogger probe = v.open(no_rotation(), "probe");
    append_ok(probe, event("first"));
    one_line_log = read_file(v.log("probe"));
  }
  policy.max_size = one_line_log.size() + 1;
  AuditLogger logger = v.open(policy, "probe");
  append_ok(logger, event("second"));
  EXPECT_TRUE(v.rotated("probe").empty());
  append_ok(logger, event("third"));
  ASSERT_EQ(v.rotated("probe").size(), 1u);
  EXPECT_EQ(v.rotated("probe")[0], "audit-probe.log.rotated.20250102-030405");

  // Every append rotates: each file holds one record, and the chain runs through them all.
  policy.max_size = 1;
  AuditLogger many = v.open(policy);
  for (int i = 0; i < 5; ++i) {
    append_ok(many, event("e" + std::to_string(i)));
    v.clock.advance(1);
  }
  EXPECT_EQ(v.rotated().size(), 4u);
  std::vector<LogEntry> chain = v.chain();
  ASSERT_EQ(chain.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(chain[i].action, "e" + std::to_string(i));
  EXPECT_EQ(statuses(chain), "VVVVV");
}

TEST(AuditLogger, RotationsWithinOneSecondKeepEveryFile) {
  LogVault v;
  AuditRotationPolicy policy = no_rotation();
  policy.max_size = 1;
  policy.max_backups = 100;
  AuditLogger logger = v.open(policy);
  for (int i = 0; i < 4; ++i) append_ok(logger, event("e" + std::to_string(i)));
  EXPECT_EQ(v.rotated(),
            (std::vector<std::string>{"audit-claude.log.rotated.20250102-030405",
                                      "audit-claude.log.rotated.20250102-030405-001",
                                      "audit-claude.log.rotated.20250102-030405-002"}));
  EXPECT_EQ(statuses(v.chain()), "VVVV");
}

TEST(AuditLogger, PruningKeepsTheNewestBackups) {
  LogVault v;
  // Five rotated files, oldest first by modification time, and names that sort otherwise.
  const std::string names[] = {"20250105-000000", "20250101-000000", "20250104-000000",
                               "20250102-000000", "20250103-000000"};
  for (int i = 0; i < 5; ++i) {
    std::string path = v.log() + ".rotated." + names[i];
    write_file(path, "{}\n");
    set_mtime(path, 1735689600 + i * kDay);
  }
  // Another agent whose name begins like a rotated file of this one is no backup of it.
  write_file(v.log("claude.log.rotated.x"), "{}\n");
  write_file(v.log() + ".rotated.notastamp", "{}\n");

  AuditRotationPolicy policy = no_rotation();
  policy.max_size = 1;
  AuditLogger logger = v.open(policy);
  append_ok(logger, event("a"));
  v.clock.advance(1);
  append_ok(logger, event("b"));  // rotates the log that holds "a"

  std::vector<std::string> kept = v.rotated();
  EXPECT_EQ(kept.size(), 7u);  // five stamped backups and the two look-alikes
  EXPECT_FALSE(fs::exists(v.log() + ".rotated.20250105-000000")) << "the oldest goes";
  EXPECT_TRUE(fs::exists(v.log("claude.log.rotated.x")));
  EXPECT_TRUE(fs::exists(v.log() + ".rotated.notastamp"));
}

TEST(AuditLogger, RotationByAge) {
  LogVault v;
  AuditRotationPolicy policy;  // the defaults: 100 MiB, 5 backups, 30 days
  {
    AuditLogger logger = v.open(policy);
    append_ok(logger, event("old"));
  }
  // An empty log is never rotated, however old; a written one 30 days idle is.
  LogVault empty;
  AuditLogger fresh = empty.open(policy);
  set_mtime(empty.log(), empty.clock.now().seconds - 60 * kDay);
  append_ok(fresh, event("first"));
  EXPECT_TRUE(empty.rotated().empty());

  set_mtime(v.log(), v.clock.now().seconds - 30 * kDay + 1);
  AuditLogger logger = v.open(policy);
  append_ok(logger, event("recent"));
  EXPECT_TRUE(v.rotated().empty());

  set_mtime(v.log(), v.clock.now().seconds - 30 * kDay);
  append_ok(logger, event("new"));
  // The rotated file was as old as the rule, so the same rotation's pruning removed it.
  EXPECT_TRUE(v.rotated().empty());
  std::vector<LogEntry> live = parse_audit_records(read_file(v.log()));
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].action, "new");
}

TEST(AuditLogger, DataSafetyRefusalLeavesTheLogAsItWas) {
  // A vault of the earlier tool without its pre-migration backup: renaming its files is refused.
  LogVault v("/vault");
  fs::copy(test::fixture_path("vault/basic"), v.dir, fs::copy_options::recursive);
  AuditRotationPolicy policy = no_rotation();
  policy.max_size = 1;
  AuditLogger logger = v.open(policy);
  append_ok(logger, event("first"));  // an empty log needs no rotation
  std::string before = read_file(v.log());
  for (int i = 0; i < 2; ++i) {
    auto refused = append_audit_record(logger, event("second"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().message.starts_with("data-safety gate: "))
        << refused.error().message;
  }
  EXPECT_EQ(read_file(v.log()), before);
  EXPECT_TRUE(v.rotated().empty());
}

// Writes that accept nothing.
class ZeroWriteOps final : public FileOps {
 public:
  SysResult<std::size_t> write(int, std::span<const std::uint8_t>) override { return 0; }
};

TEST(AuditLogger, FailedAppendsAreReportedAndTheChainHeals) {
  struct Case {
    std::string name;
    std::string op;
    int nth;
    std::string error;
  };
  const Case cases[] = {
      {"write", "write", 2, "No space left on device (os error 28)"},
      {"sync", "fsync", 2, "Input/output error (os error 5)"},
      {"lock", "flock", 3, "Input/output error (os error 5)"},
  };
  for (const Case& c : cases) {
    LogVault v;
    FaultFileOps ops;
    AuditLogger logger = v.open(no_rotation(), "claude", &ops);
    ops.fail_nth(c.op, c.nth, c.name == "write" ? ENOSPC : EIO);
    append_ok(logger, event("one"));
    auto failed = append_audit_record(logger, event("two"));
    ASSERT_FALSE(failed.has_value()) << c.name;
    EXPECT_EQ(failed.error().message, c.error) << c.name;
    EXPECT_EQ(failed.error().kind, AuditErrorKind::kOs) << c.name;
    append_ok(logger, event("three"));
    // A line written but not synced stays in the chain: the next record chains over it.
    std::vector<LogEntry> chain = v.chain();
    EXPECT_EQ(statuses(chain), std::string(chain.size(), 'V')) << c.name;
    EXPECT_EQ(chain.back().action, "three") << c.name;
  }

  LogVault v;
  ZeroWriteOps zero;
  AuditLogger logger = v.open(no_rotation(), "claude", &zero);
  auto failed = append_audit_record(logger, event("one"));
  EXPECT_EQ(failed.error().message, "failed to write whole buffer");
  EXPECT_EQ(failed.error().kind, AuditErrorKind::kWriteZero);
}

TEST(AuditLogger, FailedRotationClosesTheLogger) {
  LogVault v;
  FaultFileOps ops;
  AuditRotationPolicy policy = no_rotation();
  policy.max_size = 1;
  AuditLogger logger = v.open(policy, "claude", &ops);
  append_ok(logger, event("one"));
  ops.fail_nth("renameat", 1, EACCES);
  EXPECT_EQ(append_audit_record(logger, event("two")).error().message,
            "Permission denied (os error 13)");
  EXPECT_EQ(append_audit_record(logger, event("three")).error().message, "audit logger is closed");
  // A new logger picks the log up again.
  AuditLogger again = v.open(policy);
  append_ok(again, event("four"));
  EXPECT_EQ(statuses(v.chain()), "VV");
}

TEST(AuditLogger, LinesStayReadable) {
  LogVault v;
  AuditLogger logger = v.open(no_rotation());
  LogEntry bad = event("bad");
  bad.path = "caf\xc3";  // cut inside a character
  append_ok(logger, bad);
  // A torn line of another writer does not swallow the next record.
  {
    std::ofstream out(v.log(), std::ios::app);
    out << "{\"action\":\"torn";
  }
  append_ok(logger, event("after"));
  std::vector<LogEntry> chain = v.chain();
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0].path, "caf\uFFFD");
  EXPECT_EQ(chain[1].action, "after");
  EXPECT_EQ(statuses(chain), "VV");
  EXPECT_TRUE(open_audit_logger("claude", v.dir, v.keyring, no_rotation(), v.services));
}

TEST(AuditLogger, ALoggerLeftBehindByRotationsRejoinsTheChain) {
  LogVault v;
  AuditRotationPolicy rotating = no_rotation();
  rotating.max_size = 1;
  rotating.max_backups = 100;
  AuditLogger behind = v.open(no_rotation());
  append_ok(behind, event("p1"));
  FaultFileOps ops;
  AuditLogger other = v.open(rotating, "claude", &ops);
  append_ok(other, event("q1"));  // rotates the file that holds p1
  // The next rotation happens, but its record is not written: the new log stays empty.
  ops.fail_nth("write", 1, EIO);
  EXPECT_FALSE(append_audit_record(other, event("lost")).has_value());
  ASSERT_EQ(v.rotated().size(), 2u);
  EXPECT_TRUE(read_file(v.log()).empty());
  // Two files behind, the first logger chains over q1, not over its own p1.
  append_ok(behind, event("p2"));
  std::vector<LogEntry> chain = v.chain();
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(chain[2].action, "p2");
  EXPECT_EQ(statuses(chain), "VVV");
  // So does a logger opened on the empty log.
  LogVault fresh;
  AuditLogger first = fresh.open(rotating);
  append_ok(first, event("a"));
  FaultFileOps fresh_ops;
  AuditLogger second = fresh.open(rotating, "claude", &fresh_ops);
  fresh_ops.fail_nth("write", 1, EIO);
  EXPECT_FALSE(append_audit_record(second, event("lost")).has_value());
  AuditLogger third = fresh.open(no_rotation());
  append_ok(third, event("b"));
  EXPECT_EQ(statuses(fresh.chain()), "VV");
}

TEST(AuditLogger, ConcurrentThreadsKeepOneChain) {
  LogVault v;
  AuditRotationPolicy policy = no_rotation();
  policy.max_size = 600;  // a rotation every few records
  policy.max_backups = 1000;
  constexpr int kPerThread = 25;
  AuditLogger shared = v.open(policy);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Two threads share one logger; two have loggers of their own on the same log.
      std::optional<AuditLogger> own;
      if (t >= 2) own.emplace(v.open(policy));
      AuditLogger& logger = own ? *own : shared;
      for (int i = 0; i < kPerThread; ++i) {
        auto appended = append_audit_record(logger, event("t" + std::to_string(t)));
        EXPECT_TRUE(appended.has_value()) << appended.error().message;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<LogEntry> chain = v.chain();
  EXPECT_EQ(chain.size(), 4u * kPerThread);
  EXPECT_GT(v.rotated().size(), 1u);
  EXPECT_EQ(statuses(chain), std::string(chain.size(), 'V'));
}

TEST(AuditLogger, ConcurrentProcessesKeepOneChain) {
  LogVault v;
  AuditRotationPolicy policy = no_rotation();
  policy.max_size = 600;
  policy.max_backups = 1000;
  constexpr int kPerProcess = 25;
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The real clock: rotations of both processes land in the same seconds.
      auto logger = open_audit_logger("claude", v.dir, v.keyring, policy);
      int failures = logger ? 0 : 1;
      for (int i = 0; logger && i < kPerProcess; ++i) {
        if (!append_audit_record(*logger, event("p" + std::to_string(p)))) ++failures;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << pid;
  }
  std::vector<LogEntry> chain = v.chain();
  EXPECT_EQ(chain.size(), 2u * kPerProcess);
  EXPECT_GT(v.rotated().size(), 1u);
  EXPECT_EQ(statuses(chain), std::string(chain.size(), 'V'));
}

}  // namespace
}  // namespace quillbox::store
