// A fresh vault directory for store tests: config.yaml, an identity.age placeholder, the fixture
// X25519 identity of age_keys.hpp as its key, opened read-only as a VaultStore. Header-only, so
// only the test binaries that link the store include it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/age/identities.hpp"
#include "store/vault_store.hpp"
#include "testing/age_keys.hpp"
#include "testing/testing.hpp"

namespace quillbox::test {

inline crypto::IdentityList fixture_identity(std::string_view text = kAgeIdentity) {
  auto identity = crypto::parse_identity(text);
  EXPECT_TRUE(identity.has_value());
  return std::move(*identity);
}

struct TestVault {
  explicit TestVault(bool pseudonymize = false, FileOps& ops = real_file_ops())
      : root(dir / "vault"), identity(fixture_identity()) {
    std::filesystem::create_directories(root / "entries");
    write_file(root / "config.yaml", pseudonymize ? "vault:\n  pseudonymize_paths: true\n"
                                                  : "vault:\n  pseudonymize_paths: false\n");
    write_file(root / "identity.age", "placeholder: the tests hold the identity in memory\n");
    reopen(ops);
  }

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
