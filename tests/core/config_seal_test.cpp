#include "core/config_seal.hpp"

#include <gtest/gtest.h>

#include "core/gate/approval_key.hpp"
#include "core/gate/gate_mac.hpp"
#include "core/gate/state_seal.hpp"
#include "core/session_cache.hpp"
#include "testing/gate_fixtures.hpp"
#include "testing/testing.hpp"

namespace quillbox::core {
namespace {

using test::fixture_key;

constexpr auto kOff = ValueApprovalMode::kOff;
constexpr auto kRequired = ValueApprovalMode::kRequired;

Config with_security(std::optional<ValueApprovalMode> mode,
                     std::optional<ApprovalFallback> fallback, std::optional<GateSeal> gate) {
  Config config = default_config("/v");
  config.security.emplace();
  config.security->value_approval = mode;
  config.security->approval_fallback = fallback;
  config.security->gate = std::move(gate);
  return config;
}

TEST(ApprovalSettingsInForce, AWeakStateCountsOnlyUnderAHoldingSeal) {
  test::TempDir vault;
  const std::string dir = vault.path().string();
  auto real = real_file_ops().realpath(dir);
  ASSERT_TRUE(real);
  MemoryKeyring keyring;
  ASSERT_TRUE(keyring.set(session_item_name(*real, kGateKeyItem), fixture_key()));
  ValueApproval downgrade;
  downgrade.operation = AccessOperation::kConfigDowngrade;
  auto seal = [&](std::optional<ValueApprovalMode> mode, std::optional<ApprovalFallback> fallback) {
    auto sealed =
        compute_gate_state_mac(downgrade, {vault_gate_id(dir), mode, fallback, 4}, fixture_key());
    EXPECT_TRUE(sealed);
    return GateSeal{sealed->state.counter, sealed->mac};
  };
  const GateSeal off_seal = seal(kOff, std::nullopt);
  const GateSeal fallback_seal = seal(kRequired, ApprovalFallback::kDevicePassword);

  struct Case {
    const char* name;
    Config config;
    KeyringBackend* keyring;
    std::optional<ValueApprovalMode> mode;
    std::optional<ApprovalFallback> fallback;
    bool broken;
  };
  MemoryKeyring empty;
  const Case cases[] = {
      {"off under its seal", with_security(kOff, std::nullopt, off_seal), &keyring, kOff,
       std::nullopt, false},
      {"off without a seal", with_security(kOff, std::nullopt, std::nullopt), &keyring, kRequired,
       std::nullopt, true},
      {"off over an unsealed counter", with_security(kOff, std::nullopt, GateSeal{5, std::nullopt}),
       &keyring, kRequired, std::nullopt, true},
      {"off under the seal of other settings", with_security(kOff, std::nullopt, fallback_seal),
       &keyring, kRequired, std::nullopt, true},
      {"fallback edited under a seal",
       with_security(kRequired, ApprovalFallback::kDevicePassword, off_seal), &keyring, kRequired,
       ApprovalFallback::kNone, true},
      {"fallback under its seal",
       with_security(kRequired, ApprovalFallback::kDevicePassword, fallback_seal), &keyring,
       kRequired, ApprovalFallback::kDevicePassword, false},
      {"seal of a key this keyring lacks", with_security(kOff, std::nullopt, off_seal), &empty,
       kOff, std::nullopt, false},
      {"no keyring", with_security(kOff, std::nullopt, off_seal), nullptr, kOff, std::nullopt,
       false},
      {"required needs no seal", with_security(kRequired, ApprovalFallback::kNone, std::nullopt),
       &keyring, kRequired, ApprovalFallback::kNone, false},
      {"unset needs no seal", with_security(std::nullopt, std::nullopt, std::nullopt), &keyring,
       std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    ApprovalSettingsInForce in_force = approval_settings_in_force(c.config, dir, c.keyring);
    EXPECT_EQ(in_force.value_approval, c.mode) << c.name;
    EXPECT_EQ(in_force.approval_fallback, c.fallback) << c.name;
    EXPECT_EQ(in_force.seal_broken, c.broken) << c.name;
  }

  // A seal older than the counter the keyring kept was replaced since: it no longer holds.
  ASSERT_TRUE(write_gate_counter(keyring, session_item_name(*real, kGateCounterItem), 9));
  EXPECT_EQ(read_gate_counter(&keyring, session_item_name(*real, kGateCounterItem)), 9u);
  EXPECT_TRUE(approval_settings_in_force(with_security(kOff, std::nullopt, off_seal), dir, &keyring)
                  .seal_broken);
}

}  // namespace
}  // namespace quillbox::core
