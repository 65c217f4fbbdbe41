#include "store/config_secrets/config_secret_status.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "store/entries/entry_write.hpp"
#include "testing/test_vault.hpp"

namespace quillbox::store {
namespace {

using Kind = ConfigSecretStatus::Kind;

TEST(ConfigSecretStatus, OneLineTexts) {
  auto pending = std::make_shared<ConfigSecretStatus>();
  pending->kind = Kind::kPending;
  pending->count = 2;
  struct Case {
    ConfigSecretStatus status;
    const char* text;
  } cases[] = {
      {{}, "none"},
      {*pending, "2 plaintext key(s) pending"},
      {{.kind = Kind::kJournalPhase, .phase = core::SecretsJournalPhase::kVerified},
       "journal phase verified"},
      {{.kind = Kind::kBackupPresent}, "config.yaml.pre-migration present (0600)"},
      {{.kind = Kind::kConflict, .text = "why"}, "conflict: why"},
      {{.kind = Kind::kCollisions, .items = {"a.token", "b.token"}},
       "conflict (config_secret_conflict): a.token, b.token"},
      {{.kind = Kind::kCollisionCheckDeferred,
        .text = "vault locked (no promptless identity)",
        .inner = pending},
       "2 plaintext key(s) pending; G2 collision check deferred: vault locked (no promptless "
       "identity)"},
      {{.kind = Kind::kUnclassifiable, .text = "bad"}, "unclassifiable config: bad"},
      {{.kind = Kind::kMigrationFilesInHistory,
        .items = {"config.yaml", "config.yaml.pre-migration"}},
       "Git history still holds the pre-migration config.yaml, config.yaml.pre-migration; rotate "
       "the migrated secrets and remove the path from history deliberately (this migration never "
       "rewrites history)"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe_config_secret_status(c.status), c.text);
}

TEST(ConfigSecretStatus, FindsPlaintextValuesWhoseEntryAlreadyExists) {
  test::TestVault v;
  ASSERT_TRUE(create_entry(*v.store, "_config/a_token",
                           test::entry_from_json(R"({"data":{"credential":"x"}})"), v.identity)
                  .has_value());
  std::string root = v.root.string();
  const char* text = "a_token: one\nb_token: two\n";
  auto found = classify_config_secret_candidates(root, &v.identity, text, nullptr);
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(*found, std::vector<std::string>{"a_token"});

  // A key the journal already moved there is no collision.
  core::SecretsJournal journal = core::new_secrets_journal(std::string(64, 'a'));
  journal.entries.push_back({"a_token", "_config/a_token", "credential", true, false});
  found = classify_config_secret_candidates(root, &v.identity, text, &journal);
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_TRUE(found->empty());

  struct Case {
    const char* name;
    std::string root;
    bool identity;
    const char* text;
    const char* reason;
  } cases[] = {
      {"locked", root, false, text, "vault locked (no promptless identity)"},
      {"no store", root + "/missing", true, text, "cannot open the store read-only"},
      {"unclassifiable", root, true, "a:\n  <<: {b: 1}\n", "cannot classify G2 candidates"},
  };
  for (const Case& c : cases) {
    auto refused = classify_config_secret_candidates(c.root, c.identity ? &v.identity : nullptr,
                                                     c.text, nullptr);
    ASSERT_FALSE(refused.has_value()) << c.name;
    EXPECT_EQ(refused.error(), c.reason) << c.name;
  }
}

}  // namespace
}  // namespace quillbox::store
