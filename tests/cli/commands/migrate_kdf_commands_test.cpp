#include "cli/commands/migrate_kdf_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/config_read.hpp"
#include "crypto/age/identity_file.hpp"
#include "testing/cli_vault.hpp"
#include "testing/testing.hpp"
#include "yaml/value_reader.hpp"

namespace quillbox::cli {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

TEST(KdfParamBounds, DefaultsRangesAndTypes) {
  struct Case {
    const char* yaml;
    std::optional<std::int64_t> value;
    const char* error;
  };
  for (Case c :
       {Case{"{}", 3, ""}, Case{"argon2id_time: 0", 3, ""}, Case{"argon2id_time: 16", 16, ""},
        Case{"argon2id_time: 1", std::nullopt, "invalid vault.argon2id_time: 1 (expected 2..=16)"},
        Case{"argon2id_time: -4", std::nullopt,
             "invalid vault.argon2id_time: -4 (expected 2..=16)"},
        Case{"argon2id_time: \"3\"", std::nullopt, "vault.argon2id_time must be an integer"},
        Case{"argon2id_time: 2.5", std::nullopt, "vault.argon2id_time must be an integer"},
        Case{"argon2id_time: !!int 4", 4, ""}}) {
    auto vault = yaml::read_yaml_value(c.yaml);
    ASSERT_TRUE(vault) << c.yaml;
    auto r = check_kdf_param_bounds(*vault, "argon2id_time", 2, 16, 3);
    ASSERT_EQ(r.has_value(), c.value.has_value()) << c.yaml;
    if (r) {
      EXPECT_EQ(*r, *c.value) << c.yaml;
    } else {
      EXPECT_EQ(r.error(), c.error) << c.yaml;
    }
  }
}

TEST(RenderKdfConfig, EditsOnlyTheVaultMapping) {
  test::TempDir dir;
  fs::path path = dir / "config.yaml";
  EXPECT_FALSE(render_kdf_config(path.string())->text);  // no file: nothing to write

  write_file(path, "sessionTimeout: 20m # keep\n");
  auto plain = render_kdf_config(path.string());
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->text, "sessionTimeout: 20m # keep\n");
  EXPECT_EQ(plain->params, crypto::kDefaultArgon2idParams);

  write_file(path,
             "vault:\n  scrypt_work_factor: 18\n  format_version: 1\n  pseudonymize_paths: false\n"
             "  argon2id_memory: 19456\n  argon2id_threads: 16\n");
  auto edited = render_kdf_config(path.string());
  ASSERT_TRUE(edited) << edited.error();
  EXPECT_EQ(edited->params, (crypto::Argon2idParams{3, 19456, 16}));
  EXPECT_EQ(*edited->text,
            "vault:\n    argon2id_threads: 16\n    format_version: 2\n    pseudonymize_paths: "
            "false\n    argon2id_memory: 19456\n");

  write_file(path, "vault:\n  argon2id_memory: 19455\n");
  EXPECT_EQ(render_kdf_config(path.string()).error(),
            "invalid vault.argon2id_memory: 19455 (expected 19456..=2097152)");
}

TEST(KdfBackup, NeverReplacesADifferentCopy) {
  test::TempDir dir;
  fs::path target = dir / "identity.age.bak";
  ASSERT_TRUE(write_kdf_backup(target.string(), "one"));
  EXPECT_TRUE(write_kdf_backup(target.string(), "one"));
  EXPECT_EQ(write_kdf_backup(target.string(), "two").error(),
            "existing KDF migration backup differs; preserve it before retrying");
  EXPECT_EQ(read_file(target), "one");
  EXPECT_EQ(test::names_in(dir.path()), (std::set<std::string>{"identity.age.bak"}));
}

// A vault whose identity is sealed again with the given sealer.
class MigrateKdf : public ::testing::Test {
 protected:
  void reseal(const std::function<Result<Bytes, crypto::CryptoError>(
                  const crypto::IdentityList&, const crypto::Passphrase&)>& seal) {
    crypto::Passphrase passphrase(as_bytes(test::kVaultPassphrase));
    auto bytes = seal(vault.identity(), passphrase);
    ASSERT_TRUE(bytes);
    write_file(vault.at("identity.age"), std::string(bytes->begin(), bytes->end()));
  }
  std::string recipient_now() { return crypto::identity_to_recipient(vault.identity()); }
  test::RunResult migrate(std::vector<std::string> more, std::string input) {
    std::vector<std::string> words = {"migrate", "kdf"};
    words.insert(words.end(), more.begin(), more.end());
    return vault.run(words, input);
  }

  test::CliVault vault;
};

TEST_F(MigrateKdf, ScryptIdentityIsResealedWithArgon2id) {
  std::string recipient = recipient_now();
  reseal([](const crypto::IdentityList& id, const crypto::Passphrase& p) {
    return crypto::encrypt_identity_with_passphrase(id, p, 10);
  });
  std::string scrypt_file = read_file(vault.at("identity.age"));
  std::string config = read_file(vault.at("config.yaml"));
  // The work factor goes first into the vault section, indented as its next line is.
  std::size_t at = config.find("\nvault:\n");
  ASSERT_NE(at, std::string::npos) << config;
  at += 8;
  std::string indent = config.substr(at, config.find_first_not_of(' ', at) - at);
  config.insert(at, indent + "scrypt_work_factor: 10\n");
  write_file(vault.at("config.yaml"), config);

  auto declined = migrate({}, std::string(test::kVaultPassphrase) + "\nno\n");
  EXPECT_EQ(declined.exit_status, 0) << declined.err;
  EXPECT_NE(declined.err.find("Canceled\n"), std::string::npos) << declined.err;
  EXPECT_EQ(read_file(vault.at("identity.age")), scrypt_file);

  auto done = migrate({"--yes"}, std::string(test::kVaultPassphrase) + "\n");
  EXPECT_EQ(done.exit_status, 0) << done.err;
  EXPECT_EQ(done.out,
            "Your vault identity is currently protected with scrypt.\n✓ Migrated vault identity "
            "to argon2id.\nThe previous identity.age was backed up to identity.age.bak.\n");
  EXPECT_EQ(read_file(vault.at("identity.age.bak")), scrypt_file);
  EXPECT_NE(read_file(vault.at("identity.age")).find("-> argon2id"), std::string::npos);
  EXPECT_EQ(recipient_now(), recipient);
  std::string rewritten = read_file(vault.at("config.yaml"));
  EXPECT_EQ(rewritten.find("scrypt_work_factor"), std::string::npos) << rewritten;
  EXPECT_NE(rewritten.find("format_version: 2"), std::string::npos) << rewritten;

  auto again = migrate({}, "");
  EXPECT_EQ(again.out,
            "✓ Your vault identity is already protected with argon2id.\nNo migration is needed.\n");
}

// init records the Argon2id format doctor looks for; a vault made before it did gets the
// warning, and migrate kdf records the format without touching the identity.
TEST_F(MigrateKdf, ConfigRecordsTheArgon2idFormatOfInit) {
  auto doctor = [&] { return vault.run({"doctor", "--only", "crypto.kdf.modern"}).out; };
  EXPECT_NE(doctor().find("using argon2id KDF (format v2)"), std::string::npos) << doctor();

  std::string config = read_file(vault.at("config.yaml"));
  std::size_t line = config.find("    format_version: 2\n");
  ASSERT_NE(line, std::string::npos) << config;
  config.erase(line, std::string_view("    format_version: 2\n").size());
  write_file(vault.at("config.yaml"), config);
  EXPECT_NE(doctor().find("identity.age is argon2id but config.FormatVersion < 2"),
            std::string::npos)
      << doctor();

  std::string identity = read_file(vault.at("identity.age"));
  auto fixed = migrate({"--yes"}, "");
  EXPECT_EQ(fixed.exit_status, 0) << fixed.err;
  EXPECT_EQ(fixed.out,
            "✓ Your vault identity is already protected with argon2id.\nRecorded "
            "vault.format_version 2 in config.yaml to match it.\n");
  EXPECT_EQ(read_file(vault.at("identity.age")), identity);
  EXPECT_NE(doctor().find("using argon2id KDF (format v2)"), std::string::npos) << doctor();
  auto loaded = core::load_config(vault.at("config.yaml").string());
  EXPECT_TRUE(loaded.has_value());
  EXPECT_EQ(migrate({}, "").out,
            "✓ Your vault identity is already protected with argon2id.\nNo migration is needed.\n");
}

// Configured parameters beyond the policy make the vault historical too.
void configure_beyond_policy(const test::CliVault& vault) {
  std::string config = read_file(vault.at("config.yaml"));
  std::size_t at = config.find("\nvault:\n");
  ASSERT_NE(at, std::string::npos) << config;
  at += 8;
  std::string indent = config.substr(at, config.find_first_not_of(' ', at) - at);
  config.insert(at, indent + "argon2id_time: 5\n" + indent + "scrypt_work_factor: 18\n");
  write_file(vault.at("config.yaml"), config);
}

TEST_F(MigrateKdf, HistoricalParametersNeedTheAllowanceAndMoveToThePolicy) {
  std::string recipient = recipient_now();
  configure_beyond_policy(vault);
  std::string historical = read_file(vault.at("identity.age"));
  std::string config = read_file(vault.at("config.yaml"));

  auto refused = migrate({"--yes"}, std::string(test::kVaultPassphrase) + "\n");
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_NE(refused.err.find("argon2id resource policy: use migrate kdf --allow-legacy-kdf for a "
                             "historical identity"),
            std::string::npos)
      << refused.err;

  auto done = migrate({"--yes", "--allow-legacy-kdf"}, std::string(test::kVaultPassphrase) + "\n");
  EXPECT_EQ(done.exit_status, 0) << done.err;
  EXPECT_EQ(done.out,
            "✓ Migrated vault identity to the current Argon2 resource policy.\nThe original "
            "identity and config backups are retained as .bak files.\n");
  EXPECT_EQ(read_file(vault.at("identity.age.bak")), historical);
  EXPECT_EQ(read_file(vault.at("config.yaml.bak")), config);
  EXPECT_EQ(recipient_now(), recipient);
  std::string rewritten = read_file(vault.at("config.yaml"));
  for (const char* line :
       {"format_version: 2", "argon2id_time: 3", "argon2id_memory: 65536", "argon2id_threads: 4"}) {
    EXPECT_NE(rewritten.find(line), std::string::npos) << line << "\n" << rewritten;
  }
  EXPECT_EQ(migrate({}, "").out,
            "✓ Your vault identity is already protected with argon2id.\nNo migration is needed.\n");
}

TEST_F(MigrateKdf, PolicyMigrationRefusesAConfigThatIsNoMapping) {
  write_file(vault.at("config.yaml"), "- a\n- b\n");
  crypto::Passphrase passphrase(as_bytes(test::kVaultPassphrase));
  auto r = run_kdf_policy_migration(vault.dir().string(), passphrase);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("load migration config: "), std::string::npos) << r.error();
  EXPECT_FALSE(fs::exists(vault.at("identity.age.bak")));
}

}  // namespace
}  // namespace quillbox::cli
