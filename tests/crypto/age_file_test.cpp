// age v1 files: files made by outside implementations, our own round trips, the failures a
// damaged or hostile file must produce, the plaintext limit and the recipient-kind rules.
#include "crypto/age/age_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "crypto/aead.hpp"
#include "crypto/age/format.hpp"
#include "crypto/age/identity_file.hpp"
#include "crypto/age/stream.hpp"
#include "crypto/age/x25519_stanza.hpp"
#include "testing/age_keys.hpp"
#include "testing/random_sources.hpp"
#include "testing/testing.hpp"

namespace quillbox::crypto {
namespace {

using test::read_fixture;

IdentityList identities(std::string_view text) { return parse_identity(text).value(); }

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes pattern(std::size_t size) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 131 + i / 7);
  return out;
}

// The file cut to its first size bytes, and the file with the byte at `at` flipped.
Bytes cut(const Bytes& file, std::size_t size) { return Bytes(file.begin(), file.begin() + size); }
Bytes flipped(const Bytes& file, std::size_t at) {
  Bytes d = file;
  d[at] ^= 0x01;
  return d;
}

Bytes seal_to(const IdentityList& ids, ByteView plaintext) {
  Recipient r = ids.primary().recipient();
  return encrypt_to_recipients(plaintext, std::span(&r, 1)).value();
}

// Every X25519 and scrypt file of cases.json (two outside implementations). The empty ones are
// valid age but carry an empty last chunk, which this system refuses.
TEST(AgeFile, OutsideImplementationsDecrypt) {
  struct Case {
    const char* file;
    std::string_view key;  // identity, or passphrase for scrypt
    bool scrypt;
    bool opens;
  };
  const Case cases[] = {
      {"x25519-small", test::kAgeIdentity, false, true},
      {"x25519-empty", test::kAgeIdentity, false, false},
      {"x25519-chunk", test::kAgeIdentity, false, true},
      {"x25519-multi", test::kAgeIdentity, false, true},
      {"x25519-two-recipients", test::kAgeSecondIdentity, false, true},
      {"scrypt-small", "correct horse battery staple", true, true},
      {"go-age-x25519-small", test::kAgeIdentity, false, true},
      {"go-age-x25519-multi", test::kAgeIdentity, false, true},
  };
  for (const auto& c : cases) {
    std::string name = c.file;
    Bytes file = bytes_of(read_fixture("age/" + name + ".age"));
    std::string plain = read_fixture("age/" + name + ".plain");
    auto result = c.scrypt ? decrypt_with_scrypt_passphrase(file, new_passphrase(as_bytes(c.key)))
                           : decrypt_age(file, identities(c.key));
    if (!c.opens) {
      ASSERT_FALSE(result) << name;
      EXPECT_EQ(result.error(), CryptoErrorCode::kDecryptionFailed) << name;
      continue;
    }
    ASSERT_TRUE(result) << name << ": " << result.error();
    EXPECT_EQ(as_text(result->span()), plain) << name;
  }
}

TEST(AgeFile, RoundTripsAtChunkBoundaries) {
  IdentityList ids = identities(test::kAgeIdentity);
  // From 4 MiB on the chunks are sealed and opened on threads, a group of 32 at a time.
  for (std::size_t size : {1u, 100u, 65535u, 65536u, 65537u, 131072u, 200000u, 4u << 20,
                           (4u << 20) + 1, (5u << 20) + 65536 * 3 + 7}) {
    Bytes plain = pattern(size);
    Bytes file = seal_to(ids, plain);
    auto opened = decrypt_age(file, ids);
    ASSERT_TRUE(opened) << size << ": " << opened.error();
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), opened->begin(), opened->end())) << size;
    auto header = probe_age_header(file);
    ASSERT_TRUE(header) << size;
    EXPECT_EQ(file.size(), *header + 16 + age::sealed_payload_size(size)) << size;
  }
}

// One output buffer kept across files of falling and rising sizes, as a caller opening many
// files keeps it: each result is exactly the new file's, and a failure leaves the buffer empty.
TEST(AgeFile, KeptBuffersAreWrittenOver) {
  IdentityList ids = identities(test::kAgeIdentity);
  Recipient r = ids.primary().recipient();
  Bytes sealed;
  SecretBytes opened;
  for (std::size_t size : {200000u, 70000u, 5u << 20, 1u, 65536u, 131073u, 6u << 20}) {
    Bytes plain = pattern(size + 3);
    ASSERT_TRUE(encrypt_to_recipients_into(plain, std::span(&r, 1), sealed)) << size;
    auto header = probe_age_header(sealed);
    ASSERT_TRUE(header) << size;
    EXPECT_EQ(sealed.size(), *header + 16 + age::sealed_payload_size(plain.size())) << size;
    ASSERT_TRUE(decrypt_age_into(sealed, ids, opened)) << size;
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), opened.begin(), opened.end())) << size;
    auto fresh = decrypt_age(sealed, ids);
    ASSERT_TRUE(fresh) << size;
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), fresh->begin(), fresh->end())) << size;
  }
  sealed.back() ^= 0x01;
  auto broken = decrypt_age_into(sealed, ids, opened);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), CryptoErrorCode::kDecryptionFailed);
  EXPECT_TRUE(opened.empty());
  ASSERT_TRUE(encrypt_to_recipients_into(pattern(70000), std::span(&r, 1), sealed));
  auto limited = decrypt_age_into(sealed, ids, opened, 65536);
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error(), CryptoErrorCode::kSizeLimitExceeded);
  EXPECT_TRUE(opened.empty());
}

// The manifest's update seals the next file into the buffer its stored text was opened into:
// whatever that buffer held, longer or shorter, the result is exactly the new file.
TEST(AgeFile, APlaintextsBufferCarriesTheNextFileOut) {
  IdentityList ids = identities(test::kAgeIdentity);
  Recipient r = ids.primary().recipient();
  const std::pair<std::size_t, std::size_t> cases[] = {
      {200000, 70000}, {70000, 200000},  {65536, 65537},   {1, 131072},
      {131072, 1},     {70000, 5 << 20}, {5 << 20, 70000}, {5 << 20, 6 << 20}};
  for (auto [held, next] : cases) {
    SecretBytes buffer;
    ASSERT_TRUE(decrypt_age_into(seal_to(ids, pattern(held)), ids, buffer)) << held;
    Bytes plain = pattern(next + 5);
    ASSERT_TRUE(encrypt_to_recipients_into(plain, std::span(&r, 1), buffer)) << held;
    auto header = probe_age_header(buffer.span());
    ASSERT_TRUE(header) << held;
    EXPECT_EQ(buffer.size(), *header + 16 + age::sealed_payload_size(plain.size())) << held;
    auto opened = decrypt_age(buffer.span(), ids);
    ASSERT_TRUE(opened) << held;
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), opened->begin(), opened->end())) << held;
  }
}

TEST(AgeFile, DamagedFilesFailAsDecryptionFailed) {
  IdentityList ids = identities(test::kAgeIdentity);
  Bytes file = seal_to(ids, pattern(70000));  // two chunks
  std::size_t header = *probe_age_header(file);
  std::size_t payload = header + 16;
  struct Case {
    const char* name;
    Bytes data;
    const IdentityList* with;
  };
  IdentityList other = identities(test::kAgeSecondIdentity);
  Bytes trailing = file;
  trailing.push_back(0);
  const Case cases[] = {
      {"last byte cut", cut(file, file.size() - 1), &ids},
      {"cut after the first chunk", cut(file, payload + 65536 + 16), &ids},
      {"only the nonce", cut(file, payload), &ids},
      {"payload byte flipped", flipped(file, payload + 10), &ids},
      {"last tag byte flipped", flipped(file, file.size() - 1), &ids},
      {"nonce byte flipped", flipped(file, header + 3), &ids},
      {"trailing byte", trailing, &ids},
      {"wrong identity", file, &other},
  };
  for (const auto& c : cases) {
    auto result = decrypt_age(c.data, *c.with);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), CryptoErrorCode::kDecryptionFailed) << c.name;
  }
}

// A file large enough to be opened on threads, damaged in each way that matters: wherever the
// fault lies, in the first, a middle or the last group, the file fails as a whole and a kept
// buffer is left empty.
TEST(AgeFile, DamagedLargeFilesFailAsDecryptionFailed) {
  IdentityList ids = identities(test::kAgeIdentity);
  Bytes file = seal_to(ids, pattern((5u << 20) + 100));  // 81 chunks, the last one short
  std::size_t payload = *probe_age_header(file) + 16;
  constexpr std::size_t kSealed = 65536 + 16;
  Bytes swapped = file;
  std::swap_ranges(swapped.begin() + payload + 40 * kSealed,
                   swapped.begin() + payload + 41 * kSealed,
                   swapped.begin() + payload + 41 * kSealed);
  Bytes trailing = file;
  trailing.push_back(0);
  struct Case {
    const char* name;
    Bytes data;
  };
  const Case cases[] = {
      {"first chunk flipped", flipped(file, payload + 5)},
      {"chunk of a middle group flipped", flipped(file, payload + 40 * kSealed + 7)},
      {"last tag byte flipped", flipped(file, file.size() - 1)},
      {"two chunks swapped", swapped},
      {"cut at a chunk boundary", cut(file, payload + 64 * kSealed)},
      {"cut inside the last tag", cut(file, payload + 80 * kSealed + 10)},
      {"last byte cut", cut(file, file.size() - 1)},
      {"trailing byte", trailing},
  };
  SecretBytes kept;
  for (const auto& c : cases) {
    auto result = decrypt_age(c.data, ids);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), CryptoErrorCode::kDecryptionFailed) << c.name;
    ASSERT_TRUE(decrypt_age_into(file, ids, kept)) << c.name;
    auto into = decrypt_age_into(c.data, ids, kept);
    ASSERT_FALSE(into) << c.name;
    EXPECT_TRUE(kept.empty()) << c.name;
  }
  // Past the limit the file is refused for its size, before the chunks beyond it are read.
  auto limited = decrypt_age_limited(flipped(file, file.size() - 1), ids, 1u << 20);
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error(), CryptoErrorCode::kSizeLimitExceeded);
  EXPECT_TRUE(decrypt_age_limited(file, ids, (5u << 20) + 100));
}

// Sealing chunks by hand, as another writer could: the same plaintext ending in an empty final
// chunk instead of a full one flagged last.
TEST(AgeFile, EmptyFinalChunkIsRefused) {
  IdentityList ids = identities(test::kAgeIdentity);
  Bytes file_key(16, 7);
  auto wrapped = ids.primary().recipient().stanza_recipient()->wrap(file_key, system_random());
  ASSERT_TRUE(wrapped);
  Bytes file;
  age::write_header(*wrapped, file_key, file);
  Bytes nonce(16, 9);
  file.insert(file.end(), nonce.begin(), nonce.end());
  SecretBytes key = age::payload_key(file_key, nonce);
  Aead aead = Aead::create(AeadAlgorithm::kChaCha20Poly1305, key.span()).value();
  Bytes chunk_nonce(12, 0);
  Bytes full = aead.seal(chunk_nonce, pattern(65536)).value();
  chunk_nonce[10] = 1;
  chunk_nonce[11] = 1;
  Bytes empty_last = aead.seal(chunk_nonce, {}).value();
  file.insert(file.end(), full.begin(), full.end());
  Bytes without_last = file;
  file.insert(file.end(), empty_last.begin(), empty_last.end());

  auto result = decrypt_age(file, ids);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CryptoErrorCode::kDecryptionFailed);
  EXPECT_FALSE(decrypt_age(without_last, ids)) << "a chunk not flagged last cannot end the file";
}

TEST(AgeFile, PlaintextLimitIsExact) {
  IdentityList ids = identities(test::kAgeIdentity);
  struct Case {
    std::size_t size;
    std::size_t limit;
    bool passes;
  };
  const Case cases[] = {
      {100, 100, true},      {100, 99, false},     {65536, 65536, true},
      {65536, 65535, false}, {70000, 70000, true}, {70000, 69999, false},
      {70000, 65536, false}, {1, 0, false},        {200000, kEntryPlaintextLimit, true},
  };
  for (const auto& c : cases) {
    Bytes file = seal_to(ids, pattern(c.size));
    auto result = decrypt_age_limited(file, ids, c.limit);
    EXPECT_EQ(result.has_value(), c.passes) << c.size << " limit " << c.limit;
    if (!c.passes) {
      EXPECT_EQ(result.error(), CryptoErrorCode::kSizeLimitExceeded) << c.size;
      EXPECT_EQ(result.error().kind(), CryptoErrorKind::kSizeLimit);
    }
  }
}

TEST(AgeFile, LimitStopsBeforeLaterChunksAreRead) {
  IdentityList ids = identities(test::kAgeIdentity);
  Bytes file = seal_to(ids, pattern(3 * 65536 + 5));
  file[file.size() - 3] ^= 0xff;  // the last chunk no longer authenticates
  auto limited = decrypt_age_limited(file, ids, 1000);
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error(), CryptoErrorCode::kSizeLimitExceeded);
  auto whole = decrypt_age(file, ids);
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error(), CryptoErrorCode::kDecryptionFailed);
}

TEST(AgeFile, ExtraIdentitiesAreTriedAfterThePrimary) {
  IdentityList second = identities(test::kAgeSecondIdentity);
  Bytes file = seal_to(second, as_bytes("for the extra key"));
  std::string both =
      std::string(test::kAgeIdentity) + "\n" + std::string(test::kAgeSecondIdentity) + "\n";
  auto opened = decrypt_age(file, identities(both));
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(as_text(opened->span()), "for the extra key");
}

TEST(AgeFile, EncryptionRefusals) {
  IdentityList ids = identities(test::kAgeIdentity);
  Recipient x25519 = ids.primary().recipient();
  Recipient hybrid = Recipient::hybrid(Bytes(1216, 1));
  std::vector<Recipient> mixed = {x25519, hybrid};
  std::vector<Recipient> one = {x25519};
  test::FailingRandom no_random;
  struct Case {
    const char* name;
    Bytes plaintext;
    std::vector<Recipient> recipients;
    RandomSource* random;
    CryptoErrorCode expected;
  };
  const Case cases[] = {
      {"mixed kinds", bytes_of("x"), mixed, &system_random(),
       CryptoErrorCode::kMixedRecipientKinds},
      {"mixed kinds come first",
       {},
       mixed,
       &system_random(),
       CryptoErrorCode::kMixedRecipientKinds},
      {"empty plaintext", {}, one, &system_random(), CryptoErrorCode::kEmptyPlaintext},
      {"empty plaintext before no recipients",
       {},
       {},
       &system_random(),
       CryptoErrorCode::kEmptyPlaintext},
      {"no recipients", bytes_of("x"), {}, &system_random(), CryptoErrorCode::kNoRecipients},
      {"random source fails", bytes_of("x"), one, &no_random, CryptoErrorCode::kInvalidRecipients},
  };
  for (const auto& c : cases) {
    auto result = encrypt_to_recipients(c.plaintext, c.recipients, *c.random);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name;
    EXPECT_EQ(result.error().kind(), CryptoErrorKind::kInvalidInput) << c.name;
  }
}

TEST(AgeFile, PassphraseStanzaMustStandAlone) {
  IdentityList ids = identities(test::kAgeIdentity);
  Bytes file =
      encrypt_with_scrypt_passphrase(as_bytes("x"), new_passphrase(as_bytes("pw")), 2).value();
  // An X25519 stanza spliced in front of the scrypt one: the header now mixes them.
  Bytes x25519_file = seal_to(ids, as_bytes("x"));
  std::string text(as_text(file));
  std::string other(as_text(x25519_file));
  std::size_t stanza_end = other.find("\n", other.find("-> X25519"));
  stanza_end = other.find("\n", stanza_end + 1) + 1;
  std::string stanza = other.substr(22, stanza_end - 22);
  text.insert(22, stanza);
  auto result = decrypt_age(bytes_of(text), ids);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CryptoErrorCode::kMalformedEnvelope);
}

}  // namespace
}  // namespace quillbox::crypto
