#include "cli/access/access_request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/secret.hpp"
#include "crypto/hash.hpp"

namespace quillbox::cli {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kVersion = "0123456789abcdef";
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

TEST(AccessRequest, ParseFailuresCarryTheirCodeAndStatus) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;
    std::uint8_t exit_code = 9;
    std::string code = "invalid_value";
  };
  const std::string v(kVersion);
  const Case cases[] = {
      {"single dash flag", {"-x", "status"}, "unknown flag: -x"},
      {"unknown long flag", {"status", "--nope=1"}, "unknown flag: --nope"},
      {"bare double dash", {"status", "--"}, "unknown flag: --"},
      {"flag of another subcommand",
       {"status", "--field", "a"},
       "unknown flag for 'access status': --field"},
      {"operand count before flags",
       {"status", "extra", "--field", "a"},
       "accepts 0 argument(s) (the entry path), received 1 for 'access status'"},
      {"missing operand",
       {"fields"},
       "accepts 1 argument(s) (the entry path), received 0 for 'access fields'"},
      {"value missing",
       {"reveal", "p", "--expect-version", v, "--field"},
       "--field requires a value"},
      {"unknown subcommand", {"show"}, "unknown command \"show\" for \"quillbox access\""},
      {"output yaml",
       {"--output", "yaml", "status"},
       "output format \"yaml\" is not supported by 'access' (supported: text, json)"},
      {"quiet not a bool", {"--quiet=maybe", "status"}, "invalid value \"maybe\" for quiet"},
      {"clear not a bool", {"set", "p", "--clear=yes"}, "invalid value \"yes\" for --clear"},
      {"empty path", {"fields", ""}, "the entry path must not be empty"},
      {"NUL in path",
       {"fields", std::string("a\0b", 3)},
       "the entry path must not contain a NUL byte"},
      {"field required", {"reveal", "p", "--expect-version", v}, "--field is required"},
      {"field empty",
       {"reveal", "p", "--field=", "--expect-version", v},
       "--field must not be empty"},
      {"version required", {"reveal", "p", "--field", "f"}, "--expect-version is required"},
      {"version of 15 digits",
       {"reveal", "p", "--field", "f", "--expect-version", "0123456789abcde"},
       "invalid version token: expected 16 hex characters",
       9,
       "invalid_version"},
      {"version of 17 digits",
       {"reveal", "p", "--field", "f", "--expect-version", "0123456789abcdef0"},
       "invalid version token: expected 16 hex characters",
       9,
       "invalid_version"},
      {"bad timeout",
       {"reveal", "p", "--field", "f", "--expect-version", v, "--timeout", "soon\n"},
       "invalid --timeout \"soon\\n\""},
      {"zero timeout",
       {"reveal", "p", "--field", "f", "--expect-version", v, "--timeout", "0s"},
       "invalid --timeout \"0s\""},
      {"ttl too long",
       {"copy", "p", "--field", "f", "--expect-version", v, "--ttl", "300.000000001s"},
       "the clipboard lifetime must not exceed 300 seconds"},
      {"bad ttl", {"totp", "p", "--expect-version", v, "--ttl", "-1s"}, "invalid --ttl \"-1s\""},
      {"short recovery token",
       {"copy", "p", "--recovery-token", std::string(kToken.substr(1))},
       "--recovery-token requires exactly 32 lowercase hex characters",
       2},
      {"upper-case recovery token",
       {"clipboard-clear", "--recovery-token", "0123456789ABCDEF0123456789abcdef"},
       "--recovery-token requires exactly 32 lowercase hex characters",
       2},
      {"recovery token without value",
       {"clipboard-clear", "--recovery-token"},
       "--recovery-token requires exactly 32 lowercase hex characters",
       2},
      {"second recovery token",
       {"clipboard-clear", "--recovery-token", std::string(kToken), "--recovery-token", "x"},
       "--recovery-token may only be given once"},
      {"token with clearer false",
       {"clipboard-clear", "--recovery-token", std::string(kToken), "--clearer=false"},
       "--recovery-token cannot be combined with --copy-id or --clearer"},
      {"bad copy id",
       {"clipboard-clear", "--copy-id", "abc"},
       "invalid --copy-id \"abc\": expected 16 hex characters"},
      {"type before path",
       {"create", "", "--type", "Password"},
       "unknown --type \"Password\": expected one of api_key, bearer_token, basic_auth, ssh_key, "
       "password, certificate, database_url, totp_seed, payment, custom"},
      {"NUL in tags",
       {"create", "p", "--tags", std::string("a,b\0c", 5)},
       "--tags must not contain a NUL byte"},
      {"empty expiry", {"create", "p", "--expires-at="}, "--expires-at must not be empty"},
      {"bad expiry",
       {"create", "p", "--expires-at", "2024-13-01"},
       "invalid --expires-at \"2024-13-01\": expected RFC 3339"},
      {"migrate without --to",
       {"migrate", "p", "--field", "f", "--expect-version", v, "--to-path", "q"},
       "--to is required"},
      {"migrate without --to-path",
       {"migrate", "p", "--field", "f", "--expect-version", v, "--to", "dir"},
       "--to-path is required"},
      {"help does not hide a bad flag", {"-h", "--nope"}, "unknown flag: --nope"},
  };
  for (const Case& c : cases) {
    auto parsed = run_access_command(c.args);
    ASSERT_FALSE(parsed.has_value()) << c.name;
    EXPECT_EQ(parsed.error().message, c.message) << c.name;
    EXPECT_EQ(parsed.error().code, c.code) << c.name;
    EXPECT_EQ(parsed.error().exit_code, c.exit_code) << c.name;
  }
}

TEST(AccessRequest, HelpAndGlobalOptions) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    AccessCommand command;
    bool json;
  };
  const Case cases[] = {
      {"nothing", {}, AccessCommand::kHelp, false},
      {"only --json", {"--json"}, AccessCommand::kHelp, true},
      {"help wins over the subcommand", {"status", "extra", "-h"}, AccessCommand::kHelp, false},
      {"--help with a value", {"fields", "--help=nonsense"}, AccessCommand::kHelp, false},
      {"json then false", {"--json", "--json=false", "status"}, AccessCommand::kStatus, false},
      {"output text clears json",
       {"--json", "status", "--output", "text"},
       AccessCommand::kStatus,
       false},
      {"output json", {"--output=json", "status"}, AccessCommand::kStatus, true},
      {"colour and theme ignored",
       {"--color", "never", "--theme=x", "status"},
       AccessCommand::kStatus,
       false},
  };
  for (const Case& c : cases) {
    auto parsed = run_access_command(c.args);
    ASSERT_TRUE(parsed.has_value()) << c.name << ": " << parsed.error().message;
    EXPECT_EQ(parsed->command, c.command) << c.name;
    EXPECT_EQ(parsed->json, c.json) << c.name;
  }
  auto chosen = run_access_command(std::vector<std::string>{"--vault", "/v", "--profile=w", "-h"});
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->vault, "/v");
  EXPECT_EQ(chosen->profile, "w");
}

TEST(AccessRequest, SubcommandValues) {
  const std::string v = "0123456789ABCDEF";
  auto reveal = run_access_command(std::vector<std::string>{
      "reveal", "work/db", "--field", "--json", "--expect-version=" + v, "--timeout", "1m30s"});
  ASSERT_TRUE(reveal.has_value()) << reveal.error().message;
  EXPECT_EQ(reveal->field, "--json");  // a value flag takes the next word, whatever it is
  EXPECT_FALSE(reveal->json);
  EXPECT_EQ(reveal->expected_version, 0xefcdab8967452301u);
  EXPECT_EQ(reveal->timeout, std::chrono::nanoseconds(90s));

  auto copy = run_access_command(std::vector<std::string>{
      "copy", "p", "--field", "f", "--expect-version", std::string(kVersion), "--recovery-token",
      std::string(kToken), "--field=g"});
  ASSERT_TRUE(copy.has_value()) << copy.error().message;
  EXPECT_EQ(copy->field, "g");
  EXPECT_EQ(copy->ttl, std::chrono::nanoseconds(30s));
  EXPECT_EQ(copy->recovery_token, crypto::sha256(as_bytes(kToken)));

  auto totp = run_access_command(std::vector<std::string>{
      "totp", "p", "--expect-version", std::string(kVersion), "--copy", "--ttl", "300s"});
  ASSERT_TRUE(totp.has_value()) << totp.error().message;
  EXPECT_TRUE(totp->copy);
  EXPECT_EQ(totp->ttl, std::chrono::nanoseconds(300s));

  auto clear = run_access_command(
      std::vector<std::string>{"clipboard-clear", "--copy-id", "ABCDEF0123456789", "--clearer"});
  ASSERT_TRUE(clear.has_value()) << clear.error().message;
  EXPECT_EQ(clear->copy_id, "abcdef0123456789");
  EXPECT_TRUE(clear->clearer);

  auto create = run_access_command(
      std::vector<std::string>{"create", "p", "--type", "api_key", "--tags", " a ,, b\u3000,",
                               "--expires-at", "2030-01-02T03:04:05+01:00"});
  ASSERT_TRUE(create.has_value()) << create.error().message;
  EXPECT_EQ(create->type, "api_key");
  EXPECT_EQ(create->tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(create->expires_at, "2030-01-02T03:04:05+01:00");

  auto migrate = run_access_command(
      std::vector<std::string>{"migrate", "p", "--field", "f", "--expect-version",
                               std::string(kVersion), "--to", "/agent", "--to-path", "q/r"});
  ASSERT_TRUE(migrate.has_value()) << migrate.error().message;
  EXPECT_EQ(migrate->to, "/agent");
  EXPECT_EQ(migrate->to_path, "q/r");
}

}  // namespace
}  // namespace quillbox::cli
