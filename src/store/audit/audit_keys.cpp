#include "store/audit/audit_keys.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/files.hpp"
#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "store/audit/audit_record.hpp"
#include "store/store_error.hpp"
#include "store/vault/data_safety_gate.hpp"

namespace quillbox::store {
namespace {

constexpr std::string_view kWrongKeySize = "HMAC key must be exactly 32 bytes";
// A key file holds 32 raw bytes or, for rotation, 64 hex digits; anything larger is no key.
constexpr std::uint64_t kKeyFileLimit = 4096;

int hex_value(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The key's keyring text, in a buffer that is wiped when it goes.
SecretBytes key_hex(const SecretBytes& key) {
  static constexpr char kDigits[] = "0123456789abcdef";
  SecretBytes out(key.size() * 2);
  for (std::size_t i = 0; i < key.size(); ++i) {
    out[2 * i] = static_cast<std::uint8_t>(kDigits[key[i] >> 4]);
    out[2 * i + 1] = static_cast<std::uint8_t>(kDigits[key[i] & 0xF]);
  }
  return out;
}

Result<SecretBytes, AuditError> new_key(crypto::RandomSource& random) {
  SecretBytes key(kAuditKeySize);
  auto filled = random.fill(key.span());
  if (!filled) return unexpected(AuditError::other(crypto::primitive_error_text(filled.error())));
  return key;
}

Result<SecretBytes, AuditError> require_key_size(SecretBytes key) {
  if (key.size() != kAuditKeySize) {
    return unexpected(AuditError::invalid_input(std::string(kWrongKeySize)));
  }
  return key;
}

// The key file's bytes; nothing when there is no such file. The file is opened without following
// a link, like every other file beneath the vault root.
Result<std::optional<SecretBytes>, AuditError> read_key_file(const std::string& path,
                                                             FileOps& ops) {
  auto content = read_file_bounded(path, kKeyFileLimit, ops);
  if (!content) {
    const SafeFileError& e = content.error();
    if (e.is_not_regular_file()) return unexpected(AuditError::other(e.text()));
    return unexpected(AuditError::from_io(e.io));
  }
  if (!*content) return std::optional<SecretBytes>();
  std::string& raw = **content;
  SecretBytes key(as_bytes(raw));
  secure_wipe(raw.data(), raw.size());
  return std::optional<SecretBytes>(std::move(key));
}

// Moves a key that came from the key file out of the vault once the keyring holds it; a refusal
// of the data-safety gate or a failed removal leaves the file, which is only a second copy.
void retire_key_file(const std::string& path, FileOps& ops) {
  if (check_vault_data_safety(path, ops)) (void)ops.unlink(path);
}

}  // namespace

Result<std::string, AuditError> audit_key_item_name(std::string_view vault_dir) {
  if (!is_valid_utf8(vault_dir)) {
    return unexpected(AuditError::invalid_input("audit path is not valid UTF-8"));
  }
  if (vault_dir.find('|') != std::string_view::npos) {
    return unexpected(
        AuditError::invalid_input("audit keyring path contains a reserved separator"));
  }
  std::string name(kAuditKeyItemService);
  name.push_back('|');
  name.append(kAuditKeyItemPrefix);
  name.append(vault_dir);
  return name;
}

Result<SecretBytes, AuditError> decode_audit_key_hex(ByteView text) {
  if (text.size() % 2 != 0) {
    return unexpected(AuditError::invalid_data("invalid audit key encoding"));
  }
  SecretBytes key(text.size() / 2);
  for (std::size_t i = 0; i < key.size(); ++i) {
    int high = hex_value(text[2 * i]);
    int low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) {
      return unexpected(AuditError::invalid_data("invalid audit key encoding"));
    }
    key[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return key;
}

namespace {

// Writes a new key to the key file for a keyring that forgets it at exit. Another process that
// wrote its own key first wins: its key is read back and used (and put in this run's keyring),
// so both tag with one key. Nothing when the file cannot be written.
Result<std::optional<SecretBytes>, AuditError> keep_new_key_in_file(const std::string& key_path,
                                                                    const std::string& item,
                                                                    SecretBytes key,
                                                                    core::KeyringBackend& keyring,
                                                                    FileOps& ops) {
  auto written = write_new_file_atomic(key_path, as_text(key.span()), ops);
  if (written) return std::optional<SecretBytes>(std::move(key));
  const SafeFileError& e = written.error();
  if (e.is_not_regular_file() || e.io.os_code != EEXIST) return std::optional<SecretBytes>();
  std::optional<SecretBytes> theirs = TRY(read_key_file(key_path, ops));
  if (!theirs) return std::optional<SecretBytes>();
  SecretBytes current = TRY(require_key_size(std::move(*theirs)));
  (void)keyring.set(item, key_hex(current).span());
  return std::optional<SecretBytes>(std::move(current));
}

}  // namespace

Result<SecretBytes, AuditError> create_audit_key(std::string_view vault_dir,
                                                 core::KeyringBackend& keyring,
                                                 crypto::RandomSource& random, FileOps& ops) {
  AuditKey loaded = TRY(load_audit_key(vault_dir, keyring, random, ops));
  return std::move(loaded.key);
}

Result<AuditKey, AuditError> load_audit_key(std::string_view vault_dir,
                                            core::KeyringBackend& keyring,
                                            crypto::RandomSource& random, FileOps& ops) {
  struct stat st {};
  if (!ops.stat(std::string(vault_dir), st) || !S_ISDIR(st.st_mode)) {
    return unexpected(AuditError::not_found("vault directory does not exist"));
  }
  std::string item = TRY(audit_key_item_name(vault_dir));
  // Any keyring failure falls through to the key file: a keyring that cannot answer must not
  // stop the audit log, and the fallback handle keeps what is set for the rest of the run.
  if (auto stored = keyring.get(item)) {
    return AuditKey{TRY(require_key_size(TRY(decode_audit_key_hex(stored->span())))), true};
  }

  std::string key_path = join_vault_path(vault_dir, kAuditKeyFileName);
  std::optional<SecretBytes> from_file = TRY(read_key_file(key_path, ops));
  bool is_new = !from_file;
  SecretBytes key;
  if (is_new) {
    key = TRY(new_key(random));
  } else {
    key = TRY(require_key_size(std::move(*from_file)));
  }

  auto stored = keyring.set(item, key_hex(key).span());
  if (is_new) {
    if (!stored) return unexpected(AuditError::other("could not store audit key"));
    if (keyring.persistent()) return AuditKey{std::move(key), true};
    std::optional<SecretBytes> kept =
        TRY(keep_new_key_in_file(key_path, item, key.clone(), keyring, ops));
    if (!kept) return AuditKey{std::move(key), false};
    return AuditKey{std::move(*kept), true};
  }
  // The file is the only copy that outlives a keyring in memory.
  if (stored && keyring.persistent()) retire_key_file(key_path, ops);
  return AuditKey{std::move(key), true};
}

Result<RotatedAuditKey, AuditError> rotate_audit_key(std::string_view vault_dir,
                                                     core::KeyringBackend& keyring,
                                                     crypto::RandomSource& random, FileOps& ops) {
  std::string item = TRY(audit_key_item_name(vault_dir));
  std::string key_path = join_vault_path(vault_dir, kAuditKeyFileName);

  std::optional<SecretBytes> current;
  bool current_from_file = false;
  auto stored = keyring.get(item);
  if (stored) {
    current = TRY(require_key_size(TRY(decode_audit_key_hex(stored->span()))));
  } else if (stored.error().is_not_found()) {
    struct stat st {};
    if (ops.lstat(key_path, st) && S_ISREG(st.st_mode)) {
      std::optional<SecretBytes> raw = TRY(read_key_file(key_path, ops));
      if (raw) {
        // The earlier tool's file holds raw bytes; a hand-made one may hold hex.
        current = raw->size() == kAuditKeySize
                      ? std::move(*raw)
                      : TRY(require_key_size(TRY(decode_audit_key_hex(raw->span()))));
        current_from_file = true;
      }
    }
  } else {
    return unexpected(
        AuditError::other("load existing key for rotation: " + stored.error().message()));
  }

  std::optional<std::string> archive;
  if (current) {
    std::string path = join_vault_path(
        vault_dir, std::string(kAuditKeyFileName) + ".rotated." + audit_key_id(current->span()));
    SecretBytes text = key_hex(*current);
    auto written = write_file_atomic(path, as_text(text.span()), ops);
    if (!written) {
      return unexpected(AuditError::other("archive old HMAC key: " + written.error().text()));
    }
    archive = std::move(path);
  }

  SecretBytes key = TRY(new_key(random));
  if (auto set = keyring.set(item, key_hex(key).span()); !set) {
    if (archive) (void)ops.unlink(*archive);
    return unexpected(AuditError::other("store new HMAC key in keyring: " + set.error().message()));
  }
  if (!keyring.persistent()) {
    // The keyring forgets the new key at exit: the key file is where later runs find it.
    if (auto written = write_file_atomic(key_path, as_text(key.span()), ops); !written) {
      if (archive) (void)ops.unlink(*archive);
      return unexpected(AuditError::other("store new HMAC key: " + written.error().text()));
    }
  } else if (current_from_file) {
    retire_key_file(key_path, ops);
  }
  return RotatedAuditKey{std::move(key), std::move(archive)};
}

Result<void, AuditError> check_vault_data_safety(std::string_view path, FileOps& ops) {
  auto gate = gate_enclosing_vault(path, ops);
  if (!gate) {
    std::string text;
    fmt_store_error(gate.error(), text);
    return unexpected(AuditError::other(std::move(text)));
  }
  return {};
}

}  // namespace quillbox::store
