// A fresh vault directory for store tests: config.yaml, an identity.age placeholder, the
// generation marker of a vault made here, and the fixture X25519 identity of age_keys.hpp as its
// key, opened read-only as a VaultStore. Header-only, so only the test binaries that link the
// store include it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/secret.hpp"
#include "crypto/age/identities.hpp"
#include "store/entries/entry.hpp"
#include "store/entries/entry_json.hpp"
#include "store/vault/generation_marker.hpp"
#include "store/vault/vault_store.hpp"
#include "testing/age_keys.hpp"
#include "testing/testing.hpp"

namespace quillbox::test {

inline crypto::IdentityList fixture_identity(std::string_view text = kAgeIdentity) {
  auto identity = crypto::parse_identity(text);
  EXPECT_TRUE(identity.has_value());
  return std::move(*identity);
}

// An entry from its JSON text, such as R"({"data":{"password":"hunter2"}})".
inline store::Entry entry_from_json(std::string_view json) {
  auto entry = store::parse_entry_json(json, "test");
  EXPECT_TRUE(entry.has_value()) << entry.error().display();
  return entry ? std::move(*entry) : store::Entry{};
}

struct TestVaultOptions {
  bool pseudonymize = false;
  // Lines added to the "vault" section of config.yaml, each indented by two spaces.
  std::string vault_config{};
  // Without the marker, the first change asks for a pre-migration backup.
  bool marked = true;
};

struct TestVault {
  explicit TestVault(TestVaultOptions options = {}, FileOps& ops = real_file_ops())
      : root(dir / "vault"), identity(fixture_identity()) {
    std::filesystem::create_directories(root / "entries");
    write_file(root / "config.yaml", std::string("vault:\n  pseudonymize_paths: ") +
                                         (options.pseudonymize ? "true" : "false") + "\n" +
                                         options.vault_config);
    write_file(root / "identity.age", "placeholder: the tests hold the identity in memory\n");
    if (options.marked) {
      auto marked = store::mark_vault_created(root.string());
      EXPECT_TRUE(marked.has_value()) << marked.error().display();
    }
    reopen(ops);
  }
  explicit TestVault(bool pseudonymize)
      : TestVault(TestVaultOptions{.pseudonymize = pseudonymize}) {}

  // Opens the directory again, as a later command would.
  void reopen(FileOps& ops = real_file_ops()) {
    store.reset();
    auto opened = store::open_vault_store_read_only(root.string(), ops);
    ASSERT_TRUE(opened.has_value()) << opened.error().display();
    store.emplace(std::move(*opened));
  }

  std::filesystem::path at(std::string_view relative) const { return root / relative; }

  TempDir dir;
  std::filesystem::path root;
  crypto::IdentityList identity;
  std::optional<store::VaultStore> store;
};

}  // namespace quillbox::test
