#include "store/identity/reencrypt_journal.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <limits>

#include "base/utf8.hpp"
#include "json/record_reader.hpp"
#include "json/writer.hpp"
#include "store/vault/vault_store.hpp"

namespace quillbox::store {
namespace {

using json::JsonError;
using json::JsonKind;
using json::JsonReader;

template <class T>
using Read = Result<T, JsonError>;

constexpr std::string_view kResourceLimitText = "vault resource limit exceeded";
constexpr json::RecordFields<2> kJournalFields{{"version", "entries"}};
constexpr json::RecordFields<5> kEntryFields{
    {"path", "temp", "backup", "digest", "installed"}, {false, true, true, true, true}, 4};

// temp and backup: a string, or null for none.
Read<std::optional<std::string>> read_optional_text(JsonReader& r) {
  if (TRY(r.peek_kind()) == JsonKind::kNull) {
    TRY(r.read_null());
    return std::optional<std::string>();
  }
  return std::optional<std::string>(TRY(json::read_typed_string(r)));
}

Read<JournalEntry> read_entry(JsonReader& r) {
  JournalEntry entry;
  TRY(json::read_record(r, "struct JournalEntry", kEntryFields,
                        [&](JsonReader& v, std::size_t i) -> Read<void> {
                          switch (i) {
                            case 0:
                              entry.path = TRY(json::read_typed_string(v));
                              break;
                            case 1:
                              entry.temp = TRY(read_optional_text(v));
                              break;
                            case 2:
                              entry.backup = TRY(read_optional_text(v));
                              break;
                            case 3:
                              entry.digest = TRY(json::read_typed_string(v));
                              break;
                            default:
                              entry.installed = TRY(json::read_typed_bool(v));
                              break;
                          }
                          return {};
                        }));
  // The command writes no artifact rather than an empty one.
  if (entry.temp && entry.temp->empty()) entry.temp.reset();
  if (entry.backup && entry.backup->empty()) entry.backup.reset();
  return entry;
}

JsonError over_limit(const JsonReader& r) {
  JsonError error = r.error_at_position(std::string(kResourceLimitText));
  error.code = json::JsonErrorCode::kDecoderLimit;
  return error;
}

// The records, bounded while they are read: by count and by the bytes of their paths.
Read<void> read_bounded_journal_entries(JsonReader& r, std::vector<JournalEntry>& out) {
  if (TRY(r.peek_kind()) != JsonKind::kArray) {
    return unexpected(json::type_error_at_next(r, "bounded journal entries"));
  }
  out.clear();
  std::uint64_t path_text = 0;
  TRY(r.begin_array());
  for (bool first = true; TRY(r.has_next_element(first));) {
    if (out.size() == kJournalRecordLimit) {
      return unexpected(over_limit(r));
    }
    JournalEntry entry = TRY(read_entry(r));
    path_text += entry.path.size() + (entry.temp ? entry.temp->size() : 0) +
                 (entry.backup ? entry.backup->size() : 0);
    if (path_text > kJournalPathTextLimit) {
      return unexpected(over_limit(r));
    }
    out.push_back(std::move(entry));
  }
  return r.end_array();
}

// The parts of an absolute path between its slashes, empty ones dropped; "." and ".." kept.
std::vector<std::string_view> raw_components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos < path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > pos) parts.push_back(path.substr(pos, slash - pos));
    pos = slash + 1;
  }
  return parts;
}

std::string join_components(const std::vector<std::string_view>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out.append("/").append(parts[i]);
  return out.empty() ? "/" : out;
}

StoreError unsafe(std::string_view path) { return StoreError::unsafe_path(utf8_lossy(path)); }

bool inside_root(std::string_view path, std::string_view root) {
  if (path == root) return true;
  if (root == "/") return !path.empty() && path.front() == '/';
  return path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/';
}

std::string_view file_name_of(std::string_view relative) {
  std::size_t slash = relative.rfind('/');
  return slash == std::string_view::npos ? relative : relative.substr(slash + 1);
}

std::string_view parent_of(std::string_view relative) {
  std::size_t slash = relative.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
}

bool is_hex24(std::string_view text) {
  if (text.size() != 24) return false;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

bool is_alnum_run(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!ok) return false;
  }
  return true;
}

bool is_digit_run(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// name is prefix + a non-empty text without "/" + suffix.
bool is_framed(std::string_view name, std::string_view prefix, std::string_view suffix) {
  if (name.size() <= prefix.size() + suffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return middle.find('/') == std::string_view::npos;
}

Result<std::string, StoreError> canonical_root(const VaultStore& store) {
  auto resolved = store.ops().realpath(store.root());
  if (!resolved) {
    return unexpected(StoreError::read_failed(store.root(), IoError::from(resolved.error())));
  }
  return std::move(*resolved);
}

Result<JournalPath, StoreError> resolve_artifact(const VaultStore& store, std::string_view root,
                                                 const JournalPath& target, std::string_view path,
                                                 std::string_view suffix) {
  JournalPath artifact = TRY(resolve_journal_path(store, root, path));
  std::string_view name = file_name_of(artifact.relative);
  bool sibling = artifact.relative != target.relative &&
                 parent_of(artifact.relative) == parent_of(target.relative);
  if (!sibling || !is_valid_utf8(name) ||
      !is_expected_artifact_name(name, file_name_of(target.relative), suffix)) {
    return unexpected(unsafe(path));
  }
  TRY(check_artifact_ancestors(store, artifact.relative));
  return artifact;
}

}  // namespace

Result<Journal, JsonError> parse_journal_json(std::string_view text) {
  JsonReader r(text);
  Journal journal;
  TRY(json::read_record(
      r, "struct Journal", kJournalFields, [&](JsonReader& v, std::size_t i) -> Read<void> {
        if (i == 0) {
          journal.version = static_cast<std::uint32_t>(
              TRY(json::read_typed_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32")));
          return {};
        }
        return read_bounded_journal_entries(v, journal.entries);
      }));
  TRY(r.finish());
  return journal;
}

std::string serialize_journal_json(const Journal& journal) {
  json::JsonWriter w(json::JsonEscaping::kStandard);
  w.begin_object();
  w.key("version");
  w.unsigned_integer(journal.version);
  w.key("entries");
  w.begin_array();
  for (const JournalEntry& entry : journal.entries) {
    w.begin_object();
    w.key("path");
    w.string(entry.path);
    if (entry.temp && !entry.temp->empty()) {
      w.key("temp");
      w.string(*entry.temp);
    }
    if (entry.backup && !entry.backup->empty()) {
      w.key("backup");
      w.string(*entry.backup);
    }
    w.key("digest");
    w.string(entry.digest);
    w.key("installed");
    w.boolean(entry.installed);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

StoreError journal_parse_error(const JsonError& error) {
  if (error.code == json::JsonErrorCode::kDecoderLimit) return StoreError::resource_limit();
  return StoreError::invalid_config("parse re-encryption journal: " + error.text());
}

Result<JournalPath, StoreError> resolve_journal_path(const VaultStore& store, std::string_view root,
                                                     std::string_view path) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) {
    return unexpected(unsafe(path));
  }
  std::vector<std::string_view> parts = raw_components(path);
  if (parts.empty()) return unexpected(unsafe(path));
  for (std::string_view part : parts) {
    if (part == "." || part == "..") return unexpected(unsafe(path));
  }
  FileOps& ops = store.ops();
  // Every directory from the parent up to the root is a directory, not a link.
  for (std::size_t count = parts.size() - 1; count > 0; --count) {
    std::string dir = join_components(parts, count);
    if (dir == root) break;
    struct stat st {};
    auto status = ops.lstat(dir, st);
    if (!status) {
      if (status.error().code == ENOENT) return unexpected(unsafe(path));
      return unexpected(StoreError::read_failed(dir, IoError::from(status.error())));
    }
    if (S_ISLNK(st.st_mode)) return unexpected(StoreError::symlink(dir));
    if (!S_ISDIR(st.st_mode)) return unexpected(StoreError::not_regular_file(dir));
  }
  std::string parent = join_components(parts, parts.size() - 1);
  auto canonical = ops.realpath(parent);
  if (!canonical) {
    return unexpected(StoreError::read_failed(parent, IoError::from(canonical.error())));
  }
  if (!inside_root(*canonical, root)) return unexpected(unsafe(path));
  JournalPath out;
  out.absolute = join_vault_path(*canonical, parts.back());
  // relative_to_root: what is left below the root, ordinary components only.
  std::string_view rest = std::string_view(out.absolute).substr(root == "/" ? 1 : root.size() + 1);
  for (std::string_view part : raw_components(rest)) {
    if (part == "." || part == "..") return unexpected(unsafe(path));
  }
  if (rest.empty() || rest.front() == '/' || rest.find("//") != std::string_view::npos) {
    return unexpected(unsafe(path));
  }
  out.relative = std::string(rest);
  return out;
}

Result<void, StoreError> check_artifact_ancestors(const VaultStore& store,
                                                  std::string_view relative) {
  std::vector<std::string_view> parts = raw_components(relative);
  std::string prefix;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] == "." || parts[i] == "..") return unexpected(unsafe(relative));
    if (!prefix.empty()) prefix.push_back('/');
    prefix.append(parts[i]);
    std::string display = join_vault_path(store.root(), prefix);
    struct stat st {};
    auto status = store.ops().fstatat(store.root_fd(), prefix, st, AT_SYMLINK_NOFOLLOW);
    if (!status) {
      if (status.error().code == ENOENT) return unexpected(unsafe(display));
      return unexpected(StoreError::read_failed(display, IoError::from(status.error())));
    }
    if (S_ISLNK(st.st_mode)) return unexpected(StoreError::symlink(display));
    if (!S_ISDIR(st.st_mode)) return unexpected(StoreError::not_regular_file(display));
  }
  return {};
}

bool is_expected_artifact_name(std::string_view name, std::string_view target_name,
                               std::string_view suffix) {
  std::string framed = "." + std::string(target_name) + ".reencrypt-";
  if (suffix == ".tmp") {
    if (is_framed(name, framed, ".tmp")) return true;
    if (name.starts_with(framed) && is_hex24(name.substr(framed.size()))) return true;
    constexpr std::string_view kBare = ".reencrypt-";
    return name.starts_with(kBare) && is_alnum_run(name.substr(kBare.size()));
  }
  if (suffix == ".backup") {
    if (is_framed(name, framed, ".backup")) return true;
    std::string numbered = "." + std::string(target_name) + ".backup.reencrypt-";
    if (name.starts_with(numbered) && is_hex24(name.substr(numbered.size()))) return true;
    std::string plain = std::string(target_name) + ".reencrypt-backup";
    if (name == plain) return true;
    return name.starts_with(plain + ".") && is_digit_run(name.substr(plain.size() + 1));
  }
  return false;
}

Result<CheckedJournalEntry, StoreError> check_journal_artifact(const VaultStore& store,
                                                               const JournalEntry& entry) {
  std::string root = TRY(canonical_root(store));
  CheckedJournalEntry out;
  out.target = TRY(resolve_journal_path(store, root, entry.path));
  std::vector<std::string_view> parts = raw_components(out.target.relative);
  std::string_view name = parts.back();
  bool entry_file =
      parts.size() >= 2 && parts.front() == "entries" && name.size() > 4 && name.ends_with(".age");
  if (!entry_file) return unexpected(unsafe(entry.path));
  TRY(check_artifact_ancestors(store, out.target.relative));
  if (entry.temp) out.temp = TRY(resolve_artifact(store, root, out.target, *entry.temp, ".tmp"));
  if (entry.backup) {
    out.backup = TRY(resolve_artifact(store, root, out.target, *entry.backup, ".backup"));
  }
  if (out.temp && out.backup && out.temp->relative == out.backup->relative) {
    return unexpected(unsafe(*entry.temp));
  }
  if (entry.digest.empty() && (out.temp || out.backup)) {
    return unexpected(StoreError::invalid_config("journal artifact has no ciphertext digest"));
  }
  out.digest = entry.digest;
  return out;
}

}  // namespace quillbox::store
