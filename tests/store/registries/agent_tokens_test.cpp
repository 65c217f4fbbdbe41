#include "store/registries/agent_tokens.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

#include "testing/fault_file_ops.hpp"
#include "testing/random_sources.hpp"
#include "testing/test_vault.hpp"
#include "testing/testing.hpp"

namespace quillbox::store {
namespace {

using test::read_file;
using test::write_file;

constexpr WallTime kNow{1735689600, 0};  // 2025-01-01T00:00:00Z

struct TokenVault {
  test::TestVault vault;
  std::string root = vault.root.string();
  std::string file() const { return root + "/mcp-tokens.json"; }
  std::string contents() const {
    return std::filesystem::exists(file()) ? read_file(file()) : "(none)";
  }
  TokenMap tokens() const {
    auto loaded = load_token_registry(file());
    EXPECT_TRUE(loaded.has_value()) << loaded.error().display();
    return loaded ? std::move(*loaded) : TokenMap{};
  }
  void save(const TokenMap& tokens) const { write_file(file(), encode_token_registry(tokens)); }
};

TokenRequest for_agent(std::string agent, std::optional<TokenDuration> ttl = std::nullopt) {
  TokenRequest r;
  r.allowed_tools = {"get_entry"};
  r.ttl = ttl;
  r.label = "ci";
  r.agent_name = std::move(agent);
  r.tool_registry_hash = "trh";
  return r;
}

TokenRecord stored(std::string id, std::string agent, std::string hash = "h") {
  TokenRecord r;
  r.id = std::move(id);
  r.agent_name = std::move(agent);
  r.hash = std::move(hash);
  r.allowed_tools = std::vector<std::string>{};
  r.created_at = "2024-12-01T00:00:00Z";
  return r;
}

TEST(AgentTokens, GeneratesASecretShownOnce) {
  auto issued =
      generate_agent_token(for_agent("claude"), WallTime{1735689599, 0}, crypto::system_random());
  ASSERT_TRUE(issued.has_value()) << issued.error().display();
  std::string secret(issued->secret.view());
  EXPECT_TRUE(std::regex_match(secret, std::regex("[0-9a-f]{64}")));
  const TokenRecord& r = issued->record;
  EXPECT_EQ(r.prefix, secret.substr(0, 4));
  EXPECT_EQ(r.hash, token_hash(secret));
  EXPECT_NE(r.hash, token_hash(std::string(as_text(test::unhex(secret)))));
  EXPECT_TRUE(std::regex_match(r.id, std::regex("tok-20241231-[0-9a-f]{8}"))) << r.id;
  EXPECT_EQ(r.created_at, "2024-12-31T23:59:59Z");
  EXPECT_EQ(r.allowed_tools, std::vector<std::string>{"get_entry"});
  EXPECT_EQ(r.label, "ci");
  EXPECT_EQ(r.tool_registry_hash, "trh");
  EXPECT_FALSE(r.revoked);
  EXPECT_FALSE(r.approved_manifest_hash.has_value());
  EXPECT_EQ(r.refresh_token_hash, "");
}

TEST(AgentTokens, OnlyAPositiveLifetimeExpires) {
  struct Case {
    std::string label;
    std::optional<TokenDuration> ttl;
    std::string expected;  // the expiry, "-" for none, or the error
  };
  const Case cases[] = {
      {"none", std::nullopt, "-"},
      {"zero", TokenDuration{0, 0}, "-"},
      {"negative", TokenDuration{-5, 0}, "-"},
      {"negative seconds, positive nanoseconds", TokenDuration{-1, 5}, "-"},
      {"one nanosecond", TokenDuration{0, 1}, "2025-01-01T00:00:00.000000001Z"},
      {"one hour", TokenDuration{3600, 0}, "2025-01-01T01:00:00Z"},
      {"to the last instant", TokenDuration{253402300799 - kNow.seconds, 999999999},
       "9999-12-31T23:59:59.999999999Z"},
      {"past 9999", TokenDuration{253402300800 - kNow.seconds, 0},
       "invalid vault config: create token: expiry outside supported range"},
  };
  for (const Case& c : cases) {
    auto issued = generate_agent_token(for_agent("a", c.ttl), kNow, crypto::system_random());
    std::string got = !issued ? issued.error().display() : issued->record.expires_at.value_or("-");
    EXPECT_EQ(got, c.expected) << c.label;
  }
  test::FailingRandom after_secret(1);
  EXPECT_EQ(generate_agent_token(for_agent("a"), kNow, after_secret).error().display(),
            "invalid vault config: create token: generate token: random source unavailable");
}

TEST(AgentTokens, IssueStoresOnlyTheHash) {
  TokenVault v;
  auto issued = issue_agent_token(v.root, for_agent("claude"), kNow);
  ASSERT_TRUE(issued.has_value()) << issued.error().display();
  EXPECT_EQ(v.tokens(), (TokenMap{{issued->record.id, issued->record}}));
  EXPECT_EQ(v.contents().find(std::string(issued->secret.view())), std::string::npos);
  EXPECT_EQ(test::file_mode(v.file()) & 0777, 0600u);

  auto expired = issue_agent_token(v.root, for_agent("claude", TokenDuration{1, 0}),
                                   WallTime{kNow.seconds - 10, 0});
  ASSERT_TRUE(expired);
  ASSERT_TRUE(issue_agent_token(v.root, for_agent("other"), kNow));
  EXPECT_EQ(v.tokens().size(), 3u) << "issuing prunes nothing";
}

TEST(AgentTokens, IssueIntoAMissingVaultCreatesNothing) {
  test::TempDir dir;
  const std::string root = (dir / "gone").string();
  for (auto op : {issue_agent_token, rotate_agent_token}) {
    auto result = op(root, for_agent("a"), kNow, {});
    ASSERT_FALSE(result.has_value());
    std::string text = result.error().display();
    EXPECT_TRUE(
        std::regex_match(text, std::regex("create token: write token registry: open " + root +
                                          "/mcp-tokens\\.json\\.tmp-[0-9]+: no "
                                          "such file or directory")))
        << text;
  }
  EXPECT_TRUE(test::names_in(dir.path()).empty());
  test::FailingRandom failing;
  EXPECT_EQ(issue_agent_token(root, for_agent("a"), kNow, {.random = &failing}).error().display(),
            "invalid vault config: create token: generate token: random source unavailable")
      << "the generation failure comes first";
}

TEST(AgentTokens, RevokeById) {
  TokenVault v;
  TokenRecord old = stored("tok-old", "claude");
  old.revoked = true;
  old.revoked_at = "2024-12-02T00:00:00Z";
  TokenRecord expired = stored("tok-expired", "claude");
  expired.expires_at = "2024-12-31T00:00:00Z";
  v.save({{"tok-mine", stored("tok-mine", "claude")},
          {"tok-theirs", stored("tok-theirs", "other")},
          {"tok-old", old},
          {"tok-expired", expired}});
  struct Case {
    std::string agent;
    std::string id;
    bool expected;
  } cases[] = {
      {"claude", "tok-theirs", false}, {"other", "tok-mine", false}, {"claude", "tok-old", false},
      {"claude", "tok-none", false},   {"claude", "tok-mine", true}, {"claude", "tok-mine", false},
  };
  for (const Case& c : cases) {
    std::string before = v.contents();
    auto revoked = revoke_agent_token_by_id(v.root, c.agent, c.id, kNow);
    ASSERT_TRUE(revoked.has_value()) << revoked.error().display();
    EXPECT_EQ(*revoked, c.expected) << c.agent << " " << c.id;
    if (!c.expected) {
      EXPECT_EQ(v.contents(), before) << c.agent << " " << c.id;
    }
  }
  TokenMap after = v.tokens();
  EXPECT_EQ(after.at("tok-mine").revoked_at, "2025-01-01T00:00:00Z");
  EXPECT_EQ(after.at("tok-old").revoked_at, "2024-12-02T00:00:00Z");
  EXPECT_FALSE(after.contains("tok-expired")) << "pruned by the save";
  EXPECT_FALSE(after.at("tok-theirs").revoked);
  EXPECT_EQ(revoke_agent_token_by_id(v.root + "/gone", "claude", "tok-mine", kNow).value(), false);
}

TEST(AgentTokens, RevokeAllAndRotate) {
  TokenVault v;
  TokenRecord expired = stored("tok-expired", "other");
  expired.expires_at = "2024-12-31T00:00:00Z";
  v.save({{"tok-a", stored("tok-a", "claude")},
          {"tok-b", stored("tok-b", "claude")},
          {"tok-c", stored("tok-c", "other")},
          {"tok-expired", expired}});
  std::string before = v.contents();
  EXPECT_EQ(revoke_agent_tokens(v.root, "nobody", kNow).value(), 0u);
  EXPECT_EQ(v.contents(), before) << "nothing written, expired records included";

  test::FaultFileOps ops;
  auto rotated = rotate_agent_token(v.root, for_agent("claude"), kNow, {.ops = &ops});
  ASSERT_TRUE(rotated.has_value()) << rotated.error().display();
  EXPECT_EQ(ops.count("renameat"), 1) << "pruning, revocations and the new token in one write";
  TokenMap after = v.tokens();
  EXPECT_EQ(after.size(), 4u);
  for (std::string id : {"tok-a", "tok-b"}) {
    EXPECT_TRUE(after.at(id).revoked) << id;
    EXPECT_EQ(after.at(id).revoked_at, "2025-01-01T00:00:00Z") << id;
  }
  EXPECT_FALSE(after.at("tok-c").revoked);
  EXPECT_FALSE(after.at(rotated->record.id).revoked);

  EXPECT_EQ(revoke_agent_tokens(v.root, "claude", WallTime{kNow.seconds + 60, 0}).value(), 1u);
  EXPECT_TRUE(v.tokens().at(rotated->record.id).revoked);
  EXPECT_EQ(revoke_agent_tokens(v.root + "/gone", "claude", kNow).error().display(),
            "failed to read " + v.root + "/gone: No such file or directory (os error 2)");
}

TEST(AgentTokens, ExpiryAndPruning) {
  TokenRecord r = stored("t", "a");
  r.expires_at = "2025-01-01T02:00:00+02:00";  // kNow, in another offset
  TokenMap tokens{{"t", r}};
  struct Case {
    WallTime now;
    bool active;
    bool pruned;
  } cases[] = {
      {kNow, true, false},
      {{kNow.seconds, 1}, false, true},
      {{kNow.seconds - 1, 999999999}, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(token_is_active(r, c.now).value(), c.active) << c.now.seconds << "." << c.now.nanos;
    TokenMap pruned = tokens;
    prune_expired_tokens(pruned, c.now);
    EXPECT_EQ(pruned.empty(), c.pruned) << c.now.seconds << "." << c.now.nanos;
  }
  TokenRecord unreadable = r;
  unreadable.expires_at = "2025-01-01 00:00:00Z";
  EXPECT_EQ(token_is_active(unreadable, kNow).error(), "the 'year' component could not be parsed");
  TokenMap kept{{"t", unreadable}};
  prune_expired_tokens(kept, WallTime{kNow.seconds + 1000000, 0});
  EXPECT_EQ(kept.size(), 1u) << "an unreadable expiry is never pruned";
  TokenRecord revoked = stored("t", "a");
  revoked.revoked = true;
  EXPECT_EQ(token_is_active(revoked, kNow).value(), false);
}

TEST(AgentTokens, FindsOnlyAnUnambiguousActiveToken) {
  TokenRecord active = stored("tok-1", "a", token_hash("secret-1"));
  TokenRecord revoked = stored("tok-2", "a", token_hash("secret-2"));
  revoked.revoked = true;
  TokenRecord twin_a = stored("tok-3", "a", token_hash("twin"));
  TokenRecord twin_b = stored("tok-4", "b", token_hash("twin"));
  twin_b.revoked = true;
  TokenRecord broken = stored("tok-5", "a", token_hash("broken"));
  broken.expires_at = "soon";
  TokenMap tokens{{"tok-1", active},
                  {"tok-2", revoked},
                  {"tok-3", twin_a},
                  {"tok-4", twin_b},
                  {"tok-5", broken}};
  struct Case {
    std::string secret;
    std::string expected;
  } cases[] = {
      {"secret-1", "tok-1"},
      {"secret-2", "none"},
      {"twin", "none"},
      {"nothing", "none"},
      {"broken", "error: the 'year' component could not be parsed"},
  };
  for (const Case& c : cases) {
    auto found = find_active_token(tokens, c.secret, kNow);
    std::string got = !found ? "error: " + found.error() : *found ? (*found)->id : "none";
    EXPECT_EQ(got, c.expected) << c.secret;
  }
}

TEST(AgentTokens, MigratesTheLegacyTokenOnce) {
  struct Case {
    std::string label;
    TokenMap before;
    std::string legacy;
    std::string expected;  // "migrated", "none" or the error
  };
  TokenRecord unhashed = stored("tok-empty", "x", "");
  const Case cases[] = {
      {"empty registry", {}, "legacy-secret", "migrated"},
      {"only records without a hash", {{"tok-empty", unhashed}}, "legacy-secret", "migrated"},
      {"a record with a hash",
       {{"tok-1", stored("tok-1", "a")}, {"tok-empty", unhashed}},
       "legacy-secret",
       "none"},
      {"three bytes", {}, "abc", "invalid vault config: legacy MCP token is shorter than 4 bytes"},
      {"fourth byte inside a character",
       {},
       "abc\xc3\xa9xyz",
       "invalid vault config: legacy MCP token is shorter than 4 bytes"},
      {"four bytes of whole characters", {}, "ab\xc3\xa9xyz", "migrated"},
  };
  for (const Case& c : cases) {
    TokenVault v;
    v.save(c.before);
    std::string before = v.contents();
    auto migrated = migrate_legacy_token(v.root, c.legacy, kNow);
    std::string got = !migrated ? migrated.error().display() : *migrated ? "migrated" : "none";
    EXPECT_EQ(got, c.expected) << c.label;
    if (got != "migrated") {
      EXPECT_EQ(v.contents(), before) << c.label;
      continue;
    }
    TokenMap after = v.tokens();
    ASSERT_EQ(after.size(), 1u) << c.label;
    const TokenRecord& r = after.at(**migrated);
    EXPECT_EQ(r.label, "legacy (auto-migrated, unscoped)");
    EXPECT_EQ(r.agent_name, "legacy");
    EXPECT_EQ(r.hash, token_hash(c.legacy));
    EXPECT_EQ(r.prefix, c.legacy.substr(0, 4));
    EXPECT_EQ(r.allowed_tools, std::vector<std::string>{"*"});
    EXPECT_EQ(r.created_at, "2025-01-01T00:00:00Z");
    EXPECT_FALSE(r.expires_at.has_value());
    auto found = find_active_token(after, c.legacy, kNow);
    ASSERT_TRUE(found && *found) << c.label;
  }
}

TEST(AgentTokens, TwoProcessesIssuingLoseNothing) {
  TokenVault v;
  constexpr int kPerProcess = 8;
  pid_t children[2];
  for (pid_t& child : children) {
    std::fflush(nullptr);
    child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      bool ok = true;
      for (int i = 0; i < kPerProcess; ++i)
        ok = ok && issue_agent_token(v.root, for_agent("a"), kNow);
      ::_exit(ok ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(v.tokens().size(), 2u * kPerProcess);
}

}  // namespace
}  // namespace quillbox::store
