// The share commands' output: the grant table, the JSON and YAML lists, short timestamps and the
// removal of terminal control sequences.
#include "sync/share_list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillbox::sync {
namespace {

// 2026-06-01T00:00:00Z
constexpr WallTime kNow{1780272000, 0};

store::ShareGrant grant(std::string id, std::string path) {
  store::ShareGrant g;
  g.id = std::move(id);
  g.from_agent = "builder";
  g.to_agent = "reviewer";
  g.secret_path = std::move(path);
  g.status = "approved";
  g.created_at = "2026-01-02T03:04:05Z";
  return g;
}

TEST(ShareList, ShortTimestampsAndControlSequences) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case stamps[] = {
      {"", ""},
      {"2026-01-02T03:04:05Z", "2026-01-02 03:04"},
      {"2026-01-02T03:04", "2026-01-02 03:04"},
      {"short", "short"},
      {"2026-01-02T03:0\u00e9x", "2026-01-02T03:0\u00e9x"},  // the 17th byte continues a character
  };
  for (const Case& c : stamps) EXPECT_EQ(format_short_timestamp(c.in), c.out) << c.in;

  const Case paths[] = {
      {"work/\x1b[31mred\x1b[0m", "work/red"},
      {"a\x1b]0;title\x07"
       "b",
       "ab"},
      {"a\x1b]8;;x\x1b\\b", "ab"},
      {"a\x1b"
       "cb",
       "ab"},
      {"tail\x1b", "tail"},
      {"t\tab\x01\x7f\r\n", "t\tab\r\n"},
      {"caf\u00e9", "caf\u00e9"},
  };
  for (const Case& c : paths) EXPECT_EQ(strip_terminal_controls(c.in), c.out) << c.out;
}

TEST(ShareList, Table) {
  EXPECT_EQ(render_share_list_text({}, true, kNow), "No share grants found.\n");
  std::vector<store::ShareGrant> grants = {grant("g1", "work/\x1b[1maws"), grant("g2", "db")};
  grants[0].secret_field = "password";
  grants[0].expires_at = "2026-05-01T00:00:00Z";  // passed
  grants[1].expires_at = "2026-07-01T00:00:00Z";
  EXPECT_EQ(render_share_list_text(grants, false, kNow),
            "ID                     FROM               TO                 PATH                    "
            "     FIELD    STATUS     CREATED          EXPIRES\n"
            "g1                     builder            reviewer           work/aws                "
            "     password expired    2026-01-02 03:04 2026-05-01 00:00\n"
            "g2                     builder            reviewer           db                      "
            "     -        approved   2026-01-02 03:04 2026-07-01 00:00\n"
            "\n2 grant(s) total.\n");
  std::string filtered = render_share_list_text(grants, true, kNow);
  EXPECT_TRUE(filtered.ends_with("\n2 grant(s) match the current filter.\n")) << filtered;
  std::vector<store::ShareGrant> never = {grant("g3", "x")};
  EXPECT_TRUE(render_share_list_text(never, false, kNow).find(" never\n") != std::string::npos);
}

TEST(ShareList, JsonAndYaml) {
  EXPECT_EQ(render_share_list_json({}), "[]\n");
  std::vector<store::ShareGrant> grants = {grant("g1", "a\u2028b")};
  grants[0].expires_at = "2026-05-01T00:00:00Z";
  grants[0].ttl = 3600000000000;
  EXPECT_EQ(render_share_list_json(grants),
            R"([{"id":"g1","from_agent":"builder","to_agent":"reviewer","secret_path":"a\u2028b",)"
            R"("status":"approved","created_at":"2026-01-02T03:04:05Z",)"
            R"("expires_at":"2026-05-01T00:00:00Z","ttl":3600000000000}])"
            "\n");
  std::vector<store::ShareGrant> plain = {grant("g1", "work/aws")};
  plain[0].ttl = 3600000000000;
  EXPECT_EQ(render_share_list_yaml(plain),
            "- id: g1\n"
            "  fromagent: builder\n"
            "  toagent: reviewer\n"
            "  secretpath: work/aws\n"
            "  secretfield: \"\"\n"
            "  nonce: \"\"\n"
            "  status: approved\n"
            "  createdat: \"2026-01-02T03:04:05Z\"\n"
            "  expiresat: null\n"
            "  approvedat: null\n"
            "  revokedat: null\n"
            "  approvedby: \"\"\n"
            "  ttl: 1h0m0s\n");
  auto unknown = render_share_list(plain, "table", false, kNow);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown output format: table (valid: text, json, yaml)");
  EXPECT_EQ(share_revoked_text("g1"), "Share grant g1 revoked successfully.\n");
}

}  // namespace
}  // namespace quillbox::sync
