#include "store/identity/zero_key_recovery.hpp"

#include <cerrno>
#include <optional>

#include "base/files.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "crypto/age/identity_file.hpp"
#include "crypto/age/identity_secrets.hpp"
#include "store/identity/recipients.hpp"
#include "store/store_clock.hpp"
#include "store/vault/atomic_write.hpp"
#include "store/vault/data_safety_gate.hpp"
#include "store/vault/vault_files.hpp"

namespace quillbox::store {
namespace {

constexpr std::size_t kMaxAuthorityLine = 65535;
constexpr std::string_view kUntrusted = "zero-key recovery requires a trusted recipients.txt";
constexpr std::string_view kInvalid = "zero-key recovery requires valid recipients.txt authority";

// The bytes of a regular file, not through a link; nothing on any failure.
std::optional<std::string> read_regular_file(const std::string& path, FileOps& ops) {
  auto read = read_file_bounded(path, kStoreFileLimit, ops);
  if (!read || !*read) return std::nullopt;
  return std::move(**read);
}

ByteView bytes_of(std::string_view text) { return as_bytes(text); }

std::string io_text(const StoreError& error) {
  if (error.kind == StoreErrorKind::kReadFailed || error.kind == StoreErrorKind::kWriteFailed) {
    return go_io_error_text(error.io);
  }
  return error.display();
}

// "identity.age" as it is now, for the comparison with what the loader read.
Result<std::string, std::string> read_original_identity(const std::string& path, FileOps& ops) {
  auto opened = open_file_nofollow(path, ops);
  if (!opened)
    return unexpected("read original identity: open " + path + ": " + opened.error().text());
  if (!*opened) {
    return unexpected("read original identity: open " + path + ": " +
                      go_io_error_text(IoError::from_errno(ENOENT)));
  }
  auto read = read_fd_bounded(std::move(**opened), path, kStoreFileLimit, nullptr, ops);
  if (!read)
    return unexpected("read original identity: read " + path + ": " + io_text(read.error()));
  return std::string(as_text(read->bytes.span()));
}

// Puts the old bytes back; once they are there the backup has served its purpose.
void restore_previous_identity(const std::string& identity_path, const std::string& backup_path,
                               std::string_view original, FileOps& ops) {
  if (write_file_atomic_by_path(identity_path, bytes_of(original), ops)) {
    (void)ops.unlink(backup_path);
  }
}

// Removes the backup and makes the removal durable.
Result<void, IoError> remove_identity_backup(const std::string& backup_path, FileOps& ops) {
  auto removed = ops.unlink(backup_path);
  if (!removed && removed.error().code != ENOENT) return unexpected(IoError::from(removed.error()));
  auto dir = ops.open(parent_directory(backup_path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!dir) return unexpected(IoError::from(dir.error()));
  UniqueFd dir_fd(*dir, ops);
  return sync_retrying(dir_fd.get(), ops);
}

// Steps 4 to 10 of the heal: everything that writes.
Result<crypto::IdentityList, std::string> rewrite_healed_identity(
    std::string_view vault_dir, ByteView identity_file, const crypto::Passphrase& passphrase,
    const crypto::IdentityList& identities, const ZeroKeyRecoveryServices& services) {
  FileOps& ops = *services.ops;
  auto gated = run_data_safety_gate(vault_dir, ops);
  if (!gated) return unexpected(gated.error().display());

  std::string identity_path = join_vault_path(vault_dir, kIdentityFileName);
  std::string backup_path = join_vault_path(vault_dir, kIdentityBackupName);
  std::string original = TRY(read_original_identity(identity_path, ops));
  if (original != as_text(identity_file)) {
    return unexpected(
        std::string("identity changed during zero-key recovery; refusing to re-key the vault"));
  }
  auto backed_up = write_file_atomic_by_path(backup_path, bytes_of(original), ops);
  if (!backed_up) return unexpected("write backup: " + go_io_error_text(backed_up.error()));

  auto sealed = crypto::seal_identity(identities, passphrase, services.seal_params,
                                      *services.random, *services.budget);
  if (!sealed) {
    restore_previous_identity(identity_path, backup_path, original, ops);
    return unexpected("save new identity: create encryptor: " +
                      std::string(sealed.error().message()));
  }
  auto written = write_file_atomic_by_path(identity_path, *sealed, ops);
  if (!written) {
    restore_previous_identity(identity_path, backup_path, original, ops);
    return unexpected("save new identity: write file: " + go_io_error_text(written.error()));
  }

  auto verify = [&]() -> Result<crypto::IdentityList, std::string> {
    auto stored = read_file_bounded(identity_path, kStoreFileLimit, ops);
    if (!stored || !*stored) {
      std::string reason =
          !stored ? stored.error().text() : go_io_error_text(IoError::from_errno(ENOENT));
      return unexpected("read file: " + reason);
    }
    auto unlocked = crypto::unlock_identity(as_bytes(**stored), passphrase, *services.budget);
    if (!unlocked) return unexpected(std::string(unlocked.error().message()));
    return std::move(*unlocked);
  };
  auto verified = verify();
  if (!verified) {
    restore_previous_identity(identity_path, backup_path, original, ops);
    return unexpected("verify new identity: " + verified.error());
  }
  // The backup opens with a passphrase anyone can rebuild; the verified file replaces it.
  auto removed = remove_identity_backup(backup_path, ops);
  if (!removed) return unexpected("remove backup: " + go_io_error_text(removed.error()));
  return std::move(*verified);
}

}  // namespace

Result<ZeroKeyAuthority, std::string> read_zero_key_authority(std::string_view vault_dir,
                                                              FileOps& ops) {
  std::optional<std::string> bytes =
      read_regular_file(join_vault_path(vault_dir, kRecipientsFileName), ops);
  if (!bytes) return unexpected(std::string(kUntrusted));
  ZeroKeyAuthority authority;
  std::string_view rest = *bytes;
  while (true) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.size() > kMaxAuthorityLine) return unexpected(std::string(kInvalid));
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string decoded = utf8_lossy(line);
    std::string_view text = trim_unicode_space(decoded);
    if (!text.empty() && text.front() != '#') {
      if (!text.starts_with("age1")) return unexpected(std::string(kInvalid));
      auto recipient = crypto::parse_recipient(text);
      if (!recipient) return unexpected(std::string(kInvalid));
      std::string canonical = crypto::format_recipient(*recipient);
      bool seen = false;
      for (const std::string& known : authority.recipients) seen = seen || known == canonical;
      if (!seen) authority.recipients.push_back(std::move(canonical));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (authority.recipients.empty()) return unexpected(std::string(kInvalid));
  authority.bytes = std::move(*bytes);
  return authority;
}

Result<crypto::IdentityList, ZeroKeyFailure> recover_zero_key_identity(
    std::string_view vault_dir, ByteView identity_file, const crypto::Passphrase& passphrase,
    const ZeroKeyRecoveryServices& services) {
  FileOps& ops = *services.ops;
  auto refused = [](std::string text) {
    return unexpected(ZeroKeyFailure{ZeroKeyFailureKind::kRefused, std::move(text)});
  };
  // The zero key is an Argon2id key like the passphrase: a failure that says it did not open the
  // file means the passphrase was mistyped, which is by far the usual way to get here.
  auto not_zero_key = [](const crypto::CryptoError& error) {
    return error.code() == crypto::CryptoErrorCode::kZeroKeyDecryptionFailed ||
           error.code() == crypto::CryptoErrorCode::kZeroKeyLengthInvalid;
  };
  auto authority = read_zero_key_authority(vault_dir, ops);
  if (!authority) {
    // Without an authority nothing could be healed anyway; the refusal is worth reading only
    // for a file that really is sealed with the zero key.
    auto opened =
        crypto::open_zero_key_envelope(identity_file, passphrase.size(), *services.budget);
    if (!opened && not_zero_key(opened.error())) {
      return unexpected(ZeroKeyFailure{ZeroKeyFailureKind::kNotZeroKey, authority.error()});
    }
    return refused(std::move(authority.error()));
  }
  std::vector<crypto::ZeroKeyAuthorityRecord> records;
  records.reserve(authority->recipients.size());
  for (const std::string& recipient : authority->recipients) {
    records.push_back({recipient, std::nullopt});
  }
  auto identities =
      crypto::check_zero_key_authority(identity_file, passphrase.size(), records, *services.budget);
  if (!identities) {
    ZeroKeyFailureKind kind = not_zero_key(identities.error()) ? ZeroKeyFailureKind::kNotZeroKey
                                                               : ZeroKeyFailureKind::kRefused;
    return unexpected(ZeroKeyFailure{kind, std::string(identities.error().message())});
  }

  std::optional<std::string> again =
      read_regular_file(join_vault_path(vault_dir, kRecipientsFileName), ops);
  if (!again || *again != authority->bytes) {
    return refused("zero-key recovery authority changed; refusing to re-key the vault");
  }
  auto healed =
      rewrite_healed_identity(vault_dir, identity_file, passphrase, *identities, services);
  if (!healed) return refused("atomic rewrite of healed identity: " + healed.error());
  return std::move(*healed);
}

}  // namespace quillbox::store
