#include <gtest/gtest.h>

#include <array>

#include "base/gate_refusal.hpp"
#include "base/hex.hpp"
#include "base/shared_errors.hpp"

namespace quillbox {
namespace {

TEST(HexU64, LeastSignificantByteFirst) {
  struct Case {
    std::uint64_t value;
    std::string_view text;
  };
  const Case cases[] = {{0, "0000000000000000"},
                        {1, "0100000000000000"},
                        {255, "ff00000000000000"},
                        {0x0102030405060708, "0807060504030201"},
                        {UINT64_MAX, "ffffffffffffffff"}};
  for (const Case& c : cases) {
    EXPECT_EQ(format_hex_u64(c.value), c.text);
    EXPECT_EQ(parse_hex_u64(c.text).value(), c.value) << c.text;
  }
  EXPECT_EQ(parse_hex_u64("FF00000000000000").value(), 255u);
  for (std::string_view bad :
       {"ff0000000000000", "ff00000000000000a", "ff00000000 00000", "0xff000000000000", ""}) {
    auto r = parse_hex_u64(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error(), GateRefusal::kInvalidVersion);
  }
}

TEST(HexU64, DigestText) {
  std::array<std::uint8_t, 32> digest{};
  digest[0] = 0xab;
  digest[31] = 0x01;
  EXPECT_EQ(hex_encode_32(digest), "ab" + std::string(60, '0') + "01");
}

TEST(GateRefusal, CodesStatusesAndMessages) {
  struct Case {
    GateRefusal kind;
    std::string_view code;
    int status;
    std::string_view message;
  };
  const Case cases[] = {
      {GateRefusal::kEntryChanged, "entry_changed", 1, "entry changed while approval was pending"},
      {GateRefusal::kOauthFlowInvalid, "oauth_flow_invalid", 9,
       "the pending OAuth flow is not valid: re-read it and start the authorization again"},
      {GateRefusal::kApprovalBusy, "approval_busy", 5,
       "another approval is pending; retry shortly"},
      {GateRefusal::kFieldNotFound, "field_not_found", 2, "the requested field does not exist"},
      {GateRefusal::kInvalidVersion, "invalid_version", 9,
       "invalid version token: expected 16 hex characters"},
      {GateRefusal::kRandomUnavailable, "random_unavailable", 1, "random bytes are unavailable"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gate_refusal_code(c.kind), c.code);
    EXPECT_EQ(gate_refusal_exit_status(c.kind), c.status) << c.code;
    EXPECT_EQ(gate_refusal_message(c.kind), c.message) << c.code;
  }
}

TEST(DetailedError, HidesTheDetailOfAnUninitialisedVault) {
  struct Case {
    std::string message;
    std::optional<std::string> detail;
    bool flag;
    std::string shown;
  };
  const Case cases[] = {
      {"Vault not initialized at /x", "run init", true, "Vault not initialized at /x"},
      {"vault NOT initialized at /x", "run init", true, "vault NOT initialized at /x"},
      {"Vault not initialized at /x", "run init", false, "Vault not initialized at /x: run init"},
      {"server failed", "port in use", true, "server failed: port in use"},
      {"server failed", std::nullopt, false, "server failed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ((DetailedError{c.message, c.detail, c.flag}.display()), c.shown) << c.message;
  }
}

}  // namespace
}  // namespace quillbox
