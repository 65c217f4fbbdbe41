#include "core/gate/approval_key.hpp"

#include "base/hex.hpp"
#include "core/gate/gate_mac.hpp"

namespace quillbox::core {
namespace {

// Stored approvals depend on this text; it never changes.
constexpr std::string_view kOAuthApprovalLabel = "oauth-approval-v1";
static_assert(kOAuthApprovalLabel.size() == 17);

}  // namespace

std::string_view approval_method_name(ApprovalMethod method) {
  switch (method) {
    case ApprovalMethod::kTouchId:
      return "touch_id";
    case ApprovalMethod::kDevicePassword:
      return "device_password";
    case ApprovalMethod::kPassphraseTty:
      return "passphrase_tty";
    case ApprovalMethod::kNone:
      return "none";
  }
  return "none";
}

Result<SecretBytes, SessionError> load_or_create_approval_key(KeyringBackend& keyring,
                                                              std::string_view item_name,
                                                              crypto::RandomSource& random) {
  auto stored = keyring.get(item_name);
  if (stored) {
    if (stored->size() != kApprovalKeySize) {
      return unexpected(SessionError::malformed("the approval key is not 32 bytes"));
    }
    return std::move(*stored);
  }
  if (!stored.error().is_not_found()) return unexpected(std::move(stored).error());
  SecretBytes key(kApprovalKeySize);
  if (!random.fill(key.span())) {
    return unexpected(SessionError::keyring_unavailable("the approval key could not be generated"));
  }
  TRY(keyring.set(item_name, key.span()));
  return key;
}

Result<std::string, GateRefusal> compute_oauth_approval_mac(ByteView key, std::string_view id_hex,
                                                            std::string_view digest_hex,
                                                            bool device_password) {
  if (!decode_hex32(id_hex) || !decode_hex32(digest_hex)) {
    return unexpected(GateRefusal::kOauthFlowInvalid);
  }
  std::string id = ascii_lowercase(id_hex);
  std::string digest = ascii_lowercase(digest_hex);
  std::string_view method = device_password ? "device_password" : "touch_id";
  return hex_encode(hmac_sha256_fields(
      key, {as_bytes(kOAuthApprovalLabel), as_bytes(id), as_bytes(digest), as_bytes(method)}));
}

}  // namespace quillbox::core
