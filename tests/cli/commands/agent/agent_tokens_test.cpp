// Agent tokens through the built binary: minted tokens authenticate against a running HTTP
// server until revoked, the listing shows what the registry holds, and the raw token is shown
// exactly once.
#include "cli/commands/agent/agent_tokens.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/quillbox_home.hpp"
#include "testing/serve_harness.hpp"
#include "testing/testing.hpp"

namespace quillbox::cli {
namespace {

constexpr std::string_view kRawLine = "Raw token (copy now \u2014 shown once): ";

std::string raw_token_of(const std::string& out) {
  std::size_t at = out.find(kRawLine);
  if (at == std::string::npos) return {};
  at += kRawLine.size();
  return out.substr(at, out.find('\n', at) - at);
}

std::string id_of(const std::string& out) {
  std::size_t at = out.find("  ID:    ");
  if (at == std::string::npos) return {};
  at += 9;
  return out.substr(at, out.find('\n', at) - at);
}

std::size_t count_of(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

TEST(AgentTokenTtl, ReadsDaysAndGoDurations) {
  struct Case {
    std::string_view text;
    std::int64_t seconds;
    std::int32_t nanos;
  };
  const Case cases[] = {
      {"", 86400, 0},          {"0", 0, 0},        {"0d", 0, 0},
      {"500ms", 0, 500000000}, {"1.5h", 5400, 0},  {"7d", 604800, 0},
      {" 2h ", 7200, 0},       {"1.5d", 86400, 0}, {"+3d", 259200, 0},
  };
  for (const Case& c : cases) {
    auto ttl = parse_token_ttl(c.text);
    ASSERT_TRUE(ttl.has_value()) << c.text << ": " << ttl.error();
    EXPECT_EQ(ttl->seconds, c.seconds) << c.text;
    EXPECT_EQ(ttl->nanoseconds, c.nanos) << c.text;
  }
}

TEST(AgentTokenTtl, RefusesWhatIsNoDuration) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {"   ", "invalid TTL \"   \": empty duration"},
      {"-1h", "invalid TTL \"-1h\": negative duration"},
      {"-2d", "invalid TTL \"-2d\": negative duration"},
      {"d", "invalid TTL \"d\": invalid number \"\""},
      {"xd", "invalid TTL \"xd\": invalid number \"x\""},
      {"soon", "invalid TTL \"soon\": time: invalid duration \"soon\""},
      {"99999999999999999999h",
       "invalid TTL \"99999999999999999999h\": time: invalid duration "
       "\"99999999999999999999h\""},
      {"9223372036854775807d",
       "invalid TTL \"9223372036854775807d\": day count 9223372036854775807 is out of range"},
      {"99999999999999999999d",
       "invalid TTL \"99999999999999999999d\": invalid number "
       "\"99999999999999999999\""},
  };
  for (const Case& c : cases) {
    auto ttl = parse_token_ttl(c.text);
    ASSERT_FALSE(ttl.has_value()) << c.text;
    EXPECT_EQ(ttl.error(), c.error);
  }
}

TEST(AgentTokenTimes, UtcWholeSeconds) {
  EXPECT_EQ(format_utc_whole_seconds("2025-03-04T10:20:30.75+02:00"), "2025-03-04T08:20:30Z");
  EXPECT_EQ(format_utc_whole_seconds("2025-12-31T23:30:00-01:00"), "2026-01-01T00:30:00Z");
  EXPECT_EQ(format_utc_whole_seconds("not a time"), "not a time");
}

const char kInitialize[] =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";

int initialize_status(test::ServeHarness& server, const std::string& token) {
  auto answer = server.request("POST", "/mcp",
                               {{"Content-Type", "application/json"},
                                {"Accept", "application/json, text/event-stream"},
                                {"Authorization", "Bearer " + token},
                                {"X-Orvanel-Agent", "tester"}},
                               kInitialize);
  EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error());
  return answer ? answer->status : -1;
}

TEST(AgentTokens, MintedTokenServesTheServerUntilRevoked) {
  test::ServeHarness server;
  test::QuillboxHome home;
  std::vector<std::string> env = {"QUILLBOX_VAULT=" + server.vault()};
  server.start_http();
  ASSERT_NE(server.port(), 0) << server.stderr_text();

  test::RunResult made = home.run(
      {"agent", "token", "new", "tester", "--tools", "get_entry,list_entries", "--ttl", "7d"}, env);
  ASSERT_EQ(made.exit_status, 0) << made.err;
  std::string token = raw_token_of(made.out);
  std::string id = id_of(made.out);
  ASSERT_EQ(token.size(), 64u) << made.out;
  EXPECT_EQ(made.out.substr(0, made.out.find("  Expires: ")),
            "Token created successfully.\n  ID:    " + id +
                "\n  Label: \n  Agent: tester\n  Tools: get_entry, list_entries\n");
  EXPECT_NE(made.out.find("Store it securely"), std::string::npos);
  // The raw token is shown once and stored nowhere.
  EXPECT_EQ(count_of(made.out + made.err, token), 1u);
  std::string registry = test::read_file(server.dir() / "mcp-tokens.json");
  EXPECT_EQ(registry.find(token), std::string::npos);
  for (const auto& file : std::filesystem::directory_iterator(server.dir().path())) {
    if (file.is_regular_file()) {
      EXPECT_EQ(test::read_file(file.path()).find(token), std::string::npos) << file.path();
    }
  }

  EXPECT_EQ(initialize_status(server, token), 200);

  test::RunResult other = home.run({"agent", "token", "revoke", "someone-else", id}, env);
  EXPECT_EQ(other.exit_status, 1);
  EXPECT_EQ(other.err, "Error: token \"" + id + "\" not found or already revoked\n");
  EXPECT_EQ(test::read_file(server.dir() / "mcp-tokens.json"), registry);

  test::RunResult revoked = home.run({"agent", "token", "revoke", "tester", id}, env);
  ASSERT_EQ(revoked.exit_status, 0) << revoked.err;
  EXPECT_EQ(revoked.out, "Token " + id + " revoked successfully.\n");
  EXPECT_EQ(initialize_status(server, token), 401);

  test::RunResult listed = home.run({"agent", "token", "list", "tester"}, env);
  ASSERT_EQ(listed.exit_status, 0) << listed.err;
  EXPECT_NE(listed.out.find(id), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("get_entry, list_entries"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find(" revoked\n"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find(token), std::string::npos);
  ASSERT_TRUE(server.stop().has_value());
  EXPECT_EQ(server.stderr_text().find(token), std::string::npos);
}

TEST(AgentTokens, RotateLeavesOneActiveTokenAndQuietPrintsOnlyTheToken) {
  test::QuillboxHome home;
  std::filesystem::path vault = home.make_vault("vault");
  std::vector<std::string> env = {"QUILLBOX_VAULT=" + vault.string()};
  test::RunResult first = home.run({"agent", "token", "new", "ci", "--ttl", "0"}, env);
  ASSERT_EQ(first.exit_status, 0) << first.err;
  EXPECT_NE(first.out.find("  Tools: *\n  Expires: never\n"), std::string::npos) << first.out;

  test::RunResult rotated = home.run({"--quiet", "agent", "token", "rotate", "ci"}, env);
  ASSERT_EQ(rotated.exit_status, 0) << rotated.err;
  // Only the new raw token, so that a script can capture it.
  ASSERT_EQ(rotated.out.size(), 65u) << rotated.out;
  EXPECT_EQ(rotated.out.back(), '\n');

  test::RunResult listed = home.run({"agent", "token", "list", "ci"}, env);
  EXPECT_EQ(count_of(listed.out, " active\n"), 1u) << listed.out;
  EXPECT_EQ(count_of(listed.out, " revoked\n"), 1u) << listed.out;

  test::RunResult no_tools = home.run({"agent", "token", "new", "ci", "--tools", ""}, env);
  EXPECT_EQ(no_tools.exit_status, 1);
  EXPECT_EQ(no_tools.err, "Error: at least one tool must be specified (use --tools '*')\n");
  test::RunResult bad_ttl = home.run({"agent", "token", "new", "ci", "--ttl=-1h"}, env);
  EXPECT_EQ(bad_ttl.err, "Error: invalid TTL \"-1h\": negative duration\n");
}

TEST(AgentTokens, MissingVaultDirectoryMintsNothing) {
  test::QuillboxHome home;
  std::filesystem::path vault = home.home() / "absent";
  test::RunResult made =
      home.run({"agent", "token", "new", "ci"}, {"QUILLBOX_VAULT=" + vault.string()});
  EXPECT_EQ(made.exit_status, 1);
  EXPECT_NE(made.err.find("no such file or directory"), std::string::npos) << made.err;
  EXPECT_FALSE(std::filesystem::exists(vault));
}

// Registry records written by hand: id, agent, label, tools, expiry, revoked.
std::string record(std::string_view id, std::string_view agent, std::string_view tools,
                   std::string_view expires, bool revoked, std::string_view hash = "ab") {
  std::string out = "\"" + std::string(id) + "\":{\"id\":\"" + std::string(id) +
                    "\",\"label\":\"l-" + std::string(id) + "\",\"hash\":\"" + std::string(hash) +
                    "\",\"agent_name\":\"" + std::string(agent) +
                    "\",\"allowed_tools\":" + std::string(tools) +
                    ",\"created_at\":\"2025-01-01T00:00:00Z\"";
  if (!expires.empty()) out += ",\"expires_at\":\"" + std::string(expires) + "\"";
  out += std::string(",\"revoked\":") + (revoked ? "true" : "false") + "}";
  return out;
}

TEST(AgentTokens, ListShowsRevokedHidesExpiredAndOtherAgents) {
  test::QuillboxHome home;
  std::filesystem::path vault = home.make_vault("vault");
  test::write_file(
      vault / "mcp-tokens.json",
      "{\"version\":2,\"tokens\":{" +
          record("tok-3", "ci", R"(["get_entry"])", "2099-05-06T07:08:09+02:00", false) + "," +
          record("tok-1", "ci", R"(["administration","configuration","credentials"])", "", true) +
          "," + record("tok-2", "ci", R"(["*"])", "2001-01-01T00:00:00Z", false) + "," +
          record("tok-4", "other", R"(["*"])", "", false) + "," +
          record("tok-5", "ci", R"(["*"])", "", false, "") + "}}");
  test::RunResult listed =
      home.run({"agent", "token", "list", "ci"}, {"QUILLBOX_VAULT=" + vault.string()});
  ASSERT_EQ(listed.exit_status, 0) << listed.err;
  EXPECT_EQ(listed.out,
            "ID                     LABEL            AGENT          TOOLS                        "
            "EXPIRES AT           STATUS\n"
            "tok-1                  l-tok-1          ci             administration, configu...   "
            "never                revoked\n"
            "tok-3                  l-tok-3          ci             get_entry                    "
            "2099-05-06 07:08     active\n");

  test::RunResult none =
      home.run({"agent", "token", "list", "nobody"}, {"QUILLBOX_VAULT=" + vault.string()});
  EXPECT_EQ(none.out, "No tokens found for agent \"nobody\".\n");

  // A null revoked is read as the server reads it: not revoked.
  test::write_file(vault / "mcp-tokens.json",
                   "{\"version\":2,\"tokens\":{\"tok-9\":{\"id\":\"tok-9\",\"hash\":\"ab\","
                   "\"agent_name\":\"ci\",\"revoked\":null}}}");
  test::RunResult null_revoked =
      home.run({"agent", "token", "list", "ci"}, {"QUILLBOX_VAULT=" + vault.string()});
  EXPECT_EQ(null_revoked.exit_status, 0) << null_revoked.err;
  EXPECT_NE(null_revoked.out.find("tok-9"), std::string::npos);

  test::write_file(vault / "mcp-tokens.json", "{\"tokens\":[]}");
  test::RunResult broken =
      home.run({"agent", "token", "list", "ci"}, {"QUILLBOX_VAULT=" + vault.string()});
  EXPECT_EQ(broken.exit_status, 1);
  EXPECT_EQ(broken.err.rfind("Error: load token registry: parse token registry: ", 0), 0u)
      << broken.err;
}

}  // namespace
}  // namespace quillbox::cli
