// The gate state seal: security.value_approval and security.approval_fallback in "config.yaml"
// decide whether values are gated, so they must not be weakened by editing the file. The file
// carries security.gate.counter and security.gate.mac, an HMAC-SHA-256 over the settings, the
// vault's identifier and the counter, made with the gate key that only the system keyring holds.
// A seal that does not verify, or a counter other than the expected one, shows that the settings
// were changed behind the program's back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "core/config.hpp"
#include "core/gate/value_gate.hpp"

namespace quillbox::core {

// What the seal covers.
struct GateState {
  std::string vault_id;  // vault_gate_id of the vault directory
  std::optional<ValueApprovalMode> value_approval;
  std::optional<ApprovalFallback> approval_fallback;
  std::uint64_t counter = 0;

  friend bool operator==(const GateState&, const GateState&) = default;
};

// The bytes that are MACed: five fields, each a 32-bit big-endian length and its bytes (the gate
// state label, the vault id, the two settings as their texts or "-", the counter as 8 bytes).
Bytes gate_state_mac_input(const GateState& state);

// True only when the state's counter is the expected one and the seal is 64 hexadecimal digits
// (either case) of the MAC of the state under the key, compared in constant time.
bool verify_gate_state_mac(const GateState& state, ByteView key, std::string_view seal_text,
                           std::uint64_t expected_counter);

struct SealedGateState {
  GateState state;
  std::string mac;  // 64 lower-case hexadecimal digits
};

// The state with its counter one higher and its new seal, for an approval of auth_change or
// config_downgrade; nothing for any other approval or a counter that cannot grow.
std::optional<SealedGateState> compute_gate_state_mac(const ValueApproval& approval,
                                                      const GateState& state, ByteView key);

}  // namespace quillbox::core
