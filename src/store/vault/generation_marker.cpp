#include "store/vault/generation_marker.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

#include "base/file_write_gate.hpp"
#include "base/files.hpp"
#include "base/hex.hpp"
#include "base/utf8.hpp"
#include "crypto/hash.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "store/store_clock.hpp"
#include "store/vault/data_safety_gate.hpp"
#include "store/vault/vault_files.hpp"
#include "store/vault/vault_store.hpp"

namespace quillbox::store {
namespace {

using json::JsonError;
using json::JsonKind;
using json::JsonReader;

constexpr std::string_view kVaultIdLabel = "quillbox-vault-id-v2";
constexpr std::string_view kExcludeEntry = "/.quillbox-zell";
constexpr std::size_t kHashChunk = 65536;
constexpr std::string_view kVaultFiles[] = {"identity.age", "config.yaml", "entries",
                                            "manifest.age", "recipients.txt"};

// ---- Reading the marker: any failure only makes it not valid, so no message is kept.

template <class T>
using Read = Result<T, JsonError>;

JsonError invalid() { return JsonError{}; }

template <class Unsigned>
Read<Unsigned> read_unsigned(JsonReader& r) {
  if (TRY(r.peek_kind()) != JsonKind::kNumber) return unexpected(invalid());
  std::string_view text = TRY(r.read_number());
  Unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return unexpected(invalid());
  return value;
}

Read<std::string> read_text(JsonReader& r) {
  if (TRY(r.peek_kind()) != JsonKind::kString) return unexpected(invalid());
  return r.read_string();
}

// A null reads as nothing; anything else through read.
template <class T, class ReadFn>
Read<std::optional<T>> read_optional(JsonReader& r, ReadFn read) {
  if (TRY(r.peek_kind()) == JsonKind::kNull) {
    TRY(r.read_null());
    return std::optional<T>();
  }
  return std::optional<T>(TRY(read(r)));
}

// Reads a record as an object of named members or an array of them in order; `field` reads the
// member with the given index, `required` members must be there.
template <class FieldFn>
Read<void> read_record(JsonReader& r, std::span<const std::string_view> names, std::size_t required,
                       FieldFn field) {
  JsonKind kind = TRY(r.peek_kind());
  std::vector<bool> seen(names.size(), false);
  if (kind == JsonKind::kArray) {
    TRY(r.begin_array());
    std::size_t index = 0;
    for (bool first = true; TRY(r.has_next_element(first));) {
      if (index == names.size()) return unexpected(invalid());
      TRY(field(r, index));
      seen[index++] = true;
    }
    TRY(r.end_array());
  } else if (kind == JsonKind::kObject) {
    TRY(r.begin_object());
    for (bool first = true; TRY(r.has_next_key(first));) {
      std::string key = TRY(r.read_key());
      TRY(r.read_colon());
      std::size_t index = 0;
      while (index < names.size() && names[index] != key) ++index;
      if (index == names.size()) {
        TRY(r.skip_value());
        continue;
      }
      if (seen[index]) return unexpected(invalid());  // a repeated member
      TRY(field(r, index));
      seen[index] = true;
    }
    TRY(r.end_object());
  } else {
    return unexpected(invalid());
  }
  for (std::size_t i = 0; i < required; ++i) {
    if (!seen[i]) return unexpected(invalid());
  }
  return {};
}

Read<BackupReceipt> read_receipt(JsonReader& r) {
  static constexpr std::string_view kNames[] = {"path", "sha256", "bytes", "files"};
  BackupReceipt receipt;
  TRY(read_record(r, kNames, 4, [&](JsonReader& in, std::size_t index) -> Read<void> {
    switch (index) {
      case 0:
        receipt.path = TRY(read_text(in));
        break;
      case 1:
        receipt.sha256 = TRY(read_text(in));
        break;
      case 2:
        receipt.bytes = TRY(read_unsigned<std::uint64_t>(in));
        break;
      default:
        receipt.files = TRY(read_unsigned<std::uint64_t>(in));
        break;
    }
    return {};
  }));
  return receipt;
}

Read<Marker> read_marker(std::string_view text) {
  static constexpr std::string_view kNames[] = {"schema", "kind", "created_at", "vault_id",
                                                "backup"};
  JsonReader r(text);
  Marker marker;
  TRY(read_record(r, kNames, 3, [&](JsonReader& in, std::size_t index) -> Read<void> {
    switch (index) {
      case 0:
        marker.schema = TRY(read_unsigned<std::uint32_t>(in));
        break;
      case 1:
        marker.kind = TRY(read_text(in));
        break;
      case 2:
        marker.created_at = TRY(read_text(in));
        break;
      case 3:
        marker.vault_id = TRY(read_optional<std::string>(in, read_text));
        break;
      default:
        marker.backup = TRY(read_optional<BackupReceipt>(in, read_receipt));
        break;
    }
    return {};
  }));
  TRY(r.finish());
  return marker;
}

// ---- Receipts already verified in this process.

struct VerifiedBackupKey {
  std::string path;  // compared component by component
  std::uint64_t size = 0;
  std::optional<std::pair<std::int64_t, std::int64_t>> mtime;
  std::string digest;

  auto tie() const { return std::tie(path, size, mtime, digest); }
  bool operator<(const VerifiedBackupKey& other) const { return tie() < other.tie(); }
};

std::mutex verified_mutex;
std::set<VerifiedBackupKey>& verified_backups() {
  static std::set<VerifiedBackupKey> set;
  return set;
}

bool is_hex_digits(std::string_view text) {
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::optional<std::string> sha256_of_file(const std::string& path, FileOps& ops) {
  auto fd = ops.open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (!fd) return std::nullopt;
  UniqueFd file(*fd, ops);
  crypto::Sha256 hash;
  std::vector<std::uint8_t> chunk(kHashChunk);
  while (true) {
    auto n = ops.read(file.get(), chunk);
    if (!n) {
      if (n.error().code == EINTR) continue;
      return std::nullopt;
    }
    if (*n == 0) break;
    hash.update(ByteView(chunk.data(), *n));
  }
  return hex_encode_32(hash.finish());
}

bool receipt_matches_archive(const BackupReceipt& receipt, FileOps& ops) {
  struct stat st {};
  if (receipt.path.find('\0') != std::string::npos) return false;
  if (!ops.lstat(receipt.path, st) || !S_ISREG(st.st_mode)) return false;
  if (static_cast<std::uint64_t>(st.st_size) != receipt.bytes) return false;
  if (receipt.sha256.size() != 64 || !is_hex_digits(receipt.sha256)) return false;
  VerifiedBackupKey key{
      clean_path_lexically(receipt.path), receipt.bytes,
      std::pair<std::int64_t, std::int64_t>(st.st_mtim.tv_sec, st.st_mtim.tv_nsec),
      lower(receipt.sha256)};
  {
    std::lock_guard<std::mutex> guard(verified_mutex);
    if (verified_backups().count(key) != 0) return true;
  }
  // Hashing runs without the lock: another thread may hash the same archive meanwhile, which
  // costs time but gives the same answer.
  std::optional<std::string> digest = sha256_of_file(receipt.path, ops);
  if (!digest || *digest != key.digest) return false;
  std::lock_guard<std::mutex> guard(verified_mutex);
  verified_backups().insert(std::move(key));
  return true;
}

std::optional<std::uint64_t> inode_of_fd(int fd, FileOps& ops) {
  struct stat st {};
  if (!ops.fstat(fd, st)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_ino);
}

// ---- The backup hook's slot and the thread's flag.

struct HookSlot {
  std::mutex mutex;
  std::optional<PreMigrationBackupHook> hook;
};
HookSlot& hook_slot() {
  static HookSlot slot;
  return slot;
}

thread_local bool backup_in_progress = false;

// Sets the thread's flag for its lifetime.
class InBackup {
 public:
  InBackup() { backup_in_progress = true; }
  ~InBackup() { backup_in_progress = false; }
  InBackup(const InBackup&) = delete;
  InBackup& operator=(const InBackup&) = delete;
};

// Only one thread of the process decides about a backup at a time, so two threads that reach
// the check for one vault cannot both take a backup.
std::mutex& decision_mutex() {
  static std::mutex mutex;
  return mutex;
}

const PreMigrationBackupHook* installed_hook() {
  HookSlot& slot = hook_slot();
  std::lock_guard<std::mutex> guard(slot.mutex);
  return slot.hook ? &*slot.hook : nullptr;
}

class EnclosingVaultGate final : public FileWriteGate {
 public:
  Result<void, std::string> before_write(std::string_view path) override {
    auto gated = gate_enclosing_vault(path);
    if (!gated) return unexpected(gated.error().display());
    return {};
  }
};

std::string random_hex16(FileOps& ops) {
  std::uint8_t random[8] = {};
  (void)ops.fill_random(random);
  std::uint64_t value = 0;
  for (std::uint8_t b : random) value = value << 8 | b;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

std::optional<Marker> parse_marker(std::string_view text) {
  auto marker = read_marker(text);
  if (!marker) return std::nullopt;
  return std::move(*marker);
}

std::optional<std::string> serialize_marker(const Marker& marker) {
  using json::append_json_string;
  using json::JsonEscaping;
  std::string out = "{\n  \"schema\": " + std::to_string(marker.schema) + ",\n  \"kind\": ";
  append_json_string(out, marker.kind, JsonEscaping::kStandard);
  out += ",\n  \"created_at\": ";
  append_json_string(out, marker.created_at, JsonEscaping::kStandard);
  if (marker.vault_id) {
    out += ",\n  \"vault_id\": ";
    append_json_string(out, *marker.vault_id, JsonEscaping::kStandard);
  }
  if (marker.backup) {
    const BackupReceipt& b = *marker.backup;
    if (!is_valid_utf8(b.path)) return std::nullopt;
    out += ",\n  \"backup\": {\n    \"path\": ";
    append_json_string(out, b.path, JsonEscaping::kStandard);
    out += ",\n    \"sha256\": ";
    append_json_string(out, b.sha256, JsonEscaping::kStandard);
    out += ",\n    \"bytes\": " + std::to_string(b.bytes) +
           ",\n    \"files\": " + std::to_string(b.files) + "\n  }";
  }
  out += "\n}\n";
  return out;
}

std::string compute_vault_id(std::string_view path, std::optional<std::uint64_t> inode) {
  auto bytes = [](std::string_view text) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };
  const std::uint8_t zero = 0;
  crypto::Sha256 hash;
  hash.update(bytes(kVaultIdLabel)).update(ByteView(&zero, 1)).update(bytes(path));
  hash.update(ByteView(&zero, 1));
  if (inode) {
    std::uint8_t be[8];
    for (int i = 0; i < 8; ++i) be[i] = static_cast<std::uint8_t>(*inode >> (56 - 8 * i));
    hash.update(ByteView(be, 8));
  } else {
    hash.update(bytes("-"));
  }
  return hex_encode_32(hash.finish());
}

std::string vault_id_for_path(std::string_view root, FileOps& ops) {
  std::string path(root);
  if (auto canonical = ops.realpath(path)) path = *canonical;
  struct stat st {};
  std::optional<std::uint64_t> inode;
  if (ops.stat(path, st)) inode = static_cast<std::uint64_t>(st.st_ino);
  return compute_vault_id(path, inode);
}

bool marker_matches_vault(std::string_view bytes, std::string_view vault_id, FileOps& ops) {
  std::optional<Marker> marker = parse_marker(bytes);
  if (!marker || marker->schema == 0 || !marker->vault_id || *marker->vault_id != vault_id) {
    return false;
  }
  if (marker->kind == kMarkerKindCreated) return !marker->backup.has_value();
  if (marker->kind == kMarkerKindBackup) {
    return marker->backup && receipt_matches_archive(*marker->backup, ops);
  }
  return false;
}

Result<bool, StoreError> marker_valid_at_path(std::string_view root, FileOps& ops) {
  std::string path = join_vault_path(root, kMarkerName);
  struct stat st {};
  auto status = ops.lstat(path, st);
  if (!status) {
    if (status.error().code == ENOENT) return false;
    return unexpected(StoreError::read_failed(path, IoError::from(status.error())));
  }
  if (!S_ISREG(st.st_mode)) return unexpected(StoreError::not_regular_file(path));
  if (static_cast<std::uint64_t>(st.st_size) > kMarkerPathLimit) return false;
  auto content = read_file_bounded(path, kMarkerPathLimit, ops);
  if (!content) {
    const SafeFileError& e = content.error();
    if (e.is_not_regular_file()) return unexpected(StoreError::not_regular_file(path));
    if (e.io.os_code == 0) return false;  // it grew past the bound meanwhile
    return unexpected(StoreError::read_failed(path, e.io));
  }
  if (!*content) return false;
  return marker_matches_vault(**content, vault_id_for_path(root, ops), ops);
}

Result<bool, StoreError> marker_valid_at_root(int root, std::string_view root_path, FileOps& ops) {
  std::string display = join_vault_path(root_path, kMarkerName);
  std::optional<std::string> content;
  if (auto fd = open_vault_file_at(root, kMarkerName, display, ops)) {
    if (auto read = read_fd_bounded(std::move(*fd), display, kStoreFileLimit, nullptr, ops)) {
      content = std::string(read->bytes.view().begin(), read->bytes.view().end());
    }
  }
  std::optional<std::uint64_t> inode = inode_of_fd(root, ops);
  if (content && marker_matches_vault(*content, compute_vault_id(root_path, inode), ops)) {
    return true;
  }
  DirIdentity held = TRY(stat_acquired_root(root, ops));
  if (TRY(check_vault_root_dir(root_path, ops)) != held) {
    return unexpected(StoreError::root_changed(std::string(root_path)));
  }
  if (!content) return false;
  // The marker may have been written for the canonical form of a path given through a link.
  auto canonical = ops.realpath(std::string(root_path));
  if (!canonical || clean_path_lexically(*canonical) == clean_path_lexically(root_path)) {
    return false;
  }
  if (TRY(check_vault_root_dir(*canonical, ops)) != held) return false;
  return marker_matches_vault(*content, compute_vault_id(*canonical, inode), ops);
}

Result<void, StoreError> write_data_safety_marker(std::string_view root, Marker marker,
                                                  FileOps& ops) {
  marker.vault_id = vault_id_for_path(root, ops);
  std::optional<std::string> text = serialize_marker(marker);
  if (!text) {
    return unexpected(
        StoreError::data_safety("encode marker: path contains invalid UTF-8 characters"));
  }
  std::string target = join_vault_path(root, kMarkerName);
  std::string temp = target + ".tmp-" + std::to_string(::getpid()) + "-" + random_hex16(ops);
  auto fd = ops.open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
  if (!fd) return unexpected(StoreError::write_failed(temp, IoError::from(fd.error())));
  UniqueFd file(*fd, ops);
  auto bytes = ByteView(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
  auto written = write_all(file.get(), bytes, ops);
  if (written) written = sync_retrying(file.get(), ops);
  if (!written) {
    file.reset();
    (void)ops.unlink(temp);
    return unexpected(StoreError::write_failed(temp, std::move(written).error()));
  }
  file.reset();
  auto renamed = ops.rename(temp, target);
  if (!renamed) {
    (void)ops.unlink(temp);
    return unexpected(StoreError::write_failed(target, IoError::from(renamed.error())));
  }
  add_git_info_exclude(root, ops);
  if (auto dir = ops.open(std::string(root), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    UniqueFd dir_fd(*dir, ops);
    (void)sync_retrying(dir_fd.get(), ops);
  }
  return {};
}

Result<void, StoreError> mark_vault_created(std::string_view root, FileOps& ops,
                                            const SessionClock& clock) {
  if (TRY(marker_valid_at_path(root, ops))) return {};
  Marker marker;
  marker.kind = std::string(kMarkerKindCreated);
  marker.created_at = marker_timestamp(clock);
  return write_data_safety_marker(root, std::move(marker), ops);
}

void add_git_info_exclude(std::string_view root, FileOps& ops) {
  std::string git = join_vault_path(root, ".git");
  struct stat st {};
  if (!ops.stat(git, st) || !S_ISDIR(st.st_mode)) return;
  std::string info = git + "/info";
  auto made = ops.mkdir(info, 0777);
  if (!made && made.error().code != EEXIST) return;
  std::string exclude_path = info + "/exclude";
  std::string text;
  auto existing = read_file_bounded(exclude_path, kStoreFileLimit, ops);
  if (existing && *existing && is_valid_utf8(**existing)) text = std::move(**existing);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line = std::string_view(text).substr(pos, end - pos);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
      line.remove_suffix(1);
    }
    if (line == kExcludeEntry) return;
    pos = end + 1;
  }
  if (!text.empty() && text.back() != '\n') text.push_back('\n');
  text.append(kExcludeEntry).push_back('\n');
  auto fd = ops.open(exclude_path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (!fd) return;
  UniqueFd file(*fd, ops);
  (void)write_all(file.get(),
                  ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), ops);
}

bool vault_has_existing_files(std::string_view root, FileOps& ops) {
  for (std::string_view name : kVaultFiles) {
    struct stat st {};
    if (ops.lstat(join_vault_path(root, name), st)) return true;
  }
  return false;
}

std::string marker_timestamp(const SessionClock& clock) {
  return format_utc_rfc3339(clock.now()).value_or("1970-01-01T00:00:00Z");
}

void install_pre_migration_backup_hook(PreMigrationBackupHook hook) {
  {
    HookSlot& slot = hook_slot();
    std::lock_guard<std::mutex> guard(slot.mutex);
    if (slot.hook) return;
    slot.hook = std::move(hook);
  }
  static EnclosingVaultGate gate;
  install_file_write_gate(gate);
}

bool pre_migration_backup_hook_installed() { return installed_hook() != nullptr; }

bool in_pre_migration_backup() { return backup_in_progress; }

Result<void, StoreError> check_data_safety_marker(int root, std::string_view root_path,
                                                  FileOps& ops, const SessionClock& clock) {
  if (backup_in_progress) return {};
  std::lock_guard<std::mutex> deciding(decision_mutex());
  if (TRY(marker_valid_at_root(root, root_path, ops))) return {};
  if (!vault_has_existing_files(root_path, ops)) return {};
  const PreMigrationBackupHook* hook = installed_hook();
  if (hook == nullptr) {
    return unexpected(StoreError::data_safety(
        "this vault has not been opened by the Zell build yet and the pre-migration backup guard "
        "is not installed in this binary; refusing to modify it"));
  }
  InBackup running;
  auto receipt = (*hook)(root_path);
  if (!receipt) {
    return unexpected(StoreError::data_safety(
        "pre-migration backup failed, the vault was not modified: " + receipt.error()));
  }
  Marker marker;
  marker.kind = std::string(kMarkerKindBackup);
  marker.created_at = marker_timestamp(clock);
  marker.backup = std::move(*receipt);
  return write_data_safety_marker(root_path, std::move(marker), ops);
}

}  // namespace quillbox::store
