// The printed forms of intake records: text lines and the JSON object, never a value.
#include "sync/intake/intake_record.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "json/go_json.hpp"

namespace quillbox::sync {
namespace {

std::string indented(const json::OrderedJson& node) {
  std::string out;
  json::write_go_json_indented(node, 0, out, json::JsonEscaping::kStandard);
  return out;
}

IntakeRecord staged_record() {
  IntakeRecord r;
  r.file = "dir/a.env";
  r.provenance = IntakeProvenance{"dir/a.env", "a.env", IntakeSourceType::kEnv, 28,
                                  std::string(64, 'a'), IntakeTime{0, 500000000}};
  r.staged_copy = "/tmp/spool/intake-abcdef.env";
  r.suggestions.push_back({"a", "token", SecretString(std::string_view("TOPSECRET")), std::nullopt,
                           0.9, false});
  r.suggestions.push_back({"a", "password", SecretString(std::string_view("TOPSECRET")),
                           std::string("weak <&>"), 1.0, false});
  r.suggestions.push_back({"a", "attachment", std::nullopt, std::string(), 1.0, true});
  return r;
}

class UtcZone : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};

TEST_F(UtcZone, TextLines) {
  IntakeRecord ok = staged_record();
  EXPECT_EQ(intake_record_text(ok),
            "OK    dir/a.env  (env, 28 bytes, sha256 aaaaaaaaaaaa)\n"
            "      \u2192 field: token (conf 0.90)\n"
            "      \u2192 field: password (conf 1.00)  [!] weak <&>\n"
            "      \u2192 attachment: attachment (conf 1.00)  [!] \n");
  IntakeRecord skipped = staged_record();
  skipped.refuse(IntakeStatus::kSkipped, "duplicate source hash already quarantined");
  EXPECT_EQ(intake_record_text(skipped),
            "SKIP  dir/a.env  duplicate source hash already quarantined\n");
  IntakeRecord error;
  error.file = "x";
  error.status = IntakeStatus::kError;
  EXPECT_EQ(intake_record_text(error), "ERROR x  \n");
}

TEST_F(UtcZone, JsonObject) {
  IntakeRecord r = staged_record();
  r.refuse(IntakeStatus::kSkipped, "duplicate source hash already quarantined");
  r.duplicates = {"quarantine/intake-20260101-00000000/a", "quarantine/b/a"};
  auto object = intake_record_json(r);
  ASSERT_TRUE(object.has_value()) << object.error();
  std::string text = indented(*object);
  EXPECT_EQ(text,
            "{\n"
            "  \"file\": \"dir/a.env\",\n"
            "  \"status\": \"skipped\",\n"
            "  \"reason\": \"duplicate source hash already quarantined\",\n"
            "  \"provenance\": {\n"
            "    \"source_path\": \"dir/a.env\",\n"
            "    \"source_name\": \"a.env\",\n"
            "    \"source_type\": \"env\",\n"
            "    \"size\": 28,\n"
            "    \"sha256\": \"" +
                std::string(64, 'a') +
                "\",\n"
                "    \"mtime\": \"1970-01-01T00:00:00.5Z\"\n"
                "  },\n"
                "  \"suggestions\": [\n"
                "    {\n"
                "      \"path\": \"a\",\n"
                "      \"field\": \"token\",\n"
                "      \"confidence\": 0.9\n"
                "    },\n"
                "    {\n"
                "      \"path\": \"a\",\n"
                "      \"field\": \"password\",\n"
                "      \"confidence\": 1.0,\n"
                "      \"warning\": \"weak <&>\"\n"
                "    },\n"
                "    {\n"
                "      \"path\": \"a\",\n"
                "      \"field\": \"attachment\",\n"
                "      \"confidence\": 1.0,\n"
                "      \"attachment\": true\n"
                "    }\n"
                "  ],\n"
                "  \"duplicates\": [\"quarantine/intake-20260101-00000000/a\",\"quarantine/b/a\"]\n"
                "}");
  EXPECT_EQ(text.find("TOPSECRET"), std::string::npos);
  EXPECT_EQ(text.find("spool"), std::string::npos);

  IntakeRecord bare;
  bare.file = "-";
  bare.status = IntakeStatus::kError;
  bare.reason = "read -: EOF";
  EXPECT_EQ(indented(*intake_record_json(bare)),
            "{\n  \"file\": \"-\",\n  \"status\": \"error\",\n  \"reason\": \"read -: EOF\"\n}");
}

TEST(IntakeRecordTime, LocalOffsetsAndRange) {
  ::setenv("TZ", "IST-5:30", 1);
  ::tzset();
  EXPECT_EQ(intake_local_time_text({0, 0}), "1970-01-01T05:30:00+05:30");
  ::setenv("TZ", "EST5", 1);
  ::tzset();
  EXPECT_EQ(intake_local_time_text({1700000000, 120}), "2023-11-14T17:13:20.00000012-05:00");
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // Year 9999 is the last that can be written; one second later cannot.
  EXPECT_EQ(intake_local_time_text({253402300799, 0}), "9999-12-31T23:59:59Z");
  EXPECT_EQ(intake_local_time_text({253402300800, 0}), std::nullopt);
  IntakeRecord far;
  far.provenance = IntakeProvenance{};
  far.provenance->mtime = {253402300800, 0};
  auto object = intake_record_json(far);
  ASSERT_FALSE(object.has_value());
  EXPECT_EQ(object.error(), "timestamp was not in range");
}

}  // namespace
}  // namespace quillbox::sync
