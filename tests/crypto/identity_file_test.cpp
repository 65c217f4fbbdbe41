// The passphrase-protected identity file: argon2id and scrypt envelopes, the resource policy,
// the legacy path, the envelope header limits. Argon2id runs at t=1, m=64 KiB here.
#include "crypto/age/identity_file.hpp"

#include <gtest/gtest.h>

#include <string>

#include "crypto/age/age_file.hpp"
#include "crypto/age/argon2id_stanza.hpp"
#include "testing/age_keys.hpp"
#include "testing/random_sources.hpp"

namespace quillbox::crypto {
namespace {

constexpr Argon2idParams kFast{1, 64, 1};

Passphrase pass(std::string_view text) { return new_passphrase(as_bytes(text)); }
IdentityList ids(std::string_view text) { return parse_identity(text).value(); }
std::string text_of(ByteView data) { return std::string(as_text(data)); }
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// An argon2id envelope at any parameters (also historical ones, which the sealing API refuses).
Bytes argon2id_envelope(ByteView plaintext, std::string_view passphrase,
                        const Argon2idParams& params) {
  std::array<std::uint8_t, 16> salt{};
  salt[0] = 1;
  SecretBytes key = derive_argon2id_key(as_bytes(passphrase), salt, params, true).value();
  std::vector<std::unique_ptr<age::StanzaRecipient>> recipients;
  recipients.push_back(std::make_unique<Argon2idRecipient>(std::move(key), salt, params));
  return age_encrypt_stream(plaintext, recipients).value();
}

TEST(IdentityFile, SealAndUnlock) {
  std::string two = std::string(test::kAgeIdentity) + "\n" + std::string(test::kAgeSecondIdentity);
  Bytes file = seal_identity(ids(two), pass("hunter2"), kFast).value();
  std::string text = text_of(file);
  EXPECT_EQ(text.find("-> argon2id "), 22u);
  EXPECT_NE(text.find(" t=1,m=64,p=1\n"), std::string::npos);
  EXPECT_EQ(list_age_stanza_kinds(file).size(), 0u);

  auto opened = unlock_identity(file, pass("hunter2"));
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(identity_secret_string(*opened).view(), test::kAgeIdentity);
  EXPECT_TRUE(opened->extras().empty()) << "only the primary identity is sealed";
  EXPECT_FALSE(*classify_argon2id_envelope(file)) << "current parameters";

  Bytes scrypt =
      encrypt_identity_with_passphrase(ids(test::kAgeIdentity), pass("hunter2"), 2).value();
  auto from_scrypt = unlock_identity(scrypt, pass("hunter2"));
  ASSERT_TRUE(from_scrypt) << from_scrypt.error();
  EXPECT_EQ(identity_secret_string(*from_scrypt).view(), test::kAgeIdentity);
}

TEST(IdentityFile, UnlockFailures) {
  Bytes argon = seal_identity(ids(test::kAgeIdentity), pass("right"), kFast).value();
  Bytes scrypt =
      encrypt_identity_with_passphrase(ids(test::kAgeIdentity), pass("right"), 2).value();
  Bytes not_utf8 = encrypt_with_argon2id_passphrase(as_bytes("\xff\xfe"), pass("p"), kFast).value();
  Bytes not_identity =
      encrypt_with_argon2id_passphrase(as_bytes("hello there"), pass("p"), kFast).value();
  Bytes x25519_file = encrypt_to_recipients(
                          as_bytes("x"), std::vector{ids(test::kAgeIdentity).primary().recipient()})
                          .value();
  struct Case {
    const char* name;
    Bytes file;
    std::string passphrase;
    CryptoErrorCode expected;
  };
  const Case cases[] = {
      {"wrong passphrase, argon2id", argon, "wrong", CryptoErrorCode::kDecryptionFailed},
      {"wrong passphrase, scrypt", scrypt, "wrong", CryptoErrorCode::kDecryptionFailed},
      {"empty passphrase, argon2id", argon, "", CryptoErrorCode::kInvalidArgon2idInput},
      {"neither stanza", x25519_file, "right", CryptoErrorCode::kUnknownEnvelopeFormat},
      {"not UTF-8", not_utf8, "p", CryptoErrorCode::kInvalidUtf8Identity},
      {"not an identity", not_identity, "p", CryptoErrorCode::kInvalidIdentity},
      {"garbage", bytes_of("-> argon2id but not age"), "p", CryptoErrorCode::kMalformedEnvelope},
  };
  for (const auto& c : cases) {
    auto result = unlock_identity(c.file, pass(c.passphrase));
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name;
  }
}

TEST(IdentityFile, SealingRefusals) {
  IdentityList id = ids(test::kAgeIdentity);
  test::FailingRandom no_random;
  struct Case {
    const char* name;
    Argon2idParams params;
    std::string passphrase;
    RandomSource* random;
    CryptoErrorCode expected;
  };
  const Case cases[] = {
      {"historical parameters",
       {5, 64, 1},
       "p",
       &system_random(),
       CryptoErrorCode::kArgon2idResourcePolicy},
      {"out of bounds", {0, 64, 1}, "p", &system_random(), CryptoErrorCode::kArgon2idOutOfBounds},
      {"empty passphrase", kFast, "", &system_random(), CryptoErrorCode::kInvalidArgon2idInput},
      {"no random salt", kFast, "p", &no_random, CryptoErrorCode::kCannotGenerateArgon2idSalt},
  };
  for (const auto& c : cases) {
    auto result = seal_identity(id, pass(c.passphrase), c.params, *c.random);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name;
  }
  auto empty = encrypt_with_argon2id_passphrase({}, pass("p"), kFast);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), CryptoErrorCode::kEmptyPlaintext);
  auto bounds_first = encrypt_with_argon2id_passphrase({}, pass("p"), {0, 64, 1});
  ASSERT_FALSE(bounds_first);
  EXPECT_EQ(bounds_first.error(), CryptoErrorCode::kArgon2idOutOfBounds);
}

TEST(IdentityFile, HistoricalIdentityOpensOnlyThroughTheLegacyPath) {
  Bytes file = argon2id_envelope(as_bytes(test::kAgeIdentity), "old", {5, 64, 1});
  auto current = unlock_identity(file, pass("old"));
  ASSERT_FALSE(current);
  EXPECT_EQ(current.error(), CryptoErrorCode::kArgon2idResourcePolicy);
  EXPECT_EQ(current.error().kind(), CryptoErrorKind::kKdfPolicy);
  auto legacy = unlock_legacy_identity(file, pass("old"));
  ASSERT_TRUE(legacy) << legacy.error();
  EXPECT_EQ(identity_secret_string(*legacy).view(), test::kAgeIdentity);
  EXPECT_TRUE(*classify_argon2id_envelope(file));

  Bytes scrypt = encrypt_identity_with_passphrase(ids(test::kAgeIdentity), pass("old"), 2).value();
  auto legacy_scrypt = unlock_legacy_identity(scrypt, pass("old"));
  ASSERT_FALSE(legacy_scrypt);
  EXPECT_EQ(legacy_scrypt.error(), CryptoErrorCode::kDecryptionFailed);
  auto classify_scrypt = classify_argon2id_envelope(scrypt);
  ASSERT_FALSE(classify_scrypt);
  EXPECT_EQ(classify_scrypt.error(), CryptoErrorCode::kMalformedArgon2idStanza);
}

TEST(IdentityFile, LegacyPlaintextLimit) {
  for (std::size_t size : {1024u, 1025u}) {
    Bytes plain(size, 'k');
    Bytes file = argon2id_envelope(plain, "p", kFast);
    auto result = decrypt_with_argon2id_passphrase(file, pass("p"), true);
    if (size == 1024) {
      EXPECT_TRUE(result) << size;
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), CryptoErrorCode::kHistoricalIdentityTooLarge);
      EXPECT_EQ(result.error().kind(), CryptoErrorKind::kSizeLimit);
    }
    EXPECT_TRUE(decrypt_with_argon2id_passphrase(file, pass("p"), false)) << "no limit " << size;
  }
}

age::Stanza argon2id_stanza(std::string salt, std::string params, std::size_t body = 44) {
  return age::Stanza{"argon2id", {std::move(salt), std::move(params)}, Bytes(body, 0)};
}

TEST(IdentityFile, StanzaValidationTable) {
  const std::string salt(22, 'A');
  const auto big = argon2id_stanza(salt, "t=4,m=131072,p=4");
  const auto small = argon2id_stanza(salt, "t=1,m=64,p=1");
  const auto huge = argon2id_stanza(salt, "t=16,m=2097152,p=1");
  const age::Stanza grease{"x-grease", {}, {}};
  struct Case {
    const char* name;
    std::vector<age::Stanza> stanzas;
    std::optional<CryptoErrorCode> current;
    std::optional<CryptoErrorCode> legacy;
  };
  const auto policy = CryptoErrorCode::kArgon2idResourcePolicy;
  const auto malformed = CryptoErrorCode::kMalformedArgon2idStanza;
  const Case cases[] = {
      {"one at the current maximum", {big}, {}, {}},
      {"two at the current maximum", {big, big}, policy, {}},
      {"four small beside grease", {small, grease, small, small, small}, {}, {}},
      {"five small", {small, small, small, small, small}, policy, policy},
      {"t=5", {argon2id_stanza(salt, "t=5,m=64,p=1")}, policy, {}},
      {"legacy total over budget", {huge, huge}, policy, policy},
      {"21-character salt",
       {argon2id_stanza(salt.substr(1), "t=1,m=64,p=1")},
       malformed,
       malformed},
      {"salt not base64",
       {argon2id_stanza(std::string(21, 'A') + "!", "t=1,m=64,p=1")},
       malformed,
       malformed},
      {"three arguments",
       {age::Stanza{"argon2id", {salt, "t=1,m=64,p=1", "x"}, Bytes(44, 0)}},
       malformed,
       malformed},
      {"43-byte body", {argon2id_stanza(salt, "t=1,m=64,p=1", 43)}, malformed, malformed},
      {"parameters malformed",
       {argon2id_stanza(salt, "t=1,m=64")},
       CryptoErrorCode::kMalformedArgon2idParameters,
       CryptoErrorCode::kMalformedArgon2idParameters},
      {"parameters out of bounds",
       {argon2id_stanza(salt, "t=0,m=64,p=1")},
       CryptoErrorCode::kArgon2idOutOfBounds,
       CryptoErrorCode::kArgon2idOutOfBounds},
  };
  for (const auto& c : cases) {
    for (bool legacy : {false, true}) {
      auto result = validate_argon2id_stanzas(c.stanzas, legacy);
      const auto& expected = legacy ? c.legacy : c.current;
      EXPECT_EQ(result.has_value(), !expected.has_value()) << c.name << " legacy " << legacy;
      if (!result && expected) {
        EXPECT_EQ(result.error(), *expected) << c.name;
      }
    }
  }
}

TEST(IdentityFile, ScryptWorkFactor) {
  for (std::uint8_t wf : {0, 23}) {
    auto result = encrypt_with_scrypt_passphrase(as_bytes("x"), pass("p"), wf);
    ASSERT_FALSE(result) << int(wf);
    EXPECT_EQ(result.error(), CryptoErrorCode::kScryptWorkFactorOutOfBounds);
    EXPECT_EQ(result.error().kind(), CryptoErrorKind::kKdfBounds);
  }
  // Work factor 0 means 18 for the identity file.
  Bytes identity = encrypt_identity_with_passphrase(ids(test::kAgeIdentity), pass("p"), 0).value();
  EXPECT_NE(text_of(identity).find(" 18\n"), std::string::npos);

  // A file asking for more than 2^22 is refused before any derivation.
  std::string text = text_of(encrypt_with_scrypt_passphrase(as_bytes("x"), pass("p"), 2).value());
  std::size_t wf_at = text.find(" 2\n");
  ASSERT_NE(wf_at, std::string::npos);
  for (auto [factor, expected] :
       {std::pair{"3", CryptoErrorCode::kDecryptionFailed},
        std::pair{"23", CryptoErrorCode::kScryptWorkFactorExceedsLimit},
        std::pair{"99999999999", CryptoErrorCode::kScryptWorkFactorExceedsLimit},
        std::pair{"02", CryptoErrorCode::kDecryptionFailed}}) {
    std::string edited = text;
    edited.replace(wf_at + 1, 1, factor);
    auto result = decrypt_with_scrypt_passphrase(bytes_of(edited), pass("p"));
    ASSERT_FALSE(result) << factor;
    EXPECT_EQ(result.error(), expected) << factor;
  }
}

// Grease stanzas inserted after the version line: they keep the envelope parseable but break its
// MAC, so a file that passes the limits fails as "decryption failed".
std::string pad_header(std::string file, std::size_t header_size) {
  std::size_t header = file.find("\n---") + 1;
  header = file.find('\n', header) + 1;
  std::size_t extra = header_size - header;
  std::string stanzas;
  while (extra > 0) {
    std::size_t arg = std::min<std::size_t>(64, extra - 14);
    if (extra - (arg + 14) != 0 && extra - (arg + 14) < 15) arg -= 15;
    stanzas += "-> x-grease " + std::string(arg, 'g') + "\n\n";
    extra -= arg + 14;
  }
  file.insert(22, stanzas);
  return file;
}

TEST(IdentityFile, EnvelopeHeaderLimits) {
  std::string argon = text_of(seal_identity(ids(test::kAgeIdentity), pass("p"), kFast).value());
  std::string scrypt =
      text_of(encrypt_identity_with_passphrase(ids(test::kAgeIdentity), pass("p"), 2).value());
  std::string long_argon = argon;
  long_argon.insert(long_argon.find('\n', 22), " " + std::string(1100, 'x'));
  std::string long_other = argon;
  long_other.insert(22, "-> x-grease " + std::string(1100, 'x') + "\n\n");
  std::string many = argon;
  for (int i = 0; i < 1024; ++i) many.insert(22, "-> x-grease\n\n");
  std::string past_window = argon;
  past_window.insert(22, std::string(2 * 1024 * 1024, '\n'));
  struct Case {
    const char* name;
    std::string file;
    CryptoErrorCode expected;
  };
  const Case cases[] = {
      {"header of 16384", pad_header(argon, 16384), CryptoErrorCode::kDecryptionFailed},
      {"header of 16385", pad_header(argon, 16385), CryptoErrorCode::kMalformedEnvelope},
      {"scrypt header of 16385", pad_header(scrypt, 16385), CryptoErrorCode::kMalformedEnvelope},
      {"over-long argon2id line", long_argon, CryptoErrorCode::kMalformedArgon2idStanza},
      {"over-long other line", long_other, CryptoErrorCode::kMalformedEnvelope},
      {"1025 stanzas", many, CryptoErrorCode::kMalformedEnvelope},
      {"header past 2 MiB", past_window, CryptoErrorCode::kMalformedEnvelope},
  };
  for (const auto& c : cases) {
    auto result = unlock_identity(bytes_of(c.file), pass("p"));
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name;
  }
  EXPECT_FALSE(header_exceeds_limits(as_bytes(pad_header(argon, 16384)), 16384, 1024, 1024));
  EXPECT_TRUE(header_exceeds_limits(as_bytes(pad_header(argon, 16385)), 16384, 1024, 1024));
}

}  // namespace
}  // namespace quillbox::crypto
