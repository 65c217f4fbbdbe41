// Opening a vault for a command: the order of the identity sources, which sessions are written,
// the configuration check with and without repair, and the refusals on the way.
#include "sync/vault_opening.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/keyring.hpp"
#include "crypto/age/identity_file.hpp"
#include "store/vault/generation_marker.hpp"
#include "testing/age_keys.hpp"
#include "testing/testing.hpp"

namespace quillbox::sync {
namespace {

namespace fs = std::filesystem;
using test::write_file;

constexpr std::string_view kPassphrase = "correct horse battery";
constexpr std::string_view kConfig = "vault:\n  pseudonymize_paths: false\n";

crypto::IdentityList fixture(std::string_view text = test::kAgeIdentity) {
  return crypto::parse_identity(text).value();
}

// An identity file sealed with a cheap scrypt stanza, so tests stay quick.
std::string sealed_identity(const crypto::IdentityList& identity, std::string_view passphrase) {
  crypto::Passphrase secret(as_bytes(passphrase));
  Bytes file = crypto::encrypt_identity_with_passphrase(identity, secret, 10).value();
  return std::string(as_text(file));
}

class FakePrompts final : public VaultOpenPrompts {
 public:
  Result<ObtainedPassphrase, OpenError> obtain_passphrase(
      const PassphraseRequest& request) override {
    ++asked;
    last_raw_config = std::string(request.raw_config);
    if (!answer) return unexpected(OpenError(OpenErrorKind::kLocked, "vault locked: test"));
    return ObtainedPassphrase{SecretString(std::string_view(*answer)), from_environment};
  }
  Result<void, std::string> repair_unloadable_config(std::string_view, std::string_view) override {
    ++repairs;
    if (!repaired_config) return unexpected(std::string("editor declined"));
    write_file(config_path, *repaired_config);
    repaired_config.reset();
    return {};
  }
  ConfigFix fix_config_fields(std::string_view, const core::Config&,
                              std::string_view problems) override {
    last_problems = std::string(problems);
    return fix;
  }

  std::optional<std::string> answer = std::string(kPassphrase);
  bool from_environment = false;
  int asked = 0;
  int repairs = 0;
  std::string last_raw_config;
  std::string last_problems;
  fs::path config_path;
  std::optional<std::string> repaired_config;
  ConfigFix fix;
};

struct OpenVault {
  OpenVault() {
    fs::create_directories(root / "entries");
    write_file(root / "config.yaml", kConfig);
    write_file(root / "identity.age", sealed_identity(fixture(), kPassphrase));
    prompts.config_path = root / "config.yaml";
  }
  std::string vault() const { return root.string(); }
  VaultOpenServices services() { return {&sessions, &prompts, &real_file_ops()}; }
  // An opener that records what it was given and opens the store read-only.
  StoreOpener recording_opener() {
    return [this](std::string_view vault, const UnlockedIdentitySet& identities,
                  std::string_view config_text) -> Result<store::VaultStore, std::string> {
      ++opened;
      extras = identities.extras().size();
      given_config = std::string(config_text);
      if (opener_error) return unexpected(*opener_error);
      auto store = store::open_vault_store_read_only(vault);
      if (!store) return unexpected(store.error().display());
      return std::move(*store);
    };
  }
  Result<OpenedVault, OpenError> open(bool interactive = true) {
    return open_vault(vault(), services(), interactive, recording_opener());
  }

  test::TempDir dir;
  fs::path root = dir / "vault";
  std::shared_ptr<core::MemoryKeyring> keyring = std::make_shared<core::MemoryKeyring>();
  core::SessionCache sessions{keyring, core::system_session_clock()};
  FakePrompts prompts;
  int opened = 0;
  std::size_t extras = 0;
  std::string given_config;
  std::optional<std::string> opener_error;
};

TEST(OpenVault, PassphraseUnlockWritesBothSessionsAndTheNextOpenUsesThem) {
  OpenVault v;
  auto first = v.open();
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(crypto::identity_to_recipient(first->identities), test::kAgeRecipient);
  EXPECT_EQ(first->raw_config, kConfig);
  EXPECT_EQ(v.given_config, kConfig) << "the store is given the text read once";
  EXPECT_EQ(v.prompts.asked, 1);
  EXPECT_EQ(v.prompts.last_raw_config, kConfig);
  EXPECT_EQ(v.opened, 1);
  EXPECT_EQ(as_text(v.sessions.load_cached_passphrase(v.vault())->span()), kPassphrase);
  EXPECT_TRUE(v.sessions.load_cached_identity(v.vault(), false));

  auto second = v.open();
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(v.prompts.asked, 1) << "the identity session needs no passphrase";

  // Without the identity session, the passphrase session opens it.
  ASSERT_TRUE(v.sessions.delete_cached_identity(v.vault()));
  auto third = v.open();
  ASSERT_TRUE(third) << third.error().message;
  EXPECT_EQ(v.prompts.asked, 1);
  EXPECT_TRUE(v.sessions.load_cached_identity(v.vault(), false)) << "renewed";
}

TEST(OpenVault, EnvironmentPassphraseWritesNoSession) {
  OpenVault v;
  v.prompts.from_environment = true;
  ASSERT_TRUE(v.open(false));
  EXPECT_FALSE(v.sessions.load_cached_passphrase(v.vault()));
  EXPECT_FALSE(v.sessions.load_cached_identity(v.vault(), false));
}

TEST(OpenVault, FailuresOnTheRoad) {
  struct Case {
    const char* name;
    std::function<void(OpenVault&)> setup;
    std::function<std::string(const OpenVault&)> error;
    OpenErrorKind kind;
  };
  const Case cases[] = {
      {"empty passphrase, even without an identity file",
       [](OpenVault& v) {
         v.prompts.answer = "";
         fs::remove(v.root / "identity.age");
       },
       [](const OpenVault&) { return std::string("open vault: passphrase is empty"); },
       OpenErrorKind::kFailed},
      {"no identity file", [](OpenVault& v) { fs::remove(v.root / "identity.age"); },
       [](const OpenVault& v) { return missing_identity_file_error(v.vault()); },
       OpenErrorKind::kFailed},
      // The words of the one identity loader, as `unlock` gives them.
      {"wrong passphrase", [](OpenVault& v) { v.prompts.answer = "wrong passphrase!"; },
       [](const OpenVault&) {
         return std::string(
             "open vault: load identity: decryption failed: identity did not match any of the "
             "recipients: incorrect identity for recipient block: incorrect passphrase");
       },
       OpenErrorKind::kFailed},
      {"the command layer refuses", [](OpenVault& v) { v.prompts.answer.reset(); },
       [](const OpenVault&) { return std::string("vault locked: test"); }, OpenErrorKind::kLocked},
      {"no configuration file", [](OpenVault& v) { fs::remove(v.root / "config.yaml"); },
       [](const OpenVault& v) {
         return "open vault: load config: open " + v.vault() +
                "/config.yaml: no such file or directory";
       },
       OpenErrorKind::kFailed},
      {"the store does not open", [](OpenVault& v) { v.opener_error = "broken store"; },
       [](const OpenVault&) { return std::string("open vault: broken store"); },
       OpenErrorKind::kFailed},
      {"hardened vault",
       [](OpenVault& v) {
         write_file(v.root / ".hk-migration.json", R"({"schema_version":3,"state":"complete"})");
       },
       [](const OpenVault&) { return std::string(kHardenedVaultRefusal); },
       OpenErrorKind::kHardenedVault},
  };
  for (const Case& c : cases) {
    OpenVault v;
    c.setup(v);
    auto opened = v.open();
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error().message, c.error(v)) << c.name;
    EXPECT_EQ(opened.error().kind, c.kind) << c.name;
  }
  auto bad_path = open_vault("/tmp/\xff", OpenVault().services(), true, nullptr);
  ASSERT_FALSE(bad_path);
  EXPECT_EQ(bad_path.error().message, "vault path is not valid UTF-8");
}

TEST(OpenVault, SessionsThatNoLongerFitAreSkipped) {
  OpenVault v;
  ASSERT_TRUE(v.open());
  // The identity session is ignored while "config.yaml" is missing.
  fs::remove(v.root / "config.yaml");
  auto without_config = v.open();
  ASSERT_FALSE(without_config);
  EXPECT_EQ(without_config.error().message, "open vault: load config: " + std::string("open ") +
                                                v.vault() +
                                                "/config.yaml: no such file or directory");
  write_file(v.root / "config.yaml", kConfig);

  // A passphrase session that no longer opens the identity falls through to the prompt.
  ASSERT_TRUE(v.sessions.delete_cached_identity(v.vault()));
  write_file(v.root / "identity.age", sealed_identity(fixture(), "another passphrase"));
  v.prompts.answer = "another passphrase";
  int asked = v.prompts.asked;
  auto reopened = v.open();
  ASSERT_TRUE(reopened) << reopened.error().message;
  EXPECT_EQ(v.prompts.asked, asked + 1);
  EXPECT_EQ(as_text(v.sessions.load_cached_passphrase(v.vault())->span()), "another passphrase");
}

TEST(OpenVault, LegacyIdentityJoinsAHybridIdentityFromTheSession) {
  OpenVault v;
  auto hybrid = crypto::Identity::from_hybrid_seed(Bytes(32, 9)).value();
  crypto::IdentityList hybrid_list(std::move(hybrid));
  SecretString text = crypto::identity_secret_string(hybrid_list);
  ASSERT_TRUE(v.sessions.cache_identity(v.vault(), as_bytes(text.view()), {3600, 0}, {3600, 0}));
  auto without = v.open();
  ASSERT_TRUE(without) << without.error().message;
  EXPECT_EQ(v.extras, 0u) << "no legacy file";

  write_file(v.root / "identity-legacy.age", sealed_identity(fixture(), kPassphrase));
  auto no_passphrase = v.open();
  ASSERT_TRUE(no_passphrase);
  EXPECT_EQ(v.extras, 0u) << "no cached passphrase";

  ASSERT_TRUE(v.sessions.save_session(v.vault(), as_bytes(kPassphrase), {3600, 0}, {3600, 0}));
  ASSERT_TRUE(v.sessions.cache_identity(v.vault(), as_bytes(text.view()), {3600, 0}, {3600, 0}));
  auto with = v.open();
  ASSERT_TRUE(with) << with.error().message;
  EXPECT_TRUE(with->identities.primary().is_hybrid());
  ASSERT_EQ(with->identities.extras().size(), 1u);
  EXPECT_EQ(crypto::format_recipient(with->identities.extras()[0].recipient()),
            test::kAgeRecipient);
  EXPECT_EQ(v.prompts.asked, 0);
}

TEST(OpenVault, ConfigurationCheckAndRepair) {
  const std::string invalid =
      "vault:\n  argon2id_time: 1\n  argon2id_threads: 16\n  argon2id_memory: 19456\n";
  {
    OpenVault v;
    write_file(v.root / "config.yaml", invalid);
    auto refused = v.open(false);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("configuration is invalid: "))
        << refused.error().message;
    EXPECT_EQ(refused.error().kind, OpenErrorKind::kConfigInvalid);
  }
  {
    OpenVault v;
    write_file(v.root / "config.yaml", invalid);
    v.prompts.fix = {ConfigFix::Outcome::kUsable, {}};
    ASSERT_TRUE(v.open(true));
    EXPECT_FALSE(v.prompts.last_problems.empty());
    v.prompts.fix = {ConfigFix::Outcome::kFailed, "user gave up"};
    auto failed = v.open(true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "configuration is invalid: user gave up");
  }
  {
    OpenVault v;
    write_file(v.root / "config.yaml", "vault: [\n");
    v.prompts.repaired_config = std::string(kConfig);
    auto repaired = v.open(true);
    ASSERT_TRUE(repaired) << repaired.error().message;
    EXPECT_EQ(v.prompts.repairs, 1);
    write_file(v.root / "config.yaml", "vault: [\n");
    auto declined = v.open(true);
    ASSERT_FALSE(declined);
    EXPECT_EQ(declined.error().message, "configuration is invalid: editor declined");
    EXPECT_EQ(declined.error().kind, OpenErrorKind::kConfigInvalid);
  }
}

TEST(OpenVault, InitializedVaultsAndTheStoreOpener) {
  test::TempDir dir;
  std::string vault = (dir / "vault").string();
  std::shared_ptr<core::MemoryKeyring> keyring = std::make_shared<core::MemoryKeyring>();
  core::SessionCache sessions{keyring, core::system_session_clock()};
  FakePrompts prompts;
  VaultOpenServices services{&sessions, &prompts, &real_file_ops()};
  auto missing = open_initialized_vault(vault, services);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "vault is not initialized (run 'quillbox init' first)");

  fs::create_directories(dir / "vault/entries");
  write_file(dir / "vault/config.yaml", kConfig);
  write_file(dir / "vault/identity.age", sealed_identity(fixture(), kPassphrase));
  EXPECT_TRUE(vault_is_initialized(vault));
  ASSERT_TRUE(store::mark_vault_created(vault));
  auto opened = open_initialized_vault(vault, services);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(crypto::identity_to_recipient(opened->identities), test::kAgeRecipient);
}

}  // namespace
}  // namespace quillbox::sync
