#include "store/audit/audit_record.hpp"

#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "testing/testing.hpp"

namespace quillbox::store {
namespace {

using test::read_fixture;
using test::unhex;

const Bytes kKey = unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

LogEntry sample(std::string ts, std::string action) {
  LogEntry e;
  e.ts = std::move(ts);
  e.agent = "claude";
  e.action = std::move(action);
  return e;
}

// The records of the golden log, as their writer filled them (no kid, no hmac).
std::vector<LogEntry> golden_records() {
  LogEntry first = sample("2025-01-02T03:04:05Z", "get");
  first.path = "work/aws";
  first.ok = true;
  LogEntry second = sample("2025-01-02T03:04:06Z", "set");
  second.dur_ms = -5;
  LogEntry third = sample("2025-01-02T03:04:07Z", "share");
  third.path = "a<b>&c\u2028/\x1f\t";
  third.share_id = "s1";
  third.from_agent = "claude";
  third.to_agent = "codex";
  third.share_action = "grant";
  third.dur_ms = 1200;
  third.token_id = "t1";
  third.req_id = "r1";
  third.sess_id = "x1";
  third.argv_hash = "ah";
  third.client_id = "c1";
  third.flow_id = "f1";
  third.scopes = "read write";
  third.manifest_sha256 = "ms";
  third.ok = true;
  return {first, second, third};
}

TEST(AuditRecord, ChainReproducesTheGoldenLog) {
  // Tags, key ID and line text all come from an outside implementation.
  std::string expected = read_fixture("audit/golden.log");
  EXPECT_EQ(audit_key_id(kKey), "630dcd29");
  std::string written;
  Bytes previous;
  for (LogEntry record : golden_records()) {
    record.kid = audit_key_id(kKey);
    record.hmac = compute_audit_mac(kKey, previous, record);
    written += encode_log_entry_json(record) + "\n";
    previous = *decode_mac_hex(record.hmac);
  }
  EXPECT_EQ(written, expected);

  // Reading gives the records back, and their canonical text is the line without its hmac.
  std::vector<LogEntry> read = parse_audit_records(expected);
  ASSERT_EQ(read.size(), 3u);
  std::vector<LogEntry> filled = golden_records();
  for (std::size_t i = 0; i < read.size(); ++i) {
    filled[i].kid = read[i].kid;
    filled[i].hmac = read[i].hmac;
    EXPECT_EQ(read[i], filled[i]) << "record " << i;
    std::string line = encode_log_entry_json(read[i]);
    std::string member = ",\"hmac\":\"" + read[i].hmac + "\"";
    line.erase(line.find(member), member.size());
    EXPECT_EQ(canonical_audit_bytes(read[i]), line) << "record " << i;
  }
}

TEST(AuditRecord, LineFormWritesAlwaysTheFourMembersAndOmitsEmptyOthers) {
  EXPECT_EQ(encode_log_entry_json(LogEntry{}), R"({"ts":"","agent":"","action":"","ok":false})");
  LogEntry e;
  e.dur_ms = 0;
  e.hmac = "ab";
  e.kid = "cd";
  EXPECT_EQ(encode_log_entry_json(e),
            R"({"ts":"","agent":"","action":"","kid":"cd","hmac":"ab","ok":false})");
  EXPECT_EQ(canonical_audit_bytes(e), R"({"ts":"","agent":"","action":"","kid":"cd","ok":false})");
}

TEST(AuditRecord, StringsUsePlainJsonEscapes) {
  struct Case {
    std::string value;
    std::string written;
  };
  const Case cases[] = {
      {"<>&", R"("<>&")"},
      {"\u00e9\u2028\u2029", "\"\u00e9\u2028\u2029\""},
      {"a/b", R"("a/b")"},
      {"\x7f", "\"\x7f\""},
      {"\t\n\r\b\f", R"("\t\n\r\b\f")"},
      {std::string("\x00\x1f", 2), R"("\u0000\u001f")"},
      {"\"\\", R"("\"\\")"},
  };
  for (const Case& c : cases) {
    LogEntry e;
    e.agent = c.value;
    std::string line = encode_log_entry_json(e);
    EXPECT_EQ(line, R"({"ts":"","agent":)" + c.written + R"(,"action":"","ok":false})")
        << c.written;
    auto back = decode_log_entry_json(line);
    ASSERT_TRUE(back.has_value()) << c.written;
    EXPECT_EQ(back->agent, c.value) << c.written;
  }
}

TEST(AuditRecord, HandEditedEquivalentTextsChangeTheCanonicalForm) {
  std::string line = read_fixture("audit/golden.log");
  line = line.substr(0, line.find('\n'));
  LogEntry original = *decode_log_entry_json(line);
  const std::string edits[] = {
      // An escaped solidus, a reordered member, a zero duration written out.
      R"({"ts":"2025-01-02T03:04:05Z","agent":"claude","action":"get","path":"work\/aws","kid":"630dcd29","ok":true})",
      R"({"agent":"claude","ts":"2025-01-02T03:04:05Z","action":"get","path":"work/aws","kid":"630dcd29","ok":true})",
      R"({"ts":"2025-01-02T03:04:05Z","agent":"claude","action":"get","path":"work/aws","dur_ms":0,"kid":"630dcd29","ok":true})",
  };
  for (const std::string& edit : edits) {
    auto read = decode_log_entry_json(edit);
    ASSERT_TRUE(read.has_value()) << edit;
    EXPECT_EQ(*read, [&] {
      LogEntry e = original;
      e.hmac.clear();
      return e;
    }()) << edit;
    EXPECT_NE(canonical_audit_bytes(*read), edit) << edit;
  }
}

TEST(AuditRecord, ReadingRules) {
  struct Case {
    std::string text;
    std::string error;  // a part of the message; empty: reads
  };
  const std::string array23 =
      R"(["t","a","x","p","f","tr","r","s","fa","ta","sa",7,"ti","ri","si","k","h","av","ci","fi","sc","m",true])";
  const Case cases[] = {
      {R"({"ts":"t","future":{"x":[1,null]},"ok":true})", ""},
      {R"({})", ""},
      {array23, ""},
      {R"(["t","a"])", ""},
      {array23.substr(0, array23.size() - 1) + ",1]", "invalid length 24"},
      {R"({"ts":"a","ts":"b"})", "duplicate field `ts`"},
      {R"({"ts":null})", "invalid type: null, expected a string"},
      {R"({"ok":null})", "expected a boolean"},
      {R"({"ok":"true"})", "expected a boolean"},
      {R"({"dur_ms":1.5})", "expected i64"},
      {R"({"dur_ms":1e3})", "expected i64"},
      {R"({"dur_ms":9223372036854775808})", "expected i64"},
      {R"({"dur_ms":"5"})", "expected i64"},
      {R"("text")", "expected struct LogEntry"},
      {R"(7)", "expected struct LogEntry"},
      {R"({"ts":"t"} x)", "trailing characters"},
      {R"({"ts":"t")", "EOF while parsing an object"},
  };
  for (const Case& c : cases) {
    auto from_text = decode_log_entry_json(c.text);
    EXPECT_EQ(from_text.has_value(), c.error.empty()) << c.text;
    if (!from_text) {
      EXPECT_NE(from_text.error().text().find(c.error), std::string::npos)
          << c.text << ": " << from_text.error().text();
    }
    // The same rules over a parsed value; a parsed object cannot repeat a name.
    auto tree = json::parse_json(c.text);
    if (!tree || c.error.starts_with("duplicate")) continue;
    auto from_value = deserialize_audit_record(*tree);
    EXPECT_EQ(from_value.has_value(), c.error.empty()) << c.text;
    if (from_text && from_value) {
      EXPECT_EQ(*from_text, *from_value) << c.text;
    }
    if (!from_value) {
      EXPECT_NE(from_value.error().find(c.error), std::string::npos)
          << c.text << ": " << from_value.error();
    }
  }
  LogEntry full = *decode_log_entry_json(array23);
  EXPECT_EQ(full.dur_ms, 7);
  EXPECT_EQ(full.manifest_sha256, "m");
  EXPECT_TRUE(full.ok);
  EXPECT_EQ(decode_log_entry_json(R"({"dur_ms":-9223372036854775808})")->dur_ms, INT64_MIN);
}

TEST(AuditRecord, FileReadingSkipsWhatIsNotARecordAndStopsAtBadUtf8) {
  struct Case {
    std::string name;
    std::string bytes;
    std::vector<std::string> actions;
  };
  const Case cases[] = {
      {"crlf and blank lines",
       "{\"action\":\"a\"}\r\n\r\n  \n\t{\"action\":\"b\"} \r\n",
       {"a", "b"}},
      {"last line without a line feed", "{\"action\":\"a\"}\n{\"action\":\"b\"}", {"a", "b"}},
      {"unreadable lines skipped",
       "{\"action\":\"a\"}\nnot "
       "json\n{\"action\":\"x\",\"action\":\"y\"}\n[1]\n{\"action\":\"b\"}\n",
       {"a", "b"}},
      {"a cut line skipped",
       "{\"action\":\"a\"}\n{\"action\":\"c\n{\"action\":\"b\"}\n",
       {"a", "b"}},
      {"a bad UTF-8 line skipped", "{\"action\":\"a\"}\n\xff\n{\"action\":\"b\"}\n", {"a", "b"}},
      {"bad UTF-8 inside a string skipped",
       "{\"action\":\"a\"}\n{\"action\":\"\xc3\"}\n{\"action\":\"b\"}",
       {"a", "b"}},
      {"nothing", "", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> actions;
    for (const LogEntry& e : parse_audit_records(c.bytes)) actions.push_back(e.action);
    EXPECT_EQ(actions, c.actions) << c.name;
  }
}

TEST(AuditRecord, HexAndRedaction) {
  EXPECT_EQ(encode_audit_hex(Bytes{0x00, 0xab, 0xff}), "00abff");
  EXPECT_EQ(decode_mac_hex("00ABff"), (Bytes{0x00, 0xab, 0xff}));
  EXPECT_EQ(decode_mac_hex(""), Bytes());
  for (std::string_view bad : {"abc", "0g", "\u00e9\u00e9"}) {
    EXPECT_FALSE(decode_mac_hex(bad).has_value()) << bad;
  }
  EXPECT_EQ(redact_audit_path(""), "");
  // sha256("work/aws") begins 8bad612c7a27.
  EXPECT_EQ(redact_audit_path("work/aws"), "redacted:8bad612c7a27");
}

TEST(AuditRecord, ListingForm) {
  std::vector<LogEntry> records = golden_records();
  records.resize(2);
  records[0].path = "<a>";
  EXPECT_EQ(serialize_audit_record(records),
            "[\n"
            "  {\n"
            "    \"ts\": \"2025-01-02T03:04:05Z\",\n"
            "    \"agent\": \"claude\",\n"
            "    \"action\": \"get\",\n"
            "    \"path\": \"<a>\",\n"
            "    \"ok\": true\n"
            "  },\n"
            "  {\n"
            "    \"ts\": \"2025-01-02T03:04:06Z\",\n"
            "    \"agent\": \"claude\",\n"
            "    \"action\": \"set\",\n"
            "    \"dur_ms\": -5,\n"
            "    \"ok\": false\n"
            "  }\n"
            "]");
  EXPECT_EQ(serialize_audit_record({}), "[]");
}

}  // namespace
}  // namespace quillbox::store
