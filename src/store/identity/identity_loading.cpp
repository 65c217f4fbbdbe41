#include "store/identity/identity_loading.hpp"

#include "base/file_ops.hpp"
#include "base/utf8.hpp"
#include "crypto/age/go_header_errors.hpp"
#include "crypto/age/identity_file.hpp"

namespace quillbox::store {
namespace {

constexpr std::string_view kArgon2idOpening = "-> argon2id";
// Neither the passphrase nor the zero key of its length opens the file.
constexpr std::string_view kWrongPassphrase = "load identity: incorrect passphrase";

bool argon2id_envelope(ByteView file) {
  return as_text(file).find(kArgon2idOpening) != std::string_view::npos;
}

// Failures of the Argon2id envelope that are the file's or the machine's, not a wrong key.
bool reported_as_is(crypto::CryptoError error) {
  crypto::CryptoErrorKind kind = error.kind();
  return kind == crypto::CryptoErrorKind::kKdfBounds ||
         kind == crypto::CryptoErrorKind::kKdfPolicy || kind == crypto::CryptoErrorKind::kKdfBusy ||
         error.code() == crypto::CryptoErrorCode::kMalformedArgon2idStanza;
}

}  // namespace

Result<crypto::IdentityList, std::string> parse_age_identity_file(
    std::string_view vault_dir, ByteView identity_file, const crypto::Passphrase& passphrase,
    const IdentityLoading& loading) {
  if (passphrase.empty()) return unexpected(std::string("passphrase is empty"));
  crypto::Passphrase copy = passphrase.clone();
  auto unlocked = crypto::unlock_identity(identity_file, copy);
  if (unlocked) {
    if (!loading.legacy) return std::move(*unlocked);
    return loading.legacy(vault_dir, std::move(*unlocked), copy);
  }
  if (argon2id_envelope(identity_file)) {
    if (reported_as_is(unlocked.error())) {
      return unexpected("load identity: " + std::string(unlocked.error().message()));
    }
    auto recovered = recover_zero_key_identity(vault_dir, identity_file, copy, loading.recovery);
    if (!recovered && recovered.error().kind == ZeroKeyFailureKind::kNotZeroKey) {
      return unexpected(std::string(kWrongPassphrase));
    }
    if (!recovered) return unexpected("load identity: " + recovered.error().text);
    return std::move(*recovered);
  }
  return unexpected("load identity: decryption failed: " +
                    crypto::age::describe_identity_header_failure(identity_file));
}

std::string canonicalize_or_keep(std::string_view path) {
  std::string given(path);
  auto real = real_file_ops().realpath(given);
  return utf8_lossy(real ? *real : given);
}

}  // namespace quillbox::store
