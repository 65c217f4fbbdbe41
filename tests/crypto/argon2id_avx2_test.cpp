// The AVX2 Argon2id against the published vector with a key and associated data, and against
// libargon2 itself over the shapes that take different paths: one lane and several, lane counts
// above the thread count, memory that does not divide into the lanes, one pass (the first two
// slices address blocks independently of the data), outputs of every length form of H'.
#include "crypto/argon2id_avx2.hpp"

#include <argon2.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/hex.hpp"
#include "crypto/kdf.hpp"

namespace quillbox::crypto {
namespace {

std::string hex(ByteView bytes) { return hex_encode(bytes); }

std::string libargon2(ByteView password, ByteView salt, std::uint32_t t, std::uint32_t m,
                      std::uint32_t p, std::size_t length) {
  std::vector<std::uint8_t> out(length);
  int rc = argon2id_hash_raw(t, m, p, password.data(), password.size(), salt.data(), salt.size(),
                             out.data(), out.size());
  EXPECT_EQ(rc, ARGON2_OK);
  return hex(ByteView(out.data(), out.size()));
}

TEST(Argon2idAvx2, PublishedVectorWithKeyAndAssociatedData) {
  if (!argon2id_avx2_available()) GTEST_SKIP() << "no AVX2";
  const std::vector<std::uint8_t> password(32, 0x01);
  const std::vector<std::uint8_t> salt(16, 0x02);
  const std::vector<std::uint8_t> secret(8, 0x03);
  const std::vector<std::uint8_t> associated(12, 0x04);
  Argon2idInputs inputs{ByteView(password.data(), password.size()),
                        ByteView(salt.data(), salt.size()),
                        ByteView(secret.data(), secret.size()),
                        ByteView(associated.data(), associated.size()),
                        3,
                        32,
                        4,
                        32};
  EXPECT_EQ(hex(argon2id_avx2(inputs).value().span()),
            "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

TEST(Argon2idAvx2, SameOutputAsLibargon2) {
  if (!argon2id_avx2_available()) GTEST_SKIP() << "no AVX2";
  struct Case {
    std::string password;
    std::string salt;
    std::uint32_t t, m, p;
    std::size_t length;
  };
  const Case cases[] = {
      {"correct horse battery", "saltsaltsaltsalt", 3, 4096, 4, 32},
      {"pw", "0123456789abcdef", 1, 256, 1, 32},     // one pass only
      {"pw", "0123456789abcdef", 1, 1024, 4, 32},    // one pass, lanes crossing
      {"", "saltsalt", 2, 8, 1, 4},                  // the smallest of everything
      {"pw", "0123456789abcdef", 2, 100, 3, 64},     // memory rounded down to the lanes
      {"pw", "0123456789abcdef", 4, 600, 5, 65},     // five lanes; H' past one hash
      {"pw", "0123456789abcdef", 2, 2048, 40, 100},  // more lanes than threads
      {"pw", "a much longer salt than sixteen bytes", 2, 33000, 2, 1024},  // > 128 addresses
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password + " t=" + std::to_string(c.t) + " m=" + std::to_string(c.m) +
                 " p=" + std::to_string(c.p) + " len=" + std::to_string(c.length));
    auto ours = argon2id(as_bytes(c.password), as_bytes(c.salt), {c.t, c.m, c.p}, c.length);
    ASSERT_TRUE(ours);
    EXPECT_EQ(hex(ours->span()),
              libargon2(as_bytes(c.password), as_bytes(c.salt), c.t, c.m, c.p, c.length));
  }
}

TEST(Argon2idAvx2, InputsLibargon2RefusesAreNotDerived) {
  struct Case {
    const char* what;
    std::size_t salt;
    std::uint32_t t, m, p;
    std::size_t length;
  };
  const Case cases[] = {
      {"short salt", 7, 1, 64, 1, 32},   {"no passes", 16, 0, 64, 1, 32},
      {"no lanes", 16, 1, 64, 0, 32},    {"memory below 8 per lane", 16, 1, 31, 4, 32},
      {"short output", 16, 1, 64, 1, 3},
  };
  const std::string salt(64, 's');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Argon2idInputs inputs{
        as_bytes("pw"), ByteView(as_bytes(salt).data(), c.salt), {}, {}, c.t, c.m, c.p, c.length};
    EXPECT_FALSE(argon2id_inputs_valid(inputs));
    EXPECT_FALSE(argon2id(inputs.password, inputs.salt, {c.t, c.m, c.p}, c.length));
  }
}

}  // namespace
}  // namespace quillbox::crypto
