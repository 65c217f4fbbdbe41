#include "store/registries/oauth_refresh.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "testing/random_sources.hpp"
#include "testing/test_vault.hpp"
#include "testing/testing.hpp"

namespace quillbox::store {
namespace {

constexpr WallTime kNow{1735689600, 0};  // 2025-01-01T00:00:00Z
constexpr TokenDuration kHour{3600, 0};
constexpr TokenDuration kDay{86400, 0};

WallTime at(std::int64_t seconds_after) { return WallTime{kNow.seconds + seconds_after, 0}; }

struct OAuthVault {
  test::TestVault vault;
  std::string root = vault.root.string();
  TokenMap tokens() const { return load_token_registry(root + "/mcp-tokens.json").value(); }
  std::string contents() const { return test::read_file(root + "/mcp-tokens.json"); }
};

TokenRequest grant_request(std::optional<TokenDuration> ttl, std::optional<std::string> approved) {
  TokenRequest r;
  r.allowed_tools = {"get_entry", "search"};
  r.ttl = ttl;
  r.label = "oauth";
  r.agent_name = "claude";
  r.tool_registry_hash = "old-catalog";
  r.approved_manifest_hash = std::move(approved);
  return r;
}

std::string refresh_text(const IssuedTokenPair& pair) {
  return std::string(pair.refresh_token.view());
}

TEST(OAuthRefresh, IssuesAPairThatStoresOnlyHashes) {
  OAuthVault v;
  auto pair = issue_refresh_token(v.root, grant_request(kHour, "m1"), kDay, kNow);
  ASSERT_TRUE(pair.has_value()) << pair.error().display();
  EXPECT_EQ(pair->refresh_token.size(), 64u);
  EXPECT_EQ(pair->record.hash, token_hash(pair->access_token.view()));
  EXPECT_EQ(pair->record.refresh_token_hash, token_hash(pair->refresh_token.view()));
  EXPECT_EQ(pair->record.expires_at, "2025-01-01T01:00:00Z");
  EXPECT_EQ(pair->record.refresh_expires_at, "2025-01-02T00:00:00Z");
  EXPECT_EQ(v.tokens(), (TokenMap{{pair->record.id, pair->record}}));
  EXPECT_EQ(v.contents().find(refresh_text(*pair)), std::string::npos);

  auto no_refresh_expiry =
      issue_refresh_token(v.root, grant_request(kHour, "m1"), TokenDuration{0, 0}, kNow);
  ASSERT_TRUE(no_refresh_expiry);
  EXPECT_FALSE(no_refresh_expiry->record.refresh_expires_at.has_value());
  test::FailingRandom after_access(2);
  EXPECT_EQ(
      issue_refresh_token(v.root, grant_request(kHour, "m1"), kDay, kNow, {.random = &after_access})
          .error()
          .display(),
      "invalid vault config: create token: generate refresh token: random source "
      "unavailable");
  EXPECT_EQ(issue_refresh_token(v.root + "/gone", grant_request(kHour, "m1"), kDay, kNow)
                .error()
                .display(),
            "failed to read " + v.root + "/gone: No such file or directory (os error 2)");
}

TEST(OAuthRefresh, AnExchangeRotatesBothTokensOnce) {
  OAuthVault v;
  auto first = issue_refresh_token(v.root, grant_request(kHour, "m1"), kDay, kNow);
  ASSERT_TRUE(first);
  auto second =
      replace_expired_access_token(v.root, refresh_text(*first), kHour, "new-catalog", at(600));
  ASSERT_TRUE(second.has_value()) << second.error().display();
  const TokenRecord& r = second->record;
  EXPECT_EQ(r.label, "oauth");
  EXPECT_EQ(r.agent_name, "claude");
  EXPECT_EQ(r.allowed_tools, (std::vector<std::string>{"get_entry", "search"}));
  EXPECT_EQ(r.approved_manifest_hash, "m1");
  EXPECT_EQ(r.tool_registry_hash, "new-catalog");
  EXPECT_EQ(r.expires_at, "2025-01-01T01:00:00Z") << "the access token keeps its instant";
  EXPECT_EQ(r.refresh_expires_at, "2025-01-02T00:00:00Z") << "so does the refresh token";
  EXPECT_NE(refresh_text(*second), refresh_text(*first));
  TokenMap tokens = v.tokens();
  const TokenRecord& old = tokens.at(first->record.id);
  EXPECT_TRUE(old.revoked);
  EXPECT_EQ(old.revoked_at, r.created_at);

  std::string before = v.contents();
  auto reused = replace_expired_access_token(v.root, refresh_text(*first), kHour, "c", at(700));
  EXPECT_EQ(reused.error().display(), "invalid vault config: invalid refresh token");
  EXPECT_EQ(v.contents(), before);
  EXPECT_TRUE(replace_expired_access_token(v.root, refresh_text(*second), kHour, "c", at(800)));
}

TEST(OAuthRefresh, LifetimesAcrossAnExchange) {
  struct Case {
    std::string label;
    std::optional<TokenDuration> access;
    std::optional<TokenDuration> refresh;
    std::int64_t exchange_after;
    std::string expected;  // access expiry | refresh expiry, or the error
  };
  const Case cases[] = {
      {"an hour before the access expiry", TokenDuration{7200, 0}, kDay, 3600,
       "2025-01-01T02:00:00Z | 2025-01-02T00:00:00Z"},
      {"after the access expiry", kHour, kDay, 5400, "2025-01-01T02:30:00Z | 2025-01-02T00:00:00Z"},
      {"no expiries", std::nullopt, std::nullopt, 999999, "- | -"},
      {"at the refresh expiry", kHour, kDay, 86400,
       "invalid vault config: invalid refresh token: expired"},
      {"just before the refresh expiry", kHour, kDay, 86399,
       "2025-01-02T00:59:59Z | 2025-01-02T00:00:00Z"},
  };
  for (const Case& c : cases) {
    OAuthVault v;
    auto pair = issue_refresh_token(v.root, grant_request(c.access, "m"), c.refresh, kNow);
    ASSERT_TRUE(pair) << c.label;
    auto next =
        replace_expired_access_token(v.root, refresh_text(*pair), kHour, "c", at(c.exchange_after));
    std::string got = !next ? next.error().display()
                            : next->record.expires_at.value_or("-") + " | " +
                                  next->record.refresh_expires_at.value_or("-");
    EXPECT_EQ(got, c.expected) << c.label;
  }
}

TEST(OAuthRefresh, RefusalsInOrder) {
  OAuthVault v;
  auto approved = issue_refresh_token(v.root, grant_request(kHour, "m"), kDay, kNow).value();
  auto absent = issue_refresh_token(v.root, grant_request(kHour, std::nullopt), kDay, kNow).value();
  auto empty = issue_refresh_token(v.root, grant_request(kHour, ""), kDay, kNow).value();
  // (A stored time that does not read makes the whole registry unreadable, so the expiry
  // errors of an exchange cannot be reached through the file.)
  const std::string before = v.contents();

  struct Case {
    std::string label;
    std::string refresh;
    TokenDuration replacement;
    std::string expected;
  };
  const Case cases[] = {
      {"zero lifetime, unknown token", "unknown", TokenDuration{0, 0},
       "invalid vault config: expired access-token replacement TTL must be positive"},
      {"negative lifetime", refresh_text(approved), TokenDuration{-1, 500},
       "invalid vault config: expired access-token replacement TTL must be positive"},
      {"unknown", "unknown", kHour, "invalid vault config: invalid refresh token"},
      {"no approved manifest", refresh_text(absent), kHour,
       "invalid vault config: invalid refresh token: not an approved OAuth grant"},
      {"an empty approved manifest", refresh_text(empty), kHour,
       "invalid vault config: invalid refresh token: not an approved OAuth grant"},
  };
  for (const Case& c : cases) {
    auto result = replace_expired_access_token(v.root, c.refresh, c.replacement, "c", at(60));
    EXPECT_EQ(result ? "exchanged" : result.error().display(), c.expected) << c.label;
    EXPECT_EQ(v.contents(), before) << c.label;
  }
  // Without a replacement lifetime an expired access token ends the grant; rotation without the
  // approval requirement accepts the plain record.
  EXPECT_EQ(rotate_refresh_token(v.root, refresh_text(approved), std::nullopt, "c", at(3600), true)
                .error()
                .display(),
            "invalid vault config: invalid refresh token: expired");
  EXPECT_TRUE(rotate_refresh_token(v.root, refresh_text(absent), std::nullopt, "c", at(60), false));
  test::FailingRandom after_access(2);
  EXPECT_EQ(replace_expired_access_token(v.root, refresh_text(approved), kHour, "c", at(60),
                                         {.random = &after_access})
                .error()
                .display(),
            "invalid vault config: rotate token: generate refresh token: random source "
            "unavailable");
}

TEST(OAuthRefresh, TwoProcessesExchangingOneRefreshTokenGetOnePair) {
  OAuthVault v;
  std::string refresh =
      refresh_text(issue_refresh_token(v.root, grant_request(kHour, "m"), kDay, kNow).value());
  int results[2];
  ASSERT_EQ(::pipe(results), 0);
  pid_t children[2];
  for (pid_t& child : children) {
    std::fflush(nullptr);
    child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto pair = replace_expired_access_token(v.root, refresh, kHour, "c", at(60));
      char answer =
          pair ? 'y'
               : (pair.error().display() == "invalid vault config: invalid refresh token" ? 'n'
                                                                                          : '?');
      (void)!::write(results[1], &answer, 1);
      ::_exit(0);
    }
  }
  std::string answers;
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    char answer = 0;
    ASSERT_EQ(::read(results[0], &answer, 1), 1);
    answers += answer;
  }
  ::close(results[0]);
  ::close(results[1]);
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers, "ny") << "one exchange wins, the other finds the record revoked";
  std::size_t active = 0;
  for (const auto& [id, record] : v.tokens()) active += record.revoked ? 0 : 1;
  EXPECT_EQ(active, 1u);
}

}  // namespace
}  // namespace quillbox::store
