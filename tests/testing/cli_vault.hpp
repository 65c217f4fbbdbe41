// A vault made by the built binary's `init`, for the end-to-end tests of the vault commands: a
// home of its own (QuillboxHome), the vault at "~/vault", its passphrase, and entries written
// and read through the store in the test process as a command would. Header-only, for the
// test binaries that link the command layer.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/age/identity_file.hpp"
#include "store/entries/entry_read.hpp"
#include "store/entries/entry_write.hpp"
#include "store/vault/vault_lock.hpp"
#include "testing/quillbox_home.hpp"
#include "testing/test_vault.hpp"

namespace quillbox::test {

inline constexpr std::string_view kVaultPassphrase = "correct horse battery";

class CliVault {
 public:
  // `init_words` are added after "init" and the directory ("--recipient-type", "x25519").
  explicit CliVault(const std::vector<std::string>& init_words = {})
      : dir_(home_.home() / "vault") {
    std::vector<std::string> words = {"init", dir_.string()};
    words.insert(words.end(), init_words.begin(), init_words.end());
    RunResult made = home_.run(words, passphrase_env(kVaultPassphrase));
    EXPECT_EQ(made.exit_status, 0) << made.err;
    init_out_ = made.out;
  }

  const QuillboxHome& home() const { return home_; }
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path at(std::string_view relative) const { return dir_ / relative; }
  // What init printed.
  const std::string& init_output() const { return init_out_; }

  // QUILLBOX_VAULT naming this vault, with both warnings about piped and environment
  // passphrases switched off.
  std::vector<std::string> env(std::vector<std::string> more = {}) const {
    std::vector<std::string> vars = {"QUILLBOX_VAULT=" + dir_.string(),
                                     "QUILLBOX_NO_PIPE_WARNING=1", "QUILLBOX_NO_ENV_WARNING=1"};
    vars.insert(vars.end(), more.begin(), more.end());
    return vars;
  }
  static std::vector<std::string> passphrase_env(std::string_view passphrase) {
    return {"QUILLBOX_PASSPHRASE=" + std::string(passphrase), "QUILLBOX_ALLOW_ENV_PASSPHRASE=1"};
  }

  // The command with the vault chosen and the passphrase on standard input.
  RunResult run(const std::vector<std::string>& words, std::string_view input = {},
                std::vector<std::string> more_env = {}) const {
    return home_.run(words, env(std::move(more_env)), input);
  }
  // The command with the vault's passphrase in the environment.
  RunResult run_unlocked(const std::vector<std::string>& words, std::string_view input = {}) const {
    return run(words, input, passphrase_env(kVaultPassphrase));
  }
  // run_unlocked, started by the wrapper's words; `more_env` as for run.
  RunResult run_unlocked_under(const std::vector<std::string>& wrapper,
                               const std::vector<std::string>& words,
                               std::vector<std::string> more_env = {}) const {
    std::vector<std::string> vars = env(passphrase_env(kVaultPassphrase));
    vars.insert(vars.end(), more_env.begin(), more_env.end());
    return home_.run_under(wrapper, words, vars);
  }

  // "identity.age" opened with the passphrase; fails the test when it does not open. The key
  // derivation is slow on purpose, so the last answer is kept while the file stays the same.
  crypto::IdentityList identity(std::string_view passphrase = kVaultPassphrase) const {
    std::string file = read_file(at("identity.age"));
    if (opened_ && opened_file_ == file && opened_with_ == passphrase) return opened_->clone();
    auto opened = crypto::unlock_identity(as_bytes(file), crypto::Passphrase(as_bytes(passphrase)));
    EXPECT_TRUE(opened.has_value()) << "identity.age does not open with the passphrase";
    if (!opened) return fixture_identity();
    opened_.emplace(opened->clone());
    opened_file_ = file;
    opened_with_ = passphrase;
    return std::move(*opened);
  }

  void write_entry(std::string_view name, std::string_view json) const {
    auto store = store::open_vault_store_read_only(dir_.string());
    ASSERT_TRUE(store.has_value()) << store.error().display();
    crypto::IdentityList key = identity();
    store::Entry entry = entry_from_json(json);
    auto written = store::with_vault_lock(*store, [&] {
      return store::write_entry(*store, name, entry, key, "2024-05-01T10:00:00Z");
    });
    ASSERT_TRUE(written.has_value()) << written.error().display();
  }

  // The entry's "password" field read with the identity, or the read error's text.
  std::string password_of(std::string_view name, const crypto::IdentityList& key) const {
    auto store = store::open_vault_store_read_only(dir_.string());
    if (!store) return store.error().display();
    store::SharedReadBudget budget;
    auto entry = store::load_entry(*store, name, key, budget);
    if (!entry) return entry.error().display();
    const json::JsonValue* password = entry->data.find("password");
    return password != nullptr && password->is_string() ? password->as_string() : "?";
  }

 private:
  QuillboxHome home_;
  std::filesystem::path dir_;
  std::string init_out_;
  mutable std::optional<crypto::IdentityList> opened_;
  mutable std::string opened_file_;
  mutable std::string opened_with_;
};

// A fixture whose tests share one initialised vault, made once per suite (init is slow); each
// test writes entries of its own.
class SharedCliVaultTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vault_ = new CliVault(); }
  static void TearDownTestSuite() {
    delete vault_;
    vault_ = nullptr;
  }
  static inline CliVault* vault_ = nullptr;
};

}  // namespace quillbox::test
