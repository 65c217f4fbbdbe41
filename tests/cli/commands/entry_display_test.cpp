// The entry field readers and the displays in process, where time and the output streams can be
// fixed: TOTP codes and their remaining seconds, value texts, the layouts of edge-case entries
// and failing writes.
#include "cli/commands/entry_display.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "cli/commands/entry_fields.hpp"
#include "core/totp.hpp"
#include "json/reader.hpp"
#include "testing/test_vault.hpp"
#include "testing/testing.hpp"

namespace quillbox::cli {
namespace {

constexpr std::string_view kSeed = "JBSWY3DPEHPK3PXP";

json::JsonValue json_of(std::string_view text) {
  auto value = json::parse_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : json::JsonValue();
}

store::EntryData data_of(std::string_view fields) {
  return test::entry_from_json(R"({"data":)" + std::string(fields) + "}").data;
}

std::string expected_code(std::int32_t digits, std::int64_t now) {
  auto code = core::totp_code(kSeed, "SHA1", digits, 30, now);
  EXPECT_TRUE(code.has_value());
  return code ? code->code : "";
}

TEST(EntryTotpCode, ReadsDataTotpWithItsDefaults) {
  struct Case {
    std::string name;
    std::string fields;
    std::int64_t now;
    bool reveal;
    std::string outcome;  // "none", "error: ...", or "{digits} {remaining}"
  };
  const std::string seed(kSeed);
  const Case cases[] = {
      {"defaults", R"({"totp":{"secret":")" + seed + R"("}})", 59, true, "6 1"},
      {"at a period boundary", R"({"totp":{"secret":")" + seed + R"("}})", 60, true, "6 30"},
      {"one second later", R"({"totp":{"secret":")" + seed + R"("}})", 61, true, "6 29"},
      {"fraction truncated", R"({"totp":{"secret":")" + seed + R"(","digits":8.9}})", 61, true,
       "8 29"},
      {"digits as text", R"({"totp":{"secret":")" + seed + R"(","digits":"8"}})", 61, true, "6 29"},
      {"digits beyond 32 bits", R"({"totp":{"secret":")" + seed + R"(","digits":4294967304}})", 61,
       true, "6 29"},
      {"not revealed", R"({"totp":{"secret":")" + seed + R"("}})", 61, false, "none"},
      {"no secret", R"({"totp":{"digits":6}})", 61, true, "none"},
      {"empty secret", R"({"totp":{"secret":""}})", 61, true, "none"},
      {"not an object", R"({"totp":")" + seed + R"("})", 61, true, "none"},
      {"other field name", R"({"otp":{"secret":")" + seed + R"("}})", 61, true, "none"},
      {"bad algorithm", R"({"totp":{"secret":")" + seed + R"(","algorithm":"MD5"}})", 61, true,
       "error: invalid TOTP algorithm \"MD5\": must be SHA1, SHA256, or SHA512"},
  };
  for (const Case& c : cases) {
    auto result = compute_entry_totp_code(data_of(c.fields), c.now, c.reveal);
    std::string outcome;
    if (!result) {
      outcome = "error: " + result.error();
    } else if (!*result) {
      outcome = "none";
    } else {
      const EntryTotpCode& code = **result;
      outcome = std::to_string(code.code.size()) + " " + std::to_string(code.remaining);
      EXPECT_EQ(code.code, expected_code(static_cast<std::int32_t>(code.code.size()), c.now))
          << c.name;
      EXPECT_EQ(code.period, 30) << c.name;
    }
    EXPECT_EQ(outcome, c.outcome) << c.name;
  }
}

TEST(RenderJsonValueText, TextAsItIsOtherValuesAsCompactJson) {
  struct Case {
    std::string json;
    std::string text;
  };
  const Case cases[] = {
      {R"("say \"hi\"")", "say \"hi\""},
      {"42", "42"},
      {"1.50", "1.50"},
      {"true", "true"},
      {"null", "null"},
      {R"({"k":[1,2]})", R"({"k":[1,2]})"},
      {R"({"b":"<&>","a":"\u2028"})", "{\"a\":\"\u2028\",\"b\":\"<&>\"}"},
      {R"(["tab\there"])", R"(["tab\there"])"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render_json_value_text(json_of(c.json)).view(), c.text) << c.json;
  }
}

TEST(CollectDisplayFields, ReplacesTotpSeedsByTheirParameters) {
  store::Entry entry =
      test::entry_from_json(R"({"data":{"totp":{"secret":"JBSWY3DPEHPK3PXP","period":60},)"
                            R"("note":{"type":"note","secret":"kept"},"user":"octo"}})");
  store::EntryData fields = collect_display_fields(entry);
  std::vector<std::string> shown;
  for (const auto& [name, value] : fields) {
    shown.push_back(name + "=" + std::string(render_json_value_text(value).view()));
  }
  EXPECT_EQ(shown, (std::vector<std::string>{R"(note={"secret":"kept","type":"note"})",
                                             R"(totp={"algorithm":"SHA1","digits":6,"period":60})",
                                             "user=octo"}));
}

class FixedClock final : public SessionClock {
 public:
  explicit FixedClock(std::int64_t seconds) : seconds_(seconds) {}
  WallTime now() const override { return {seconds_, 0}; }

 private:
  std::int64_t seconds_;
};

// A display into two files.
struct Captured {
  test::TempDir dir;
  UniqueFd out{::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600),
               real_file_ops()};
  UniqueFd err{::open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600),
               real_file_ops()};
  FixedClock clock;

  explicit Captured(std::int64_t now = 60) : clock(now) {}
  DisplayStreams streams() const { return {out.get(), err.get(), &clock}; }
  std::string out_text() const { return test::read_file(dir / "out"); }
  std::string err_text() const { return test::read_file(dir / "err"); }
};

WholeEntry whole(std::string_view path, std::string_view json) {
  return WholeEntry{std::string(path), test::entry_from_json(json)};
}

TEST(DisplayEntry, LaysOutEdgeCaseEntries) {
  struct Case {
    std::string name;
    std::string entry;
    std::string format;
    std::string out;
    std::string err;
  };
  const std::string seed(kSeed);
  const Case cases[] = {
      {"no fields, no time", R"({"data":{},"meta":{"updated":""}})", "text",
       "Path: e\nModified: \n\n", ""},
      {"no fields json", R"({"data":{},"meta":{"updated":""}})", "json",
       R"({"Fields":{},"TOTP":null,"Path":"e","Modified":""})"
       "\n",
       ""},
      {"no fields yaml", R"({"data":{},"meta":{"updated":""}})", "yaml",
       "fields: {}\ntotp: null\npath: e\nmodified: \"\"\n", ""},
      {"date only", R"({"data":{},"meta":{"updated":"2024-05-01"}})", "",
       "Path: e\nModified: 2024-05-01\n\n", ""},
      {"totp at a boundary", R"({"data":{"totp":{"secret":")" + seed + R"("}}})", "text",
       "Path: e\nModified: 0001-01-01 00:00\n\ntotp: "
       R"({"algorithm":"SHA1","digits":6,"period":30})"
       "\n",
       "TOTP Code: " + expected_code(6, 60) + " (expires in 30s)\n"},
      {"totp that fails", R"({"data":{"totp":{"secret":"!!"}}})", "text",
       "Path: e\nModified: 0001-01-01 00:00\n\ntotp: "
       R"({"algorithm":"SHA1","digits":6,"period":30})"
       "\n",
       "Warning: could not generate TOTP code: invalid TOTP secret\n"},
      {"totp that fails, json", R"({"data":{"totp":{"secret":"!!"}}})", "json",
       R"({"Fields":{"totp":{"algorithm":"SHA1","digits":6,"period":30}},"TOTP":null,)"
       R"("Path":"e","Modified":"0001-01-01 00:00"})"
       "\n",
       ""},
  };
  for (const Case& c : cases) {
    Captured captured;
    auto shown = display_entry("", whole("e", c.entry), c.format, true, {}, captured.streams());
    ASSERT_TRUE(shown.has_value()) << c.name << ": " << shown.error();
    EXPECT_TRUE(*shown) << c.name;
    EXPECT_EQ(captured.out_text(), c.out) << c.name;
    EXPECT_EQ(captured.err_text(), c.err) << c.name;
  }
}

TEST(DisplayEntry, RefusesBeforeWritingAndReportsFailedWrites) {
  Captured captured;
  auto refused =
      display_entry("", whole("e", R"({"data":{"a":"1"}})"), "xml", true, {}, captured.streams());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "unknown output format: xml (valid: text, json, yaml)");
  EXPECT_EQ(captured.out_text(), "");

  UniqueFd read_only(::open("/dev/null", O_RDONLY | O_CLOEXEC), real_file_ops());
  DisplayStreams streams{read_only.get(), read_only.get(), &captured.clock};
  auto failed = display_entry("", whole("e", R"({"data":{"a":"1"}})"), "text", true, {}, streams);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Bad file descriptor (os error 9)");

  FixedClock before_epoch(-1);
  auto early = display_entry("", whole("e", R"({"data":{}})"), "json", true, {},
                             {captured.out.get(), captured.err.get(), &before_epoch});
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error(), "second time provided was later than self");
}

TEST(DisplayMaskedEntry, QuietWritesNothingAndNeverRevealsTotp) {
  store::Entry masked = test::entry_from_json(
      R"({"data":{"pw":"***","totp":{"algorithm":"SHA1","digits":6,"period":30}}})");
  Captured captured;
  ASSERT_TRUE(display_masked_entry(WholeEntry{"e", masked}, "yaml", true, captured.streams()));
  ASSERT_TRUE(display_masked_entry(SingleField{"e", "pw", {}}, "xml", true, captured.streams()));
  EXPECT_EQ(captured.out_text(), "");
  ASSERT_FALSE(display_masked_entry(WholeEntry{"e", masked}, "xml", true, captured.streams()));

  ASSERT_TRUE(display_masked_entry(WholeEntry{"e", masked}, "text", false, captured.streams()));
  EXPECT_EQ(captured.out_text(),
            "Path: e\nModified: 0001-01-01 00:00\n\npw: ***\n"
            R"(totp: {"algorithm":"SHA1","digits":6,"period":30})"
            "\n");
  EXPECT_EQ(captured.err_text(), "");
}

}  // namespace
}  // namespace quillbox::cli
