#include "core/gate/state_seal.hpp"

#include <limits>

#include "base/hex.hpp"
#include "base/secret.hpp"
#include "core/gate/gate_mac.hpp"
#include "crypto/mac.hpp"

namespace quillbox::core {
namespace {

// Seals in "config.yaml" depend on this text; it never changes.
constexpr std::string_view kGateStateLabel = "quillbox-gate-state-v1";
static_assert(kGateStateLabel.size() == 22);

constexpr std::string_view kUnset = "-";

void append_field(Bytes& out, ByteView field) {
  // A length that does not fit 32 bits is written as the largest one.
  std::uint32_t length = field.size() > std::numeric_limits<std::uint32_t>::max()
                             ? std::numeric_limits<std::uint32_t>::max()
                             : static_cast<std::uint32_t>(field.size());
  append_u32_be(out, length);
  out.insert(out.end(), field.begin(), field.end());
}

crypto::Sha256Digest seal_of(const GateState& state, ByteView key) {
  return crypto::hmac_sha256(key, gate_state_mac_input(state));
}

}  // namespace

Bytes gate_state_mac_input(const GateState& state) {
  std::string_view approval =
      state.value_approval ? value_approval_mode_name(*state.value_approval) : kUnset;
  std::string_view fallback =
      state.approval_fallback ? approval_fallback_name(*state.approval_fallback) : kUnset;
  Bytes counter;
  append_u64_be(counter, state.counter);
  Bytes out;
  append_field(out, as_bytes(kGateStateLabel));
  append_field(out, as_bytes(state.vault_id));
  append_field(out, as_bytes(approval));
  append_field(out, as_bytes(fallback));
  append_field(out, counter);
  return out;
}

bool verify_gate_state_mac(const GateState& state, ByteView key, std::string_view seal_text,
                           std::uint64_t expected_counter) {
  if (state.counter != expected_counter) return false;
  std::optional<crypto::Sha256Digest> seal = decode_hex32(seal_text);
  if (!seal) return false;
  return mac_equals(*seal, seal_of(state, key));
}

std::optional<SealedGateState> compute_gate_state_mac(const ValueApproval& approval,
                                                      const GateState& state, ByteView key) {
  if (approval.operation != AccessOperation::kAuthChange &&
      approval.operation != AccessOperation::kConfigDowngrade) {
    return std::nullopt;
  }
  if (state.counter == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  SealedGateState sealed{state, {}};
  ++sealed.state.counter;
  sealed.mac = hex_encode(seal_of(sealed.state, key));
  return sealed;
}

}  // namespace quillbox::core
