// The vault's approval key (the "gate key") and the MAC that binds an OAuth client approval to
// its flow, its manifest and the way the user approved it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/gate_refusal.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "core/keyring.hpp"
#include "crypto/random.hpp"

namespace quillbox::core {

// How an access was approved. One byte; the numbers are part of records.
enum class ApprovalMethod : std::uint8_t {
  kTouchId = 0,
  kDevicePassword = 1,
  kPassphraseTty = 2,
  kNone = 3,  // no usable method, or approval not required
};

// "touch_id", "device_password", "passphrase_tty", "none".
std::string_view approval_method_name(ApprovalMethod method);

inline constexpr std::size_t kApprovalKeySize = 32;
// The keyring item kinds of the approval key (session_item_name forms the item name).
inline constexpr std::string_view kGateKeyItem = "gate-key";
inline constexpr std::string_view kAgentGateKeyItem = "agent-gate-key";

// The 32-byte key kept in the keyring under item_name; created from the random source and stored
// when the keyring has no such item. A stored item of any other length is an error, never a
// reason to replace it: Malformed "the approval key is not 32 bytes". Other keyring errors come
// back unchanged; a random source that fails gives KeyringUnavailable "the approval key could not
// be generated".
Result<SecretBytes, SessionError> load_or_create_approval_key(
    KeyringBackend& keyring, std::string_view item_name,
    crypto::RandomSource& random = crypto::system_random());

// The approval MAC as 64 lower-case hexadecimal digits: HMAC-SHA-256 with the key over the OAuth
// approval label, the id, the manifest digest (both lower-cased) and "device_password" or
// "touch_id". oauth_flow_invalid unless both texts are exactly 64 hexadecimal digits.
Result<std::string, GateRefusal> compute_oauth_approval_mac(ByteView key, std::string_view id_hex,
                                                            std::string_view digest_hex,
                                                            bool device_password);

}  // namespace quillbox::core
