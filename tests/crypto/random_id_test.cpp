#include "crypto/random_id.hpp"

#include <gtest/gtest.h>

namespace quillbox::crypto {
namespace {

class FailingSource final : public RandomSource {
 public:
  Result<void, PrimitiveError> fill(std::span<std::uint8_t>) override {
    return unexpected(PrimitiveError::kRandomUnavailable);
  }
};

TEST(RandomHexId, ThirtyTwoLowerCaseDigitsThatDiffer) {
  std::string a = random_hex_id().value();
  std::string b = random_hex_id().value();
  EXPECT_NE(a, b);
  for (const std::string& id : {a, b}) {
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  }
}

TEST(RandomHexId, FailingSourceIsRandomUnavailable) {
  FailingSource source;
  auto id = random_hex_id(source);
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error(), GateRefusal::kRandomUnavailable);
}

}  // namespace
}  // namespace quillbox::crypto
