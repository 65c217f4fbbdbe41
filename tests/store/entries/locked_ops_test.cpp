#include "store/entries/locked_ops.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "store/entries/entry_read.hpp"
#include "store/vault/vault_lock.hpp"
#include "testing/test_vault.hpp"

namespace quillbox::store {
namespace {

namespace fs = std::filesystem;
using test::TestVault;

constexpr std::string_view kNow = "2024-05-01T10:00:00Z";

Entry with_password(std::string_view password) {
  return test::entry_from_json(R"({"data":{"password":")" + std::string(password) + "\"}}");
}

EntrySnapshot snapshot_of(const TestVault& v, std::string_view name) {
  auto bytes = read_entry_ciphertext(*v.store, name, v.identity);
  EXPECT_TRUE(bytes.has_value());
  return *bytes ? EntrySnapshot::of((*bytes)->span()) : EntrySnapshot::absent();
}

// Another process changes the vault the way another command would.
void in_other_process(
    const TestVault& v,
    const std::function<Result<void, StoreError>(const VaultStore&, const crypto::IdentityList&)>&
        change) {
  std::string root = v.root.string();
  test::in_child_process([&] {
    auto store = open_vault_store_read_only(root);
    ASSERT_TRUE(store.has_value());
    crypto::IdentityList identity = test::fixture_identity();
    auto done = change(*store, identity);
    ASSERT_TRUE(done.has_value()) << done.error().display();
  });
}

std::string password_in(const TestVault& v, std::string_view name) {
  SharedReadBudget budget;
  auto entry = load_entry(*v.store, name, v.identity, budget);
  EXPECT_TRUE(entry.has_value());
  return entry ? entry->data.find("password")->as_string() : "";
}

TEST(RunLockedEntryEdit, WritesOnlyWhatTheUserSawChange) {
  TestVault v;
  ASSERT_TRUE(write_entry(*v.store, "web", with_password("one"), v.identity, kNow).has_value());
  EntrySnapshot seen = snapshot_of(v, "web");

  auto edited =
      run_locked_entry_edit(*v.store, "web", with_password("two"), seen, v.identity, kNow);
  ASSERT_TRUE(edited.has_value()) << edited.error().display();
  EXPECT_EQ(*edited, EditOutcome::kWritten);
  EXPECT_EQ(password_in(v, "web"), "two");

  // Changed by another process after the snapshot: nothing is written.
  seen = snapshot_of(v, "web");
  in_other_process(v, [](const VaultStore& store, const crypto::IdentityList& identity) {
    return with_vault_lock(
        store, [&] { return write_entry(store, "web", with_password("theirs"), identity, kNow); });
  });
  std::string theirs = test::read_file(v.at("entries/web.age"));
  edited = run_locked_entry_edit(*v.store, "web", with_password("mine"), seen, v.identity, kNow);
  ASSERT_TRUE(edited.has_value()) << edited.error().display();
  EXPECT_EQ(*edited, EditOutcome::kChanged);
  EXPECT_EQ(test::read_file(v.at("entries/web.age")), theirs);

  // Deleted meanwhile: changed too.
  seen = snapshot_of(v, "web");
  in_other_process(v, [](const VaultStore& store, const crypto::IdentityList& identity) {
    return remove_entry_locked(store, "web", identity);
  });
  edited = run_locked_entry_edit(*v.store, "web", with_password("mine"), seen, v.identity, kNow);
  ASSERT_TRUE(edited.has_value());
  EXPECT_EQ(*edited, EditOutcome::kChanged);
  EXPECT_FALSE(fs::exists(v.at("entries/web.age")));

  // Absent before and still absent: a new entry.
  edited = run_locked_entry_edit(*v.store, "web", with_password("new"), EntrySnapshot::absent(),
                                 v.identity, kNow);
  ASSERT_TRUE(edited.has_value());
  EXPECT_EQ(*edited, EditOutcome::kWritten);
  EXPECT_EQ(password_in(v, "web"), "new");
}

TEST(RemoveEntryLocked, ReleasesTheLockOnFailure) {
  TestVault v;
  auto removed = remove_entry_locked(*v.store, "nothing", v.identity);
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error().display(), "entry not found: nothing");
  // The lock is free again: another process takes it at once.
  in_other_process(v, [](const VaultStore& store, const crypto::IdentityList& identity) {
    return lock_vault_for_config_migration(store, "migrated", with_password("x"), identity);
  });
  EXPECT_TRUE(remove_entry_locked(*v.store, "migrated", v.identity).has_value());
}

}  // namespace
}  // namespace quillbox::store
