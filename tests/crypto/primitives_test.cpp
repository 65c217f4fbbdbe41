// Published vectors for each primitive: FIPS 180/202, RFC 2202/4231 (HMAC), RFC 5869 (HKDF),
// RFC 8439 (ChaCha20-Poly1305), the GCM test cases, RFC 7748 (X25519), RFC 7914 (scrypt)
// and RFC 9106 / the Argon2 reference (Argon2id).
#include <gtest/gtest.h>

#include <string>

#include "base/hex.hpp"
#include "crypto/aead.hpp"
#include "crypto/hash.hpp"
#include "crypto/kdf.hpp"
#include "crypto/mac.hpp"
#include "crypto/random.hpp"
#include "crypto/x25519.hpp"
#include "testing/testing.hpp"

namespace quillbox::crypto {
namespace {

using quillbox::test::unhex;

std::string hex(ByteView bytes) { return hex_encode(bytes); }

TEST(Hash, DigestsOfAbc) {
  struct Case {
    HashAlgorithm algorithm;
    const char* expected;
  };
  const Case cases[] = {
      {HashAlgorithm::kSha1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {HashAlgorithm::kSha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {HashAlgorithm::kSha512,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3f"
       "eebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {HashAlgorithm::kSha3_256,
       "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
      {HashAlgorithm::kSha3_512,
       "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e10e116e9192af3c91a7ec57647e"
       "3934057340b4cf408d5a56592f8274eec53f0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(digest(c.algorithm, as_bytes("abc"))), c.expected) << c.expected;
    Hasher h(c.algorithm);
    h.update(as_bytes("a")).update(as_bytes("bc"));
    EXPECT_EQ(hex(h.finish()), c.expected) << "incremental " << c.expected;
  }
  EXPECT_EQ(hex(sha256(as_bytes("abc"))), cases[1].expected);
}

TEST(Hash, ShakeVectorsAndLongSqueeze) {
  std::uint8_t out128[32];
  shake128({}, out128);
  EXPECT_EQ(hex(out128), "7f9c2ba4e88f827d616045507605853ed73b8093f6efbc88eb1a6eacfa66ef26");
  std::uint8_t out256[64];
  shake256({}, out256);
  EXPECT_EQ(
      hex(out256),
      "46b9dd2b0ba88d13233b3feb743eeb243fcd52ea62b81b82b50c27646ed5762fd75dc4ddd8c0f200cb05019"
      "d67b592f6fc821c49479ab48640292eacb3b7c4be");
  // A long squeeze is one continuous output stream: its prefix equals the short output.
  Bytes long_out(1000);
  shake128({}, long_out);
  EXPECT_EQ(hex(ByteView(long_out).first(32)), hex(out128));
}

TEST(Mac, HmacVectors) {
  auto key = as_bytes("Jefe");
  auto msg = as_bytes("what do ya want for nothing?");
  EXPECT_EQ(hex(hmac(HashAlgorithm::kSha1, key, msg)), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
  EXPECT_EQ(hex(hmac_sha256(key, msg)),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(
      hex(hmac(HashAlgorithm::kSha512, key, msg)),
      "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f6"
      "5f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737");
  Hmac incremental(HashAlgorithm::kSha256, key);
  incremental.update(as_bytes("what do ya ")).update(as_bytes("want for nothing?"));
  EXPECT_EQ(hex(incremental.finish()),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // RFC 4231 case 6: a key longer than the digest's block is hashed first.
  Bytes long_key(131, 0xaa);
  auto long_msg = as_bytes("Test Using Larger Than Block-Size Key - Hash Key First");
  EXPECT_EQ(hex(hmac_sha256(long_key, long_msg)),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
  EXPECT_EQ(hex(hmac(HashAlgorithm::kSha512, long_key, long_msg)),
            "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2"
            "215d6a1e5295e64f73f63f0aec8b915a985d786598");
  // A key of exactly one block is used as it is (the value is Python's hmac module's).
  EXPECT_EQ(hex(hmac(HashAlgorithm::kSha1, Bytes(64, 0xaa), as_bytes("block"))),
            "4d32b50a0462a123259bcc2b8cad622e677347ec");
}

TEST(Mac, HkdfVectors) {
  Bytes ikm(22, 0x0b);
  Bytes salt = unhex("000102030405060708090a0b0c");
  Bytes info = unhex("f0f1f2f3f4f5f6f7f8f9");
  SecretBytes prk = hkdf_sha256_extract(salt, ikm);
  EXPECT_EQ(hex(prk.span()), "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5");
  const char* okm1 =
      "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865";
  EXPECT_EQ(hex(hkdf_sha256_expand(prk.span(), info, 42).span()), okm1);
  EXPECT_EQ(hex(hkdf_sha256(ikm, salt, info, 42).span()), okm1);
  // Empty salt and info (RFC 5869 case 3), as the age header key uses.
  EXPECT_EQ(hex(hkdf_sha256_extract({}, ikm).span()),
            "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04");
  EXPECT_EQ(hex(hkdf_sha256(ikm, {}, {}, 42).span()),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
  // RFC 5869 case 2: long inputs, and an output of three HMAC blocks.
  Bytes long_ikm(80);
  Bytes long_salt(80);
  Bytes long_info(80);
  for (std::size_t i = 0; i < 80; ++i) {
    long_ikm[i] = static_cast<std::uint8_t>(i);
    long_salt[i] = static_cast<std::uint8_t>(0x60 + i);
    long_info[i] = static_cast<std::uint8_t>(0xb0 + i);
  }
  EXPECT_EQ(hex(hkdf_sha256(long_ikm, long_salt, long_info, 82).span()),
            "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb4"
            "1c65e590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87");
}

TEST(Mac, ConstantTimeEqual) {
  EXPECT_TRUE(constant_time_equal(as_bytes("abc"), as_bytes("abc")));
  EXPECT_FALSE(constant_time_equal(as_bytes("abc"), as_bytes("abd")));
  EXPECT_FALSE(constant_time_equal(as_bytes("abc"), as_bytes("ab")));
  EXPECT_TRUE(constant_time_equal({}, {}));
}

TEST(Aead, PublishedVectorsSealAndOpen) {
  struct Case {
    AeadAlgorithm algorithm;
    const char *key, *nonce, *aad, *plaintext, *ciphertext_and_tag;
  };
  const Case cases[] = {
      {AeadAlgorithm::kChaCha20Poly1305,
       "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f",
       "070000004041424344454647", "50515253c0c1c2c3c4c5c6c7",
       "4c616469657320616e642047656e746c656d656e206f662074686520636c617373206f66202739393a204966204"
       "9"
       "20636f756c64206f6666657220796f75206f6e6c79206f6e652074697020666f7220746865206675747572652c2"
       "0"
       "73756e73637265656e20776f756c642062652069742e",
       "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da9"
       "2"
       "728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808"
       "b"
       "4831d7bc3ff4def08e4b7a9de576d26586cec64b61161ae10b594f09e26a7e902ecbd0600691"},
      {AeadAlgorithm::kAes256Gcm,
       "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
       "cafebabefacedbaddecaf888", "feedfacedeadbeeffeedfacedeadbeefabaddad2",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a"
       "6"
       "b525b16aedf5aa0de657ba637b39",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b10568"
       "2"
       "8838c5f61e6393ba7a0abcc9f66276fc6ece0f4e1768cddf8853bb2d551b"},
  };
  for (const auto& c : cases) {
    Aead aead = Aead::create(c.algorithm, unhex(c.key)).value();
    Bytes sealed = aead.seal(unhex(c.nonce), unhex(c.plaintext), unhex(c.aad)).value();
    EXPECT_EQ(hex(sealed), c.ciphertext_and_tag);
    SecretBytes opened = aead.open(unhex(c.nonce), sealed, unhex(c.aad)).value();
    EXPECT_EQ(hex(opened.span()), c.plaintext);
    // Any flipped bit, in the body, the tag or the associated data, fails authentication.
    Bytes tampered = sealed;
    tampered[0] ^= 1;
    EXPECT_EQ(aead.open(unhex(c.nonce), tampered, unhex(c.aad)).error(),
              PrimitiveError::kAuthentication);
    tampered = sealed;
    tampered.back() ^= 0x80;
    EXPECT_EQ(aead.open(unhex(c.nonce), tampered, unhex(c.aad)).error(),
              PrimitiveError::kAuthentication);
    EXPECT_EQ(aead.open(unhex(c.nonce), sealed, {}).error(), PrimitiveError::kAuthentication);
  }
}

TEST(Aead, EmptyPlaintextAndBadSizes) {
  Aead aead = Aead::create(AeadAlgorithm::kChaCha20Poly1305, Bytes(32, 7)).value();
  Bytes nonce(12, 0);
  Bytes sealed = aead.seal(nonce, {}).value();
  EXPECT_EQ(sealed.size(), kAeadTagSize);
  EXPECT_TRUE(aead.open(nonce, sealed).value().empty());
  EXPECT_EQ(aead.open(nonce, Bytes(15, 0)).error(), PrimitiveError::kInvalidInput);
  EXPECT_EQ(aead.seal(Bytes(8, 0), {}).error(), PrimitiveError::kInvalidInput);
  EXPECT_FALSE(Aead::create(AeadAlgorithm::kAes256Gcm, Bytes(16, 0)));
}

TEST(X25519, Rfc7748AgreementAndLowOrderPoints) {
  Bytes alice = unhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  Bytes bob = unhex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  auto alice_pub = x25519_public_key(alice).value();
  auto bob_pub = x25519_public_key(bob).value();
  EXPECT_EQ(hex(alice_pub), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hex(bob_pub), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  EXPECT_EQ(hex(x25519(alice, bob_pub).value().span()), shared);
  EXPECT_EQ(hex(x25519(bob, alice_pub).value().span()), shared);

  const char* low_order[] = {
      "0000000000000000000000000000000000000000000000000000000000000000",
      "0100000000000000000000000000000000000000000000000000000000000000",
      "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
  };
  for (const char* point : low_order) {
    EXPECT_EQ(x25519(alice, unhex(point)).error(), PrimitiveError::kZeroSharedSecret) << point;
  }
  EXPECT_EQ(x25519(Bytes(31, 1), bob_pub).error(), PrimitiveError::kInvalidInput);
}

class FailingRandom final : public RandomSource {
 public:
  Result<void, PrimitiveError> fill(std::span<std::uint8_t>) override {
    return unexpected(PrimitiveError::kRandomUnavailable);
  }
};

TEST(X25519, GeneratedPairsAgreeAndRandomFailureSurfaces) {
  auto a = x25519_generate(system_random()).value();
  auto b = x25519_generate(system_random()).value();
  EXPECT_EQ(hex(x25519(a.secret.span(), b.public_key).value().span()),
            hex(x25519(b.secret.span(), a.public_key).value().span()));
  FailingRandom failing;
  EXPECT_EQ(x25519_generate(failing).error(), PrimitiveError::kRandomUnavailable);
}

TEST(Kdf, ScryptVectors) {
  EXPECT_EQ(hex(scrypt({}, {}, 4, 1, 1, 64).value().span()),
            "77d6576238657b203b19ca42c18a0497f16b4844e3074ae8dfdffa3fede21442fcd0069ded0948f8326a75"
            "3a0fc81f17e8d3e0fb2e0d3628cf35e20c38d18906");
  EXPECT_EQ(hex(scrypt(as_bytes("password"), as_bytes("NaCl"), 10, 8, 16, 64).value().span()),
            "fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b3731622eaf30d92e22a3886ff109"
            "279d9830dac727afb94a83ee6d8360cbdfa2cc0640");
  // N = 2^15 with r = 8 needs 32 MiB and more: the library's default cap would refuse it.
  EXPECT_TRUE(scrypt(as_bytes("pw"), as_bytes("salt"), 15, 8, 1, 32));
  EXPECT_EQ(scrypt(as_bytes("pw"), as_bytes("salt"), 0, 8, 1, 32).error(),
            PrimitiveError::kInvalidInput);
}

TEST(Kdf, Argon2idReferenceVectors) {
  // From the Argon2 reference implementation's tests (version 1.3).
  EXPECT_EQ(
      hex(argon2id(as_bytes("password"), as_bytes("somesalt"), {2, 1 << 16, 1}, 32).value().span()),
      "09316115d5cf24ed5a15a31a3ba326e5cf32edc24702987c02b6566f61913cf7");
  EXPECT_EQ(argon2id(as_bytes("password"), as_bytes("short"), {2, 64, 1}, 32).error(),
            PrimitiveError::kInvalidInput);
}

TEST(Kdf, Argon2idLanesGiveDistinctKeys) {
  auto one = argon2id(as_bytes("pw"), as_bytes("0123456789abcdef"), {1, 256, 1}, 32).value();
  auto four = argon2id(as_bytes("pw"), as_bytes("0123456789abcdef"), {1, 256, 4}, 32).value();
  EXPECT_NE(hex(one.span()), hex(four.span()));
}

}  // namespace
}  // namespace quillbox::crypto
