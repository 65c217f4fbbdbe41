#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli/commands/doctor/doctor_checks.hpp"
#include "crypto/age/age_file.hpp"
#include "crypto/age/identities.hpp"
#include "testing/age_keys.hpp"
#include "testing/fixed_clock.hpp"
#include "testing/fixed_environment.hpp"
#include "testing/testing.hpp"

namespace quillbox::cli::doctor {
namespace {

namespace fs = std::filesystem;
using test::write_file;

std::string hybrid_recipient(std::uint8_t seed) {
  auto identity = crypto::Identity::from_hybrid_seed(Bytes(32, seed));
  EXPECT_TRUE(identity);
  return crypto::identity_to_recipient(crypto::IdentityList(std::move(*identity)));
}

std::string sealed_to(const std::string& recipient) {
  auto parsed = crypto::parse_recipient(recipient);
  EXPECT_TRUE(parsed);
  std::vector<crypto::Recipient> recipients;
  recipients.push_back(std::move(*parsed));
  auto sealed = crypto::encrypt_to_recipients(as_bytes(std::string_view("v")), recipients);
  EXPECT_TRUE(sealed);
  return std::string(sealed->begin(), sealed->end());
}

class DoctorCryptoChecks : public ::testing::Test {
 protected:
  DoctorCryptoChecks() {
    services.env = &env;
    services.clock = &clock;
    ctx.services = &services;
    fs::create_directories(dir / "entries");
  }
  std::string vault() const { return dir.path().string(); }

  test::TempDir dir;
  test::FixedEnvironment env;
  test::FixedClock clock;
  DoctorServices services;
  DoctorContext ctx;
};

TEST_F(DoctorCryptoChecks, RecipientCount) {
  EXPECT_EQ(doctor_check_recipients_count(vault(), ctx).note,
            "0 recipient (self only) — if identity is lost, vault is unrecoverable");
  write_file(dir / "recipients.txt", "# me\n" + std::string(test::kAgeRecipient) + "\n\n");
  CheckResult one = doctor_check_recipients_count(vault(), ctx);
  EXPECT_EQ(one.status, CheckStatus::kWarn);
  EXPECT_TRUE(one.note.starts_with("1 recipient (self only)")) << one.note;
  write_file(dir / "recipients.txt",
             std::string(test::kAgeRecipient) + "\n" + std::string(test::kAgeSecondRecipient));
  EXPECT_EQ(doctor_check_recipients_count(vault(), ctx).note, "2 recipients configured");
}

TEST_F(DoctorCryptoChecks, RecoveryTestEncryptsToEveryRecipient) {
  EXPECT_EQ(doctor_check_recipients_recovery(vault(), ctx).note, "no external recipients to test");
  write_file(dir / "recipients.txt", std::string(test::kAgeRecipient) + "\r\n# c\n" +
                                         std::string(test::kAgeSecondRecipient) + "\n");
  CheckResult ok = doctor_check_recipients_recovery(vault(), ctx);
  EXPECT_EQ(ok.status, CheckStatus::kOk) << ok.note;
  EXPECT_EQ(ok.note, "all 2 recipients can participate in encryption");

  struct Case {
    std::string file;
    std::string note;
  };
  std::vector<Case> cases = {
      {"ssh-ed25519 AAAA\n",
       "invalid recipient: ssh-ed25519 AAAA (invalid key format: recipient must start with "
       "'age1')"},
      {std::string(test::kAgeRecipient) + "\n" + std::string(test::kAgeSecondRecipient) + "\n" +
           hybrid_recipient(1) + "\n",
       "recipients mix X25519 and mlkem768x25519 keys; one file cannot be encrypted to both "
       "families"},
  };
  for (const Case& c : cases) {
    write_file(dir / "recipients.txt", c.file);
    CheckResult r = doctor_check_recipients_recovery(vault(), ctx);
    EXPECT_EQ(r.status, CheckStatus::kFail) << c.note;
    EXPECT_EQ(r.note, c.note);
  }

  write_file(dir / "manifest.age", sealed_to(hybrid_recipient(2)));
  write_file(dir / "recipients.txt", std::string(test::kAgeRecipient) + "\n");
  EXPECT_EQ(doctor_check_recipients_recovery(vault(), ctx).note,
            "the vault is encrypted to mlkem768x25519 recipients but recipients.txt lists x25519 "
            "keys; one vault cannot be encrypted to both families");
  write_file(dir / "recipients.txt", hybrid_recipient(3) + "\n");
  EXPECT_EQ(doctor_check_recipients_recovery(vault(), ctx).note,
            "all 1 recipients can participate in encryption");
}

TEST_F(DoctorCryptoChecks, PostQuantumReadiness) {
  CheckResult empty = doctor_check_crypto_pq_readiness(vault(), ctx);
  EXPECT_EQ(empty.status, CheckStatus::kOk);
  EXPECT_TRUE(empty.silent_when_ok);
  for (const char* name : {"a.age", "b.age", "c.age"}) {
    write_file(dir / "entries" / name, sealed_to(std::string(test::kAgeRecipient)));
  }
  EXPECT_EQ(doctor_check_crypto_pq_readiness(vault(), ctx).note,
            "3 entries are still encrypted to X25519 recipients; entries stay readable but are not "
            "post-quantum safe");
  // Five levels below "entries" is past the walk's depth.
  fs::create_directories(dir / "entries/1/2/3/4/5");
  write_file(dir / "entries/1/2/3/4/5/deep.age", sealed_to(std::string(test::kAgeRecipient)));
  write_file(dir / "entries/1/2/3/4/shallow.age", sealed_to(std::string(test::kAgeRecipient)));
  write_file(dir / "recipients.txt", std::string(test::kAgeRecipient) + "\n");
  EXPECT_TRUE(doctor_check_crypto_pq_readiness(vault(), ctx)
                  .note.starts_with("4 entries are still encrypted to X25519 and 1 stored "
                                    "recipient(s) are X25519-only"));
}

TEST_F(DoctorCryptoChecks, KdfModernityAgainstTheFormatVersion) {
  struct Case {
    const char* identity;
    const char* config;
    CheckStatus status;
    const char* note;
  };
  for (Case c :
       {Case{"-> argon2id x\n", "vault:\n  format_version: 2\n", CheckStatus::kOk,
             "using argon2id KDF (format v2)"},
        Case{"-> argon2id x\n", "", CheckStatus::kWarn,
             "identity.age is argon2id but config.FormatVersion < 2 — config is out of "
             "sync with the on-disk file"},
        Case{"-> scrypt x\n", "vault:\n  format_version: 1\n", CheckStatus::kWarn,
             "using scrypt KDF (format v1) — argon2id is recommended for 2025+"},
        Case{"nothing\n", "", CheckStatus::kWarn, "identity.age has no recognized KDF stanza"}}) {
    write_file(dir / "identity.age", c.identity);
    write_file(dir / "config.yaml", c.config);
    CheckResult r = doctor_check_crypto_kdf_modern(vault(), ctx);
    EXPECT_EQ(r.status, c.status) << c.note;
    EXPECT_EQ(r.note, c.note);
  }
  write_file(dir / "identity.age", "age-encryption.org/v1\n-> argon2id abc\n");
  EXPECT_EQ(doctor_check_crypto_scrypt_benchmark(vault(), ctx).note,
            "using argon2id KDF — scrypt work factor does not apply");
}

}  // namespace
}  // namespace quillbox::cli::doctor
