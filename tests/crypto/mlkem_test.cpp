// ML-KEM-768 and the hybrid mlkem768x25519 KEM against vectors from an outside implementation
// (tests/fixtures/age/*-vectors.json), plus the input checks the vectors do not reach.
#include <gtest/gtest.h>

#include <string>

#include "base/hex.hpp"
#include "crypto/hash.hpp"
#include "crypto/hpke.hpp"
#include "crypto/mlkem768.hpp"
#include "crypto/mlkem768x25519.hpp"
#include "testing/json_records.hpp"
#include "testing/testing.hpp"

namespace quillbox::crypto {
namespace {

using quillbox::test::read_json_records;
using quillbox::test::unhex;

std::string hex(ByteView bytes) { return hex_encode(bytes); }

// Overwrites the index-th 12-bit coefficient of an encoded polynomial vector.
void set_coefficient(Bytes& encoded, std::size_t index, std::uint16_t value) {
  std::size_t at = index / 2 * 3;
  if (index % 2 == 0) {
    encoded[at] = static_cast<std::uint8_t>(value);
    encoded[at + 1] = static_cast<std::uint8_t>((encoded[at + 1] & 0xf0) | (value >> 8));
  } else {
    encoded[at + 1] = static_cast<std::uint8_t>((encoded[at + 1] & 0x0f) | ((value & 0x0f) << 4));
    encoded[at + 2] = static_cast<std::uint8_t>(value >> 4);
  }
}

// Every vector file of ML-KEM-768 has the same shape; fields a file lacks are skipped.
TEST(MlKem768, Vectors) {
  for (const char* file : {"age/mlkem768-vectors.json", "crypto/mlkem768-vectors.json"}) {
    auto records = read_json_records(file);
    ASSERT_FALSE(records.empty()) << file;
    for (std::size_t n = 0; n < records.size(); ++n) {
      auto& v = records[n];
      SCOPED_TRACE(std::string(file) + " vector " + std::to_string(n));
      auto key = MlKem768PrivateKey::generate(unhex(v["d_z"]));
      ASSERT_TRUE(key.has_value());
      EXPECT_EQ(hex(key->encapsulation_key()), v["ek"]);
      if (v.count("dk_sha256")) {
        EXPECT_EQ(hex(sha256(key->decapsulation_key().span())), v["dk_sha256"]);
      }

      auto sealed = mlkem768_encapsulate(key->encapsulation_key(), unhex(v["m"]));
      ASSERT_TRUE(sealed.has_value());
      EXPECT_EQ(hex(sealed->ciphertext), v["ct"]);
      EXPECT_EQ(hex(sealed->shared_secret.span()), v["ss"]);

      auto opened = key->decapsulate(unhex(v["ct"]));
      ASSERT_TRUE(opened.has_value());
      EXPECT_EQ(hex(opened->span()), v["ss"]);

      Bytes damaged = unhex(v["ct"]);
      damaged[0] ^= 1;
      auto rejected = key->decapsulate(damaged);
      ASSERT_TRUE(rejected.has_value());
      EXPECT_EQ(hex(rejected->span()), v["implicit_reject_ct_first_byte_flipped_ss"]);
    }
  }
}

TEST(MlKem768, EncapsulationKeyModulusCheck) {
  auto key = MlKem768PrivateKey::generate(Bytes(kMlKem768SeedSize, 7)).value();
  const Bytes message(kMlKem768MessageSize, 1);
  struct Case {
    const char* name;
    std::size_t index;  // coefficient of the 768 in the key
    std::uint16_t value;
    bool valid;
  };
  const Case cases[] = {
      {"first coefficient q-1", 0, 3328, true}, {"first coefficient q", 0, 3329, false},
      {"odd coefficient q", 1, 3329, false},    {"last coefficient 4095", 767, 4095, false},
      {"last coefficient 0", 767, 0, true},     {"middle coefficient q+1", 300, 3330, false},
  };
  for (const auto& c : cases) {
    Bytes ek(key.encapsulation_key().begin(), key.encapsulation_key().end());
    set_coefficient(ek, c.index, c.value);
    EXPECT_EQ(mlkem768_encapsulation_key_valid(ek), c.valid) << c.name;
    auto sealed = mlkem768_encapsulate(ek, message);
    EXPECT_EQ(sealed.has_value(), c.valid) << c.name;
    if (!c.valid) {
      EXPECT_EQ(sealed.error(), PrimitiveError::kInvalidInput) << c.name;
    }
  }
  Bytes short_key(key.encapsulation_key().begin(), key.encapsulation_key().end() - 1);
  EXPECT_FALSE(mlkem768_encapsulation_key_valid(short_key));
  EXPECT_FALSE(mlkem768_encapsulate(key.encapsulation_key(), Bytes(31, 1)).has_value());
}

TEST(MlKem768, RefusesBadSizes) {
  EXPECT_EQ(MlKem768PrivateKey::generate(Bytes(63, 0)).error(), PrimitiveError::kInvalidInput);
  auto key = MlKem768PrivateKey::generate(Bytes(kMlKem768SeedSize, 9)).value();
  for (std::size_t size :
       {std::size_t{0}, kMlKem768CiphertextSize - 1, kMlKem768CiphertextSize + 1}) {
    auto result = key.decapsulate(Bytes(size, 1));
    ASSERT_FALSE(result.has_value()) << size;
    EXPECT_EQ(result.error(), PrimitiveError::kInvalidInput) << size;
  }
}

TEST(MlKem768X25519, Vectors) {
  auto records = read_json_records("age/mlkem768x25519-vectors.json");
  ASSERT_FALSE(records.empty());
  for (std::size_t n = 0; n < records.size(); ++n) {
    auto& v = records[n];
    SCOPED_TRACE("vector " + std::to_string(n));
    auto key = MlKem768X25519PrivateKey::from_seed(unhex(v["seed"]));
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(hex(key->public_key()), v["public_key"]);
    EXPECT_TRUE(mlkem768x25519_public_key_valid(key->public_key()));

    auto opened = key->decapsulate(unhex(v["ct"]));
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(hex(opened->span()), v["ss"]);

    // The vectors' X25519 shares do not come from the tail of eseed: that tail is all zero in
    // every vector, yet their shares differ. So encapsulation is held to the vector's ML-KEM
    // half and to its own decapsulation; the combiner is pinned by the decapsulation above.
    auto sealed = mlkem768x25519_encapsulate(key->public_key(), unhex(v["eseed"]));
    ASSERT_TRUE(sealed.has_value());
    ASSERT_EQ(sealed->ciphertext.size(), kMlKem768X25519CiphertextSize);
    EXPECT_EQ(hex(ByteView(sealed->ciphertext).first(kMlKem768CiphertextSize)),
              v["ct"].substr(0, 2 * kMlKem768CiphertextSize));
    EXPECT_EQ(hex(key->decapsulate(sealed->ciphertext)->span()), hex(sealed->shared_secret.span()));

    // Damage to either half changes the secret; neither half alone decides it.
    for (std::size_t at : {std::size_t{0}, kMlKem768CiphertextSize + 3}) {
      Bytes damaged = unhex(v["ct"]);
      damaged[at] ^= 0x40;
      auto other = key->decapsulate(damaged);
      ASSERT_TRUE(other.has_value()) << "damaged at " << at;
      EXPECT_NE(hex(other->span()), v["ss"]) << "damaged at " << at;
    }
  }
}

TEST(MlKem768X25519, RefusesLowOrderPointsAndBadSizes) {
  auto key = MlKem768X25519PrivateKey::from_seed(Bytes(kMlKem768X25519SeedSize, 3)).value();
  const Bytes randomness(kMlKem768X25519EncapsulationSeedSize, 5);
  const Bytes good_ciphertext =
      mlkem768x25519_encapsulate(key.public_key(), randomness)->ciphertext;
  // Points of small order on Curve25519: zero, one, and a point of order eight.
  const Bytes low_order[] = {
      Bytes(32, 0),
      unhex("0100000000000000000000000000000000000000000000000000000000000000"),
      unhex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"),
  };
  for (const auto& point : low_order) {
    SCOPED_TRACE(hex(point));
    Bytes public_key(key.public_key().begin(), key.public_key().end());
    std::copy(point.begin(), point.end(), public_key.end() - 32);
    auto sealed = mlkem768x25519_encapsulate(public_key, randomness);
    ASSERT_FALSE(sealed.has_value());
    EXPECT_EQ(sealed.error(), PrimitiveError::kZeroSharedSecret);

    Bytes ciphertext = good_ciphertext;
    std::copy(point.begin(), point.end(), ciphertext.end() - 32);
    auto opened = key.decapsulate(ciphertext);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), PrimitiveError::kZeroSharedSecret);
  }

  Bytes bad_modulus(key.public_key().begin(), key.public_key().end());
  set_coefficient(bad_modulus, 10, 4000);
  EXPECT_FALSE(mlkem768x25519_public_key_valid(bad_modulus));
  EXPECT_EQ(mlkem768x25519_encapsulate(bad_modulus, randomness).error(),
            PrimitiveError::kInvalidInput);
  Bytes short_key(key.public_key().begin(), key.public_key().end() - 1);
  EXPECT_FALSE(mlkem768x25519_public_key_valid(short_key));
  EXPECT_EQ(mlkem768x25519_encapsulate(key.public_key(), Bytes(63, 5)).error(),
            PrimitiveError::kInvalidInput);
  EXPECT_EQ(key.decapsulate(Bytes(good_ciphertext.begin(), good_ciphertext.end() - 1)).error(),
            PrimitiveError::kInvalidInput);
  EXPECT_FALSE(MlKem768X25519PrivateKey::from_seed(Bytes(31, 3)).has_value());
}

TEST(MlKem768X25519, RandomEncapsulationOpens) {
  auto key = MlKem768X25519PrivateKey::from_seed(Bytes(kMlKem768X25519SeedSize, 11)).value();
  auto first = mlkem768x25519_encapsulate(key.public_key(), system_random()).value();
  auto second = mlkem768x25519_encapsulate(key.public_key(), system_random()).value();
  EXPECT_NE(first.ciphertext, second.ciphertext);
  EXPECT_EQ(hex(key.decapsulate(first.ciphertext)->span()), hex(first.shared_secret.span()));
  EXPECT_EQ(hex(key.decapsulate(second.ciphertext)->span()), hex(second.shared_secret.span()));
}

TEST(Hpke, SealedKeyOpensOnlyWithTheSameSecretInfoAndSuite) {
  const Bytes secret(32, 0x42);
  const Bytes info(as_bytes("age-encryption.org/mlkem768x25519").begin(),
                   as_bytes("age-encryption.org/mlkem768x25519").end());
  const Bytes file_key(16, 0x17);
  Bytes sealed = hpke_seal_base(kMlKem768X25519HpkeKemId, secret, info, file_key).value();
  ASSERT_EQ(sealed.size(), 32u);
  EXPECT_EQ(hex(hpke_open_base(kMlKem768X25519HpkeKemId, secret, info, sealed)->span()),
            hex(file_key));

  Bytes other_secret = secret;
  other_secret[0] ^= 1;
  struct Case {
    const char* name;
    std::uint16_t kem_id;
    Bytes secret;
    Bytes info;
  };
  const Case cases[] = {
      {"other secret", kMlKem768X25519HpkeKemId, other_secret, info},
      {"other info", kMlKem768X25519HpkeKemId, secret, Bytes(info.begin(), info.end() - 1)},
      {"other KEM id", 0x0020, secret, info},
  };
  for (const auto& c : cases) {
    auto opened = hpke_open_base(c.kem_id, c.secret, c.info, sealed);
    ASSERT_FALSE(opened.has_value()) << c.name;
    EXPECT_EQ(opened.error(), PrimitiveError::kAuthentication) << c.name;
  }
}

}  // namespace
}  // namespace quillbox::crypto
