// A vault the built binary can unlock: the default vault of a QuillboxHome, its "identity.age"
// sealed with a passphrase (a cheap scrypt work factor), the generation marker of a vault made
// here, and entries written through the store. Commands run with that passphrase in
// QUILLBOX_PASSPHRASE and QUILLBOX_ALLOW_ENV_PASSPHRASE=1, its notice silenced.
// Header-only, for the end-to-end tests of the entry commands.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/age/identity_file.hpp"
#include "store/entries/entry_write.hpp"
#include "store/vault/generation_marker.hpp"
#include "store/vault/vault_store.hpp"
#include "testing/quillbox_home.hpp"
#include "testing/test_vault.hpp"

namespace quillbox::test {

inline constexpr std::string_view kSealedVaultPassphrase = "correct horse battery";

class SealedVault {
 public:
  explicit SealedVault(std::string_view config = "vault:\n  pseudonymize_paths: false\n")
      : root_(home_.default_vault()), identity_(fixture_identity()) {
    std::filesystem::create_directories(root_ / "entries");
    write_file(root_ / "config.yaml", config);
    crypto::Passphrase passphrase(as_bytes(kSealedVaultPassphrase));
    auto sealed = crypto::encrypt_identity_with_passphrase(identity_, passphrase, 10);
    EXPECT_TRUE(sealed.has_value());
    write_file(root_ / "identity.age", as_text(*sealed));
    auto marked = store::mark_vault_created(root_.string());
    EXPECT_TRUE(marked.has_value()) << marked.error().display();
  }

  const QuillboxHome& home() const { return home_; }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path at(std::string_view relative) const { return root_ / relative; }

  // Writes an entry from its JSON text, such as R"({"data":{"password":"hunter2"}})".
  void put(std::string_view name, std::string_view json) const {
    auto store = store::open_vault_store_read_only(root_.string());
    ASSERT_TRUE(store.has_value()) << store.error().display();
    auto written =
        store::write_entry(*store, name, entry_from_json(json), identity_, "2024-05-01T10:20:30Z");
    ASSERT_TRUE(written.has_value()) << name << ": " << written.error().display();
  }

  // The binary with the words, unlocked by the environment passphrase.
  RunResult run(const std::vector<std::string>& words, std::string_view input = {},
                std::vector<std::string> env = {}) const {
    env.insert(env.begin(), {"QUILLBOX_PASSPHRASE=" + std::string(kSealedVaultPassphrase),
                             "QUILLBOX_ALLOW_ENV_PASSPHRASE=1", "QUILLBOX_NO_ENV_WARNING=1"});
    return home_.run(words, env, input);
  }

 private:
  QuillboxHome home_;
  std::filesystem::path root_;
  crypto::IdentityList identity_;
};

}  // namespace quillbox::test
