#include "store/registries/share_grants.hpp"

#include <gtest/gtest.h>

#include <string>

#include "testing/fault_file_ops.hpp"
#include "testing/random_sources.hpp"
#include "testing/test_vault.hpp"
#include "testing/testing.hpp"

namespace quillbox::store {
namespace {

using test::read_file;

constexpr std::int64_t kHour = 3600000000000;
constexpr GrantNonce kNonce = {0xa0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// A marked vault, opened and locked as the share tools and commands hold it.
struct LockedVault {
  explicit LockedVault(FileOps& ops = real_file_ops()) : ops(ops) {
    dir = test::open_directory(vault.root);
    auto locked = acquire_vault_lock(dir.get(), root, true, ops);
    EXPECT_TRUE(locked.has_value()) << locked.error().display();
    lock.emplace(std::move(*locked));
  }
  ShareVault share() { return ShareVault{*lock, root, dir.get(), ops}; }
  std::string file() const { return root + "/mcp-shares.json"; }
  std::string contents() const {
    return std::filesystem::exists(file()) ? read_file(file()) : "(none)";
  }

  FileOps& ops;
  test::TestVault vault;
  std::string root = vault.root.string();
  UniqueFd dir;
  std::optional<VaultLock> lock;
};

NewShareGrant request(std::int64_t ttl = 0, std::string clock = "2025-01-01T00:00:00Z") {
  return NewShareGrant{.from_agent = "builder",
                       .to_agent = "reviewer",
                       .secret_path = "work/aws",
                       .secret_field = "password",
                       .ttl = ttl,
                       .created_clock = std::move(clock)};
}

std::string describe(const Result<ShareGrant, StoreError>& result) {
  if (!result) return "error: " + result.error().display();
  const ShareGrant& g = *result;
  return g.status + " created " + g.created_at + " expires " + g.expires_at.value_or("-") +
         " approved " + g.approved_at.value_or("-") + " by " + g.approved_by + " revoked " +
         g.revoked_at.value_or("-");
}

// A revocation's refusal is named before its text: "[not found] ", "[not source] ".
std::string describe(const Result<ShareGrant, ShareRevokeError>& result) {
  if (result) return describe(Result<ShareGrant, StoreError>(*result));
  std::string_view refusal;
  switch (result.error().refusal) {
    case ShareRevokeRefusal::kNotFound:
      refusal = "[not found] ";
      break;
    case ShareRevokeRefusal::kNotSourceAgent:
      refusal = "[not source] ";
      break;
    case ShareRevokeRefusal::kOther:
      break;
  }
  return "error: " + std::string(refusal) + result.error().error.display();
}

TEST(ShareGrants, CreateWritesAPendingGrant) {
  LockedVault v;
  ShareStore snapshot;
  auto plain = create_share_grant(snapshot, v.share(), request(), nullptr, kNonce);
  ASSERT_TRUE(plain.has_value()) << plain.error().display();
  EXPECT_EQ(plain->id, "a00102030405060708090a0b0c0d0e0f");
  EXPECT_EQ(v.contents(),
            "{\n  \"version\": 1,\n  \"grants\": [\n    {\n"
            "      \"id\": \"a00102030405060708090a0b0c0d0e0f\",\n"
            "      \"from_agent\": \"builder\",\n      \"to_agent\": \"reviewer\",\n"
            "      \"secret_path\": \"work/aws\",\n      \"secret_field\": \"password\",\n"
            "      \"status\": \"pending\",\n      \"created_at\": \"2025-01-01T00:00:00Z\"\n"
            "    }\n  ]\n}\n");
  ASSERT_EQ(snapshot.grants.size(), 1u);
  EXPECT_EQ(snapshot.grants[0], *plain);

  SecretBytes key(32);
  auto signed_grant = create_share_grant(snapshot, v.share(), request(kHour), &key);
  ASSERT_TRUE(signed_grant.has_value()) << signed_grant.error().display();
  EXPECT_EQ(signed_grant->id.size(), 97u);
  EXPECT_EQ(signed_grant->id.substr(0, 32), signed_grant->nonce);
  EXPECT_EQ(describe(signed_grant),
            "pending created 2025-01-01T00:00:00Z expires 2025-01-01T01:00:00Z approved - by  "
            "revoked -");
  auto on_disk = load_share_store(v.file());
  ASSERT_TRUE(on_disk.has_value());
  EXPECT_EQ(on_disk->grants, snapshot.grants) << "the snapshot is the list written";
  EXPECT_EQ(snapshot.grants.size(), 2u);
}

TEST(ShareGrants, CreateRefusesBeforeWriting) {
  struct Case {
    std::string label;
    NewShareGrant request;
    bool failing_random;
    std::string expected;
  };
  const Case cases[] = {
      {"negative ttl, before the clock", request(-1, "not a clock"), false,
       "invalid vault config: ttl must be a positive duration"},
      {"clock not RFC 3339", request(0, "2025-01-01 00:00:00Z"), false,
       "invalid vault config: invalid created_at: parsing time \"2025-01-01 00:00:00Z\" as "
       "RFC3339"},
      {"expiry past 9999", request(kHour, "9999-12-31T23:30:00Z"), false,
       "invalid vault config: ttl exceeds timestamp range"},
      {"random source fails", request(), true,
       "invalid vault config: generate grant ID: random source unavailable"},
  };
  for (const Case& c : cases) {
    LockedVault v;
    ShareStore snapshot;
    test::FailingRandom failing;
    auto result = create_share_grant(
        snapshot, v.share(), c.request, nullptr, std::nullopt,
        c.failing_random ? static_cast<crypto::RandomSource&>(failing) : crypto::system_random());
    EXPECT_EQ(describe(result), "error: " + c.expected) << c.label;
    EXPECT_EQ(v.contents(), "(none)") << c.label;
    EXPECT_TRUE(snapshot.grants.empty()) << c.label;
  }
}

TEST(ShareGrants, ExpiryKeepsTheClockOffset) {
  LockedVault v;
  ShareStore snapshot;
  auto grant = create_share_grant(snapshot, v.share(),
                                  request(kHour + 500000000, "2025-01-01T23:30:00.75+02:00"),
                                  nullptr, kNonce);
  EXPECT_EQ(describe(grant),
            "pending created 2025-01-01T23:30:00.75+02:00 expires "
            "2025-01-02T00:30:01.25+02:00 approved - by  revoked -");
}

TEST(ShareGrants, ApprovalFollowsTheFileAndTheSnapshot) {
  LockedVault v;
  ShareStore server;  // the agent server's snapshot
  std::string id =
      create_share_grant(server, v.share(), request(kHour), nullptr, kNonce).value().id;
  // Approved one hour after creation: the lifetime counts from the approval.
  struct Case {
    std::string label;
    std::function<void(ShareStore&)> before;  // another process's change, on its own snapshot
    std::string approver;
    std::string clock;
    std::string expected;
  };
  const Case cases[] = {
      {"the source agent", nullptr, "builder", "2025-01-01T12:00:00Z",
       "error: invalid vault config: the requesting agent cannot approve its own share request"},
      {"a clock that does not read", nullptr, "reviewer", "noon",
       "error: invalid vault config: invalid approval clock: parsing time \"noon\" as RFC3339"},
      {"another field changed on disk",
       [&](ShareStore&) {
         std::string text = read_file(v.file());
         text.replace(text.find("\"work/aws\""), 10, "\"work/gcp\"");
         test::write_file(v.file(), text);
       },
       "reviewer", "2025-01-01T12:00:00Z",
       "error: invalid vault config: share grant changed during approval"},
  };
  for (const Case& c : cases) {
    std::string before = v.contents();
    if (c.before) {
      ShareStore other;
      c.before(other);
    }
    std::string changed = v.contents();
    auto result = approve_share_grant(server, v.share(), id, c.approver, "user", c.clock);
    EXPECT_EQ(describe(result), c.expected) << c.label;
    EXPECT_EQ(v.contents(), changed) << c.label << ": nothing written";
    test::write_file(v.file(), before);
  }

  auto approved =
      approve_share_grant(server, v.share(), id, "reviewer", "", "2025-01-01T12:00:00Z");
  EXPECT_EQ(describe(approved),
            "approved created 2025-01-01T00:00:00Z expires 2025-01-01T13:00:00Z approved "
            "2025-01-01T12:00:00Z by  revoked -");
  EXPECT_EQ(server.grants.at(0), *approved);
  auto again = approve_share_grant(server, v.share(), id, "reviewer", "", "2025-01-01T12:00:00Z");
  EXPECT_EQ(describe(again), "error: invalid vault config: share grant " + id +
                                 " is not pending (status: approved)");
  EXPECT_EQ(describe(approve_share_grant(server, v.share(), "nope", "reviewer", "", "x")),
            "error: invalid vault config: share grant nope not found");
}

TEST(ShareGrants, AStaleSnapshotCannotDecide) {
  LockedVault v;
  ShareStore server;
  std::string id = create_share_grant(server, v.share(), request(), nullptr, kNonce).value().id;
  ShareStore command = load_share_store(v.file()).value();
  ASSERT_TRUE(revoke_share_grant(command, v.share(), id, "2025-01-02T00:00:00Z", std::nullopt));
  // The server's snapshot still shows the grant pending; the file decides.
  EXPECT_EQ(
      describe(approve_share_grant(server, v.share(), id, "reviewer", "u", "2025-01-03T00:00:00Z")),
      "error: invalid vault config: share grant " + id + " is not pending (status: revoked)");
  EXPECT_EQ(describe(reject_share_grant(server, v.share(), id)),
            "error: invalid vault config: share grant " + id + " is not pending (status: revoked)");
  EXPECT_EQ(server.grants.at(0).status, "pending") << "a refusal leaves the snapshot";

  ShareStore fresh;
  std::string other =
      create_share_grant(fresh, v.share(), request(), nullptr, GrantNonce{0xb0}).value().id;
  // A grant the snapshot never saw.
  EXPECT_EQ(describe(reject_share_grant(server, v.share(), other)),
            "error: invalid vault config: share grant changed during approval");
  ASSERT_TRUE(reject_share_grant(fresh, v.share(), other));
  EXPECT_EQ(
      describe(reject_share_grant(fresh, v.share(), other)),
      "error: invalid vault config: share grant " + other + " is not pending (status: rejected)");
}

TEST(ShareGrants, RevocationRules) {
  LockedVault v;
  ShareStore snapshot;
  NewShareGrant odd_name = request();
  odd_name.from_agent = "a<b \"x\"";
  std::string pending =
      create_share_grant(snapshot, v.share(), odd_name, nullptr, GrantNonce{1}).value().id;
  std::string approved =
      create_share_grant(snapshot, v.share(), request(), nullptr, GrantNonce{2}).value().id;
  ASSERT_TRUE(
      approve_share_grant(snapshot, v.share(), approved, "reviewer", "u", "2025-01-01T01:00:00Z"));
  std::string rejected =
      create_share_grant(snapshot, v.share(), request(), nullptr, GrantNonce{3}).value().id;
  ASSERT_TRUE(reject_share_grant(snapshot, v.share(), rejected));

  struct Case {
    std::string label;
    std::string id;
    std::string clock;
    std::optional<std::string_view> agent;
    std::string expected;
  };
  const Case cases[] = {
      {"the clock first", "missing", "yesterday", std::nullopt,
       "error: invalid vault config: invalid revoke clock: parsing time \"yesterday\" as RFC3339"},
      {"unknown", "missing", "2025-02-01T00:00:00Z", std::nullopt,
       "error: [not found] invalid vault config: share grant missing not found"},
      {"not the source", pending, "2025-02-01T00:00:00Z", "reviewer",
       "error: [not source] invalid vault config: only the source agent \"a\\u003cb \\\"x\\\"\" "
       "can revoke "
       "this share"},
      {"rejected is final", rejected, "2025-02-01T00:00:00Z", std::nullopt,
       "error: invalid vault config: share grant " + rejected +
           " cannot be revoked (status: rejected)"},
      {"approved", approved, "2025-02-01T02:00:00+01:00", "builder",
       "revoked created 2025-01-01T00:00:00Z expires - approved 2025-01-01T01:00:00Z by u "
       "revoked 2025-02-01T02:00:00+01:00"},
      {"by the source", pending, "2025-02-01T00:00:00Z", "a<b \"x\"",
       "revoked created 2025-01-01T00:00:00Z expires - approved - by  revoked "
       "2025-02-01T00:00:00Z"},
      {"revoked is final", pending, "2025-02-01T00:00:00Z", std::nullopt,
       "error: invalid vault config: share grant " + pending +
           " cannot be revoked (status: revoked)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(revoke_share_grant(snapshot, v.share(), c.id, c.clock, c.agent)), c.expected)
        << c.label;
  }
  EXPECT_EQ(describe(unexpected(revoke_share_grant_without_vault("x", "bad"))),
            "error: invalid vault config: invalid revoke clock: parsing time \"bad\" as RFC3339");
  EXPECT_EQ(describe(unexpected(revoke_share_grant_without_vault("x", "2025-01-01T00:00:00Z"))),
            "error: [not found] invalid vault config: share grant x not found");
}

TEST(ShareGrants, AFailedWriteChangesNothing) {
  test::FaultFileOps ops;
  LockedVault v(ops);
  ShareStore snapshot;
  ASSERT_TRUE(create_share_grant(snapshot, v.share(), request(), nullptr, kNonce));
  std::string before = v.contents();
  ops.fail_nth("renameat", 1, EIO);
  auto failed = create_share_grant(snapshot, v.share(), request(), nullptr, GrantNonce{7});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, StoreErrorKind::kWriteFailed) << failed.error().display();
  EXPECT_EQ(v.contents(), before);
  EXPECT_EQ(snapshot.grants.size(), 1u);
}

TEST(ShareGrants, ListsFilterTheSnapshot) {
  auto grant = [](std::string id, std::string from, std::string to, std::string status) {
    ShareGrant g;
    g.id = std::move(id);
    g.from_agent = std::move(from);
    g.to_agent = std::move(to);
    g.secret_path = "p";
    g.status = std::move(status);
    return g;
  };
  ShareStore snapshot;
  snapshot.grants = {grant("1", "a", "b", "approved"), grant("2", "b", "c", "approved"),
                     grant("3", "c", "a", "pending"), grant("4", "c", "d", "approved")};
  auto ids = [](const std::vector<ShareGrant>& grants) {
    std::string out;
    for (const ShareGrant& g : grants) out += g.id;
    return out;
  };
  ShareGrantFilter approved{.status = "approved"};
  ShareGrantFilter to_d{.to_agent = "d"};
  ShareGrantFilter path_q{.secret_path = "q"};
  EXPECT_EQ(ids(list_share_grants(snapshot.grants, nullptr)), "1234");
  EXPECT_EQ(ids(list_share_grants(snapshot.grants, &approved)), "124");
  EXPECT_EQ(ids(list_share_grants(snapshot.grants, &to_d)), "4");
  EXPECT_EQ(ids(list_share_grants(snapshot.grants, &path_q)), "");
  EXPECT_EQ(ids(list_share_grants_for_tool(snapshot, "a", nullptr)), "13");
  EXPECT_EQ(ids(list_share_grants_for_tool(snapshot, "a", &approved)), "1");
  EXPECT_EQ(ids(list_share_grants_for_tool(snapshot, "a", &to_d)), "")
      << "the agent condition holds whatever the filter names";
}

}  // namespace
}  // namespace quillbox::store
