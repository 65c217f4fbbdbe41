// `find`: the URL normalisation and key paths on their own, then the two scopes, the URL
// filter, the output forms and the refusals end to end.
#include "cli/commands/find.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.hpp"
#include "testing/cli_vault.hpp"
#include "testing/command_lines.hpp"

namespace quillbox::test {
namespace {

TEST(NormalizeSearchUrl, HostAndPortOnly) {
  struct Case {
    const char* text;
    const char* normalised;  // or the error
    bool ok;
  } const cases[] = {
      {"https://Example.COM/login?x=1", "example.com", true},
      {"EXAMPLE.com:443", "example.com", true},
      {"http://example.com:80/", "example.com", true},
      {"example.com:8443", "example.com:8443", true},
      {"http://example.com:443", "example.com:443", true},
      {"//example.com./a", "example.com", true},
      {"  example.com  ", "example.com", true},
      {"https://[::1]:8443/", "[::1]:8443", true},
      {"https://[::1]/", "::1", true},
      {"B\xC3\x9C" "CHER.example:8443", "xn--bcher-kva.example:8443", true},
      {"", "invalid url : host is empty or contains whitespace", false},
      {"exa mple.com", "invalid url exa mple.com: host is empty or contains whitespace", false},
      {"file:///etc/passwd", "invalid url file:///etc/passwd: missing host", false},
      {"https://.../", "invalid url https://.../: empty hostname", false},
  };
  for (const Case& c : cases) {
    auto normalised = cli::normalize_search_url(c.text);
    ASSERT_EQ(normalised.has_value(), c.ok) << c.text;
    EXPECT_EQ(c.ok ? *normalised : normalised.error(), c.normalised) << c.text;
  }
}

TEST(FlattenEntryValues, KeyPathsOfMatchingScalars) {
  auto value = json::parse_json(
      R"({"login":{"password":"Secret-1","user":"bob"},"urls":["a","SECRET.example"],)"
      R"("on":true,"n":12345,"none":null})");
  ASSERT_TRUE(value.has_value());
  struct Case {
    const char* query;  // folded
    std::vector<std::string> paths;
  } const cases[] = {
      {"secret", {"e.login.password", "e.urls[1]"}},
      {"tru", {"e.on"}},
      {"234", {"e.n"}},
      {"null", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> out;
    cli::flatten_entry_values(*value, "e", c.query, out);
    std::ranges::sort(out);
    EXPECT_EQ(out, c.paths) << c.query;
  }
}

class FindCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vault_ = new CliVault();
    vault_->write_entry("work/aws", R"({"data":{"access_key":"AKIA1","region":"eu-west-1"}})");
    vault_->write_entry(
        "personal/mail",
        R"({"data":{"login":{"password":"hunter-two"},"url":"https://mail.example.com/inbox",)"
        R"("backup":["x","y"],"active":true}})");
    vault_->write_entry("shop", R"({"data":{"url":["ftp://x","https://SHOP.example:8443/"],)"
                                R"("password":"p"}})");
  }
  static void TearDownTestSuite() {
    delete vault_;
    vault_ = nullptr;
  }
  static CliVault* vault_;
};
CliVault* FindCommand::vault_ = nullptr;

TEST_F(FindCommand, ScopesFiltersAndForms) {
  struct Case {
    std::vector<std::string> words;
    std::string out;
    std::string err;
  } const cases[] = {
      {{"find", "AWS"}, "work/aws (matches: path)\n", ""},
      {{"search", "region"}, "work/aws (matches: region)\n", ""},
      {{"find", "eu-west"}, "", "No matches found\n"},
      {{"find", "eu-west", "--scope", "values"}, "work/aws (matches: region)\n", ""},
      {{"find", "hunter", "--scope", "values"}, "personal/mail (matches: login.password)\n", ""},
      {{"find", "y", "--scope", "values"}, "personal/mail (matches: backup[1])\n", ""},
      {{"find", "tru", "--scope", "values"}, "personal/mail (matches: active)\n", ""},
      {{"find", "--url", "MAIL.example.com:443", "--scope", "values"},
       "personal/mail (matches: url)\n",
       ""},
      {{"find", "--url", "mail.example.com:8443", "--scope", "values"}, "", "No matches found\n"},
      {{"find", "--url", "shop.example:8443", "--scope", "values"}, "shop (matches: url)\n", ""},
      {{"find", "p", "--url", "shop.example:8443", "--scope", "values"},
       "shop (matches: password, url[0], url[1])\n",
       ""},
      {{"--json", "find", "a"},
       R"({"matches":[{"path":"personal/mail","fields":["path"]},)"
       R"({"path":"work/aws","fields":["path"]},{"path":"shop","fields":["password"]}]})"
       "\n",
       ""},
      {{"--output", "yaml", "find", "aws"},
       "matches:\n    - path: work/aws\n      fields:\n"
       "        - path\n",
       ""},
      {{"--json", "find", "nothing-here"}, "", "No matches found\n"},
      {{"--quiet", "find", "aws"}, "", ""},
  };
  for (const Case& c : cases) {
    RunResult run = vault_->run_unlocked(c.words);
    EXPECT_EQ(run.exit_status, 0) << joined(c.words) << ": " << run.err;
    EXPECT_EQ(run.out, c.out) << joined(c.words);
    EXPECT_EQ(run.err, c.err) << joined(c.words);
  }
}

// A host in Unicode matches the same host stored in Unicode or in its ASCII (IDNA) form, and
// only a Unicode host makes the command load libidn2.
TEST(FindUnicodeUrl, MatchesEitherFormAndLoadsIdnaOnlyWhenNeeded) {
  CliVault vault;
  vault.write_entry("books/de", R"({"data":{"url":"https://b\u00fccher.example/login"}})");
  vault.write_entry("books/ascii", R"({"data":{"url":"https://XN--BCHER-KVA.example/"}})");
  vault.write_entry("books/other", R"({"data":{"url":"https://bucher.example/"}})");
  for (std::string query : {"b\xC3\xBC" "cher.example", "https://xn--bcher-kva.example/x"}) {
    RunResult run = vault.run_unlocked_under(
        {}, {"find", "--url", query, "--scope", "values"}, {"LD_DEBUG=files"});
    EXPECT_EQ(run.exit_status, 0) << query << ": " << run.err;
    EXPECT_EQ(run.out, "books/ascii (matches: url)\nbooks/de (matches: url)\n") << query;
    EXPECT_NE(run.err.find("libidn2.so"), std::string::npos) << query;
  }
  CliVault ascii_only;
  ascii_only.write_entry("mail", R"({"data":{"url":"https://mail.example.com/"}})");
  RunResult run = ascii_only.run_unlocked_under(
      {}, {"find", "--url", "mail.example.com", "--scope", "values"}, {"LD_DEBUG=files"});
  EXPECT_EQ(run.out, "mail (matches: url)\n") << run.err;
  EXPECT_EQ(run.err.find("libidn2.so"), std::string::npos);
}

TEST_F(FindCommand, Refusals) {
  struct Case {
    std::vector<std::string> words;
    std::string message;
  } const cases[] = {
      {{"find"}, "accepts 1 arg(s), received 0"},
      {{"find", "", "--url", ""}, "accepts 1 arg(s), received 0"},
      {{"find", "x", "--scope", "all"}, "invalid --scope all: expected \"paths\" or \"values\""},
      {{"find", "--url", "shop.example"},
       "the --url filter compares stored URL values: run the same search with --scope values"},
      {{"find", "--url", "a b", "--scope", "values"},
       "invalid url a b: host is empty or contains whitespace"},
      {{"--output", "toml", "find", "aws"},
       "unknown output format: toml (valid: text, json, yaml)"},
  };
  for (const Case& c : cases) {
    RunResult run = vault_->run_unlocked(c.words);
    EXPECT_EQ(run.exit_status, 1) << joined(c.words);
    EXPECT_EQ(run.out, "") << joined(c.words);
    EXPECT_NE(run.err.find("Error: " + c.message + "\n"), std::string::npos)
        << joined(c.words) << ": " << run.err;
  }
}

TEST(FindCommandVault, ValueSearchPassesTheGate) {
  CliVault vault;
  vault.write_entry("a", R"({"data":{"note":"findme"}})");
  write_file(vault.at("config.yaml"),
             read_file(vault.at("config.yaml")) + "security:\n    value_approval: required\n");
  // Headless, the required approval cannot be asked: the gate refuses and nothing is printed.
  RunResult run = vault.run_unlocked({"find", "findme", "--scope", "values"});
  EXPECT_EQ(run.exit_status, 5) << run.err;
  EXPECT_EQ(run.out, "");
  // The paths scope needs no approval.
  run = vault.run_unlocked({"find", "note"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, "a (matches: note)\n");
}

}  // namespace
}  // namespace quillbox::test
