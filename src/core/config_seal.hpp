// The approval settings in force. security.value_approval and security.approval_fallback decide
// whether values are gated, so what config.yaml says counts only while their seal
// (security.gate) holds: `config set` seals every weakening change, so an "off" without a seal,
// or a seal that does not verify under the vault's gate key, was written behind its back. Such
// a state is read as the stricter one. A seal made with a gate key this machine does not hold
// (a vault synced from another device, a keyring that keeps nothing across runs) cannot be
// checked and is taken as written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "core/config.hpp"
#include "core/keyring.hpp"
#include "core/session_error.hpp"

namespace quillbox::core {

// The keyring item kind that keeps the last sealed counter (8 big-endian bytes).
inline constexpr std::string_view kGateCounterItem = "gate-counter";

// The counter the keyring keeps for the item; 0 when there is none or it is malformed.
std::uint64_t read_gate_counter(KeyringBackend* keyring, const std::string& item);
Result<void, SessionError> write_gate_counter(KeyringBackend& keyring, const std::string& item,
                                              std::uint64_t counter);

struct ApprovalSettingsInForce {
  std::optional<ValueApprovalMode> value_approval;
  std::optional<ApprovalFallback> approval_fallback;
  bool seal_broken = false;  // the file's settings were replaced by the stricter ones
};

// The settings of the vault's configuration as they are enforced. A broken seal gives
// value_approval required, and approval_fallback none in place of device_password.
ApprovalSettingsInForce approval_settings_in_force(const Config& config,
                                                   const std::string& vault_dir,
                                                   KeyringBackend* keyring,
                                                   FileOps& ops = real_file_ops());

// The warning a broken seal gives, once per process through the configuration warning sink.
extern const char kBrokenSealWarning[];
void warn_broken_seal_once();

}  // namespace quillbox::core
