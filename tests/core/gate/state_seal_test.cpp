#include "core/gate/state_seal.hpp"

#include <gtest/gtest.h>

#include "base/hex.hpp"
#include "crypto/hash.hpp"
#include "testing/gate_fixtures.hpp"

namespace quillbox::core {
namespace {

using test::fixture_key;

GateState state_at(std::uint64_t counter) {
  return GateState{"0123456789abcdef", ValueApprovalMode::kOff, std::nullopt, counter};
}

ValueApproval approval_for(AccessOperation operation) {
  ValueApproval approval;
  approval.operation = operation;
  return approval;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(GateStateSeal, RenewsOnlyForSettingChangesAndVerifies) {
  auto sealed = compute_gate_state_mac(approval_for(AccessOperation::kConfigDowngrade), state_at(0),
                                       fixture_key());
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->state.counter, 1u);
  EXPECT_EQ(sealed->mac.size(), 64u);
  EXPECT_TRUE(compute_gate_state_mac(approval_for(AccessOperation::kAuthChange), state_at(0),
                                     fixture_key()));
  EXPECT_FALSE(
      compute_gate_state_mac(approval_for(AccessOperation::kReveal), state_at(0), fixture_key()));
  EXPECT_FALSE(compute_gate_state_mac(approval_for(AccessOperation::kAuthChange),
                                      state_at(UINT64_MAX), fixture_key()))
      << "a counter that cannot grow";

  const GateState& s = sealed->state;
  const std::string& mac = sealed->mac;
  Bytes wrong_key = fixture_key();
  wrong_key[5] ^= 1;
  GateState fallback_none = s;
  fallback_none.approval_fallback = ApprovalFallback::kNone;
  GateState other_vault = s;
  other_vault.vault_id = "0123456789abcdee";
  GateState required = s;
  required.value_approval = ValueApprovalMode::kRequired;
  struct Case {
    const char* name;
    GateState state;
    Bytes key;
    std::string seal;
    std::uint64_t expected_counter;
    bool verifies;
  };
  const Case cases[] = {
      {"as sealed", s, fixture_key(), mac, 1, true},
      {"upper-case seal", s, fixture_key(), upper(mac), 1, true},
      {"63 digits", s, fixture_key(), mac.substr(1), 1, false},
      {"65 digits", s, fixture_key(), mac + "0", 1, false},
      {"non-hex", s, fixture_key(), "g" + mac.substr(1), 1, false},
      {"another counter expected", s, fixture_key(), mac, 2, false},
      {"wrong key", s, wrong_key, mac, 1, false},
      {"fallback not set -> none", fallback_none, fixture_key(), mac, 1, false},
      {"another vault", other_vault, fixture_key(), mac, 1, false},
      {"off -> required", required, fixture_key(), mac, 1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(verify_gate_state_mac(c.state, c.key, c.seal, c.expected_counter), c.verifies)
        << c.name;
  }
}

TEST(GateStateSeal, InputUsesThirtyTwoBitLengthsAndDashForUnset) {
  Bytes input = gate_state_mac_input(state_at(1));
  std::string hex = hex_encode(input);
  // Label length 22, then the vault id of 16 bytes.
  EXPECT_EQ(hex.substr(0, 8), "00000016");
  EXPECT_NE(hex.find("00000003" + hex_encode(as_bytes("off")) + "00000001" +
                     hex_encode(as_bytes("-")) + "000000080000000000000001"),
            std::string::npos)
      << hex;
}

TEST(GateStateSeal, LongKeysAreHashedFirst) {
  Bytes long_key(100, 0x5a);
  auto digest = crypto::sha256(long_key);
  Bytes hashed(digest.begin(), digest.end());
  auto approval = approval_for(AccessOperation::kConfigDowngrade);
  auto a = compute_gate_state_mac(approval, state_at(3), long_key);
  auto b = compute_gate_state_mac(approval, state_at(3), hashed);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->mac, b->mac);
}

}  // namespace
}  // namespace quillbox::core
