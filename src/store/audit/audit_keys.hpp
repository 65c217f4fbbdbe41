// The vault's audit key: 32 random bytes that key the tags of every audit log of the vault.
//
// The key lives in the keyring as 64 lower-case hex digits under "orvanel|audit-hmac-key:" and
// the vault directory exactly as the caller wrote it. A raw key file "audit-hmac-key" in the
// vault directory, left by the earlier tool, is read when the keyring has none and is then moved
// into the keyring. Rotation writes the old key, in hex, to "audit-hmac-key.rotated.{kid}" so
// that records it tagged can still be checked by hand; nothing reads the archives back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "core/keyring.hpp"
#include "crypto/random.hpp"
#include "store/audit/audit_error.hpp"

namespace quillbox::store {

inline constexpr std::string_view kAuditKeyFileName = "audit-hmac-key";
inline constexpr std::string_view kAuditKeyItemService = "orvanel";
inline constexpr std::string_view kAuditKeyItemPrefix = "audit-hmac-key:";

// The keyring item of a vault's key. The keyring splits names at "|", so a path holding one
// ("audit keyring path contains a reserved separator") or a path that is not UTF-8 has none.
Result<std::string, AuditError> audit_key_item_name(std::string_view vault_dir);

// Pairs of hex digits in either case; anything else is "invalid audit key encoding". The
// length is the caller's to check.
Result<SecretBytes, AuditError> decode_audit_key_hex(ByteView text);

// The vault's key: the keyring's, else the key file's (moved into the keyring), else a new one
// stored in the keyring. A key is returned only once it is in the keyring or stays in its file.
// A keyring that keeps nothing past the run (no system keyring: a container, a remote shell)
// leaves the key file where it is, and a new key is also written to the key file (mode 0600,
// never replacing one another process wrote first, whose key is then taken), so that later runs
// tag and verify with the same key. `kept` is false only when that file could not be written.
struct AuditKey {
  SecretBytes key;
  bool kept = true;
};
Result<AuditKey, AuditError> load_audit_key(std::string_view vault_dir,
                                            core::KeyringBackend& keyring,
                                            crypto::RandomSource& random = crypto::system_random(),
                                            FileOps& ops = real_file_ops());
// load_audit_key's key alone.
Result<SecretBytes, AuditError> create_audit_key(
    std::string_view vault_dir, core::KeyringBackend& keyring,
    crypto::RandomSource& random = crypto::system_random(), FileOps& ops = real_file_ops());

struct RotatedAuditKey {
  SecretBytes key;
  std::optional<std::string> archive_path;  // nothing when there was no old key
};

// Archives the current key (if any), stores a new one in the keyring and returns it. When the
// keyring refuses the new key the archive is removed again and the old key stays current. A
// keyring that keeps nothing past the run gets the new key in the key file as well ("store new
// HMAC key: {}" when that fails, the archive removed again).
Result<RotatedAuditKey, AuditError> rotate_audit_key(
    std::string_view vault_dir, core::KeyringBackend& keyring,
    crypto::RandomSource& random = crypto::system_random(), FileOps& ops = real_file_ops());

// The store's data-safety gate for the vault enclosing path, run before the audit code renames
// or removes a file there; a refusal carries the gate's text.
Result<void, AuditError> check_vault_data_safety(std::string_view path,
                                                 FileOps& ops = real_file_ops());

}  // namespace quillbox::store
