#include "core/config_seal.hpp"

#include <algorithm>
#include <atomic>

#include "core/config_read.hpp"
#include "core/gate/approval_key.hpp"
#include "core/gate/gate_mac.hpp"
#include "core/gate/state_seal.hpp"
#include "core/session_cache.hpp"

namespace quillbox::core {

const char kBrokenSealWarning[] =
    "security.gate: the seal of security.value_approval and security.approval_fallback does not "
    "hold, so config.yaml was changed outside `config set`; values stay gated as with "
    "value_approval: required until `config set` seals the settings again";

namespace {

// The vault's gate key when this machine's keyring holds one; a lookup never creates it.
std::optional<SecretBytes> stored_gate_key(KeyringBackend& keyring, const std::string& item) {
  auto key = keyring.get(item);
  if (!key || key->size() != kApprovalKeySize) return std::nullopt;
  return std::move(*key);
}

bool seal_holds(const SecurityConfig& security, const std::string& vault_dir,
                KeyringBackend* keyring, FileOps& ops) {
  const std::optional<GateSeal>& gate = security.gate;
  if (!gate || !gate->mac) return security.value_approval != ValueApprovalMode::kOff;
  if (keyring == nullptr) return true;
  auto real = ops.realpath(vault_dir);
  const std::string canonical = real ? *real : vault_dir;
  std::optional<SecretBytes> key =
      stored_gate_key(*keyring, session_item_name(canonical, kGateKeyItem));
  if (!key) return true;
  std::uint64_t expected = std::max(
      read_gate_counter(keyring, session_item_name(canonical, kGateCounterItem)), gate->counter);
  GateState state{vault_gate_id(vault_dir, ops), security.value_approval,
                  security.approval_fallback, gate->counter};
  return verify_gate_state_mac(state, key->span(), *gate->mac, expected);
}

}  // namespace

std::uint64_t read_gate_counter(KeyringBackend* keyring, const std::string& item) {
  if (keyring == nullptr) return 0;
  auto value = keyring->get(item);
  if (!value || value->size() != 8) return 0;
  std::uint64_t counter = 0;
  for (std::uint8_t byte : value->span()) counter = (counter << 8) | byte;
  return counter;
}

Result<void, SessionError> write_gate_counter(KeyringBackend& keyring, const std::string& item,
                                              std::uint64_t counter) {
  std::uint8_t bytes[8];
  for (int i = 7; i >= 0; --i) {
    bytes[i] = static_cast<std::uint8_t>(counter & 0xFF);
    counter >>= 8;
  }
  return keyring.set(item, ByteView(bytes, 8));
}

ApprovalSettingsInForce approval_settings_in_force(const Config& config,
                                                   const std::string& vault_dir,
                                                   KeyringBackend* keyring, FileOps& ops) {
  ApprovalSettingsInForce out;
  if (!config.security) return out;
  const SecurityConfig& security = *config.security;
  out.value_approval = security.value_approval;
  out.approval_fallback = security.approval_fallback;
  if (seal_holds(security, vault_dir, keyring, ops)) return out;
  out.seal_broken = true;
  out.value_approval = ValueApprovalMode::kRequired;
  if (out.approval_fallback == ApprovalFallback::kDevicePassword) {
    out.approval_fallback = ApprovalFallback::kNone;
  }
  return out;
}

void warn_broken_seal_once() {
  static std::atomic<bool> warned{false};
  if (!warned.exchange(true)) emit_config_warning(kBrokenSealWarning);
}

}  // namespace quillbox::core
