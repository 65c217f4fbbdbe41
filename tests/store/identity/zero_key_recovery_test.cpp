#include "store/identity/zero_key_recovery.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "crypto/age/argon2id_stanza.hpp"
#include "crypto/age/format.hpp"
#include "crypto/age/identity_file.hpp"
#include "store/vault/generation_marker.hpp"
#include "testing/age_keys.hpp"
#include "testing/fault_file_ops.hpp"
#include "testing/testing.hpp"

namespace quillbox::store {
namespace {

namespace fs = std::filesystem;
using test::FaultFileOps;
using test::names_in;
using test::read_file;
using test::write_file;

constexpr crypto::Argon2idParams kFast{1, 64, 1};
constexpr std::string_view kPassphrase = "correct horse";

crypto::Passphrase passphrase(std::string_view text = kPassphrase) {
  return crypto::Passphrase(as_bytes(text));
}

// A vault directory whose identity file was sealed with the zero key of the passphrase's length.
struct ZeroKeyVault {
  explicit ZeroKeyVault(bool marked = true, std::string_view identity = test::kAgeIdentity) {
    fs::create_directories(root / "entries");
    write_file(root / "config.yaml", "vault:\n  pseudonymize_paths: false\n");
    write_file(root / "recipients.txt", "# the vault\n" + std::string(test::kAgeRecipient) + "\n");
    Bytes zero_key(kPassphrase.size(), 0x00);
    Bytes envelope = crypto::encrypt_with_argon2id_passphrase(as_bytes(identity),
                                                              crypto::Passphrase(zero_key), kFast)
                         .value();
    original = std::string(as_text(envelope));
    write_file(root / "identity.age", original);
    if (marked) {
      EXPECT_TRUE(mark_vault_created(root.string()).has_value());
    }
  }

  Result<crypto::IdentityList, std::string> recover(FileOps& ops = real_file_ops(),
                                                    crypto::Argon2idParams params = kFast) {
    ZeroKeyRecoveryServices services;
    services.ops = &ops;
    services.seal_params = params;
    auto recovered =
        recover_zero_key_identity(root.string(), as_bytes(original), passphrase(), services);
    if (!recovered) return unexpected(std::move(recovered.error().text));
    return std::move(*recovered);
  }

  std::set<std::string> names() const { return names_in(root); }

  test::TempDir dir;
  fs::path root = dir / "vault";
  std::string original;
};

TEST(ZeroKeyAuthority, ReadsTheRecipientsOnceInFileOrder) {
  ZeroKeyVault vault;
  write_file(vault.root / "recipients.txt", "\n# comment\n  " +
                                                std::string(test::kAgeSecondRecipient) + "  \r\n" +
                                                std::string(test::kAgeRecipient) + "\n\t" +
                                                std::string(test::kAgeSecondRecipient));
  auto authority = read_zero_key_authority(vault.root.string());
  ASSERT_TRUE(authority) << authority.error();
  EXPECT_EQ(authority->recipients, (std::vector<std::string>{std::string(test::kAgeSecondRecipient),
                                                             std::string(test::kAgeRecipient)}));
  EXPECT_EQ(authority->bytes, read_file(vault.root / "recipients.txt"));
}

TEST(ZeroKeyAuthority, UntrustedOrInvalidRecipientsRefuseTheRecovery) {
  const std::string untrusted = "zero-key recovery requires a trusted recipients.txt";
  const std::string invalid = "zero-key recovery requires valid recipients.txt authority";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> arrange;
    std::string message;
  };
  const Case cases[] = {
      {"missing", [](const fs::path& p) { fs::remove(p); }, untrusted},
      {"a directory",
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_directory(p);
       },
       untrusted},
      {"a link",
       [](const fs::path& p) {
         fs::rename(p, p.parent_path() / "real.txt");
         fs::create_symlink("real.txt", p);
       },
       untrusted},
      {"comments only", [](const fs::path& p) { write_file(p, "# none\n\n   \n"); }, invalid},
      {"not age1", [](const fs::path& p) { write_file(p, "ssh-ed25519 AAAA\n"); }, invalid},
      {"age1 but no recipient", [](const fs::path& p) { write_file(p, "age1nope\n"); }, invalid},
      {"a line of 65536 bytes",
       [](const fs::path& p) {
         write_file(p, std::string(test::kAgeRecipient) + "\n#" + std::string(65535, 'x') + "\n");
       },
       invalid},
  };
  for (const Case& c : cases) {
    ZeroKeyVault vault;
    c.arrange(vault.root / "recipients.txt");
    std::set<std::string> before = vault.names();
    auto recovered = vault.recover();
    ASSERT_FALSE(recovered) << c.name;
    EXPECT_EQ(recovered.error(), c.message) << c.name;
    EXPECT_EQ(read_file(vault.root / "identity.age"), vault.original) << c.name;
    EXPECT_EQ(vault.names(), before) << c.name;
  }
}

TEST(ZeroKeyRecovery, HealsTheIdentityUnderThePassphraseAndLeavesNoBackup) {
  ZeroKeyVault vault;
  auto recovered = vault.recover(real_file_ops(), crypto::kDefaultArgon2idParams);
  ASSERT_TRUE(recovered) << recovered.error();
  EXPECT_EQ(crypto::identity_to_recipient(*recovered), test::kAgeRecipient);

  std::string healed = read_file(vault.root / "identity.age");
  auto reopened = crypto::unlock_identity(as_bytes(healed), passphrase());
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_EQ(crypto::identity_to_recipient(*reopened), test::kAgeRecipient);
  auto header = crypto::read_envelope_header(as_bytes(healed));
  ASSERT_TRUE(header);
  ASSERT_EQ(header->header.stanzas.size(), 1u);
  const crypto::age::Stanza& stanza = header->header.stanzas[0];
  EXPECT_EQ(stanza.type, "argon2id");
  ASSERT_EQ(stanza.args.size(), 2u);
  auto params = crypto::parse_argon2id_params(stanza.args[1]);
  ASSERT_TRUE(params);
  EXPECT_EQ(*params, crypto::kDefaultArgon2idParams);
  // The zero-key copy would open with a passphrase anyone can rebuild.
  EXPECT_FALSE(fs::exists(vault.root / "identity.age.bak"));
  EXPECT_EQ(vault.names().count("identity.age"), 1u);
  for (const std::string& name : vault.names()) {
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  }
}

TEST(ZeroKeyRecovery, RefusesWhenTheAuthorityOrTheIdentityChanged) {
  {
    ZeroKeyVault vault;
    // recipients.txt is edited right after the authority check read it.
    FaultFileOps ops;
    auto opened = std::make_shared<int>(0);
    fs::path recipients = vault.root / "recipients.txt";
    ops.fail = [&, opened](std::string_view op, std::string_view name) -> std::optional<Errno> {
      if (op == "openat" && name == recipients.string() && ++*opened == 2) {
        write_file(recipients, std::string(test::kAgeRecipient) + "\n" +
                                   std::string(test::kAgeSecondRecipient) + "\n");
      }
      return std::nullopt;
    };
    std::set<std::string> before = vault.names();
    auto recovered = vault.recover(ops);
    ASSERT_FALSE(recovered);
    EXPECT_EQ(recovered.error(),
              "zero-key recovery authority changed; refusing to re-key the vault");
    EXPECT_EQ(read_file(vault.root / "identity.age"), vault.original);
    EXPECT_EQ(vault.names(), before);
  }
  {
    ZeroKeyVault vault;
    write_file(vault.root / "identity.age", "replaced by another process\n");
    auto recovered = vault.recover();
    ASSERT_FALSE(recovered);
    EXPECT_EQ(recovered.error(),
              "atomic rewrite of healed identity: identity changed during zero-key recovery; "
              "refusing to re-key the vault");
    EXPECT_EQ(read_file(vault.root / "identity.age"), "replaced by another process\n");
    EXPECT_FALSE(fs::exists(vault.root / "identity.age.bak"));
  }
  {
    ZeroKeyVault vault(true, test::kAgeSecondIdentity);
    auto recovered = vault.recover();
    ASSERT_FALSE(recovered);
    EXPECT_EQ(recovered.error(), "zero-key recovery failed");
  }
}

TEST(ZeroKeyRecovery, AFailureAfterTheBackupPutsTheOldFileBack) {
  struct Case {
    const char* name;
    std::string op;
    std::string target;  // the file whose n-th such call fails
    int nth;
    std::string message;
  };
  const std::string prefix = "atomic rewrite of healed identity: ";
  const Case cases[] = {
      {"backup write", "renameat", "identity.age.bak", 1,
       prefix + "write backup: input/output error"},
      {"new identity write", "renameat", "identity.age", 1,
       prefix + "save new identity: write file: input/output error"},
      {"read back", "openat", "identity.age", 2,
       prefix + "verify new identity: read file: input/output error"},
  };
  for (const Case& c : cases) {
    ZeroKeyVault vault;
    FaultFileOps ops;
    auto seen = std::make_shared<int>(0);
    std::string target = (vault.root / c.target).string();
    ops.fail = [&, seen](std::string_view op, std::string_view name) -> std::optional<Errno> {
      if (op == c.op && name == target && ++*seen == c.nth) return Errno{EIO};
      return std::nullopt;
    };
    std::set<std::string> before = vault.names();
    auto recovered = vault.recover(ops);
    ASSERT_FALSE(recovered) << c.name;
    EXPECT_EQ(recovered.error(), c.message) << c.name;
    EXPECT_EQ(read_file(vault.root / "identity.age"), vault.original) << c.name;
    EXPECT_EQ(vault.names(), before) << c.name << ": no backup and no temporary file";
  }
}

TEST(ZeroKeyRecovery, TheDataSafetyGateComesBeforeAnyWrite) {
  ZeroKeyVault vault(false);
  std::set<std::string> before = vault.names();
  auto recovered = vault.recover();
  ASSERT_FALSE(recovered);
  EXPECT_TRUE(
      recovered.error().starts_with("atomic rewrite of healed identity: data-safety gate: "))
      << recovered.error();
  EXPECT_EQ(read_file(vault.root / "identity.age"), vault.original);
  before.insert(".lock");  // the gate looked under the vault lock
  EXPECT_EQ(vault.names(), before);
}

}  // namespace
}  // namespace quillbox::store
