#include "cli/commands/migrate_kdf_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "base/file_ops.hpp"
#include "base/files.hpp"
#include "cli/commands/confirm.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/frame/input.hpp"
#include "core/config_read.hpp"
#include "core/config_validate.hpp"
#include "crypto/age/argon2id_stanza.hpp"
#include "crypto/age/identity_file.hpp"
#include "json/go_value.hpp"
#include "store/store_error.hpp"
#include "store/vault/data_safety_gate.hpp"
#include "store/vault/vault_lock.hpp"
#include "sync/vault_opening.hpp"
#include "yaml/emitter.hpp"
#include "yaml/value_reader.hpp"

namespace quillbox::cli {
namespace {

constexpr std::string_view kArgon2Marker = "-> argon2id";
constexpr std::string_view kScryptMarker = "-> scrypt";
constexpr std::string_view kPolicyRefusal =
    "argon2id resource policy: use migrate kdf --allow-legacy-kdf for a historical identity";
constexpr std::uint64_t kPolicyReadLimit = 1048576;

std::string join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

bool contains(std::string_view bytes, std::string_view marker) {
  return bytes.find(marker) != std::string_view::npos;
}

std::string file_error_text(const SafeFileError& error) {
  return error.is_not_regular_file() ? error.text() : error.io.text();
}

// The whole file; nothing when it does not exist.
Result<std::optional<std::string>, std::string> read_optional(const std::string& path,
                                                              std::uint64_t limit = UINT64_MAX) {
  auto read = read_file_bounded(path, limit);
  if (!read) return unexpected(file_error_text(read.error()));
  return std::move(*read);
}

// The configured Argon2id parameters beyond the current policy.
bool configured_beyond_policy(const core::Config& config) {
  if (!config.vault) return false;
  return config.vault->argon2id_time > 4 || config.vault->argon2id_memory > 131072 ||
         config.vault->argon2id_threads > 4;
}

// Whether the identity's Argon2id stanza needs the historical allowance.
Result<bool, std::string> argon2id_stanza_historical(std::string_view bytes) {
  std::size_t at = bytes.find("-> argon2id ");
  if (at == std::string_view::npos) return unexpected(std::string("malformed argon2id stanza"));
  std::string_view line = bytes.substr(at + 12);
  line = line.substr(0, line.find('\n'));
  std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return unexpected(std::string("malformed argon2id stanza"));
  auto params = crypto::parse_argon2id_params(line.substr(space + 1));
  if (!params) return unexpected(std::string("malformed argon2id stanza"));
  return !crypto::argon2id_params_current(*params);
}

Result<std::optional<core::Config>, std::string> read_vault_config(const KdfVaultFiles& files) {
  if (!files.config) return std::optional<core::Config>();
  auto config = core::parse_config(*files.config);
  if (!config) return unexpected(config.error().message());
  return std::optional<core::Config>(std::move(*config));
}

// The same file, unchanged since its state was taken (a missing file stays missing).
bool same_file_state(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The file's state, all zero when there is none.
struct stat file_state(const std::string& path) {
  struct stat st {};
  if (!real_file_ops().lstat(path, st)) st = {};
  return st;
}

// ---- the configuration as a generic document ----

Result<json::GoValue, std::string> to_go_value(const yaml::Value& tagged) {
  const yaml::Value& v = tagged.untagged();
  using K = yaml::Value::Kind;
  switch (v.kind()) {
    case K::Null:
      return json::GoValue();
    case K::Bool:
      return json::GoValue::boolean(v.as_bool());
    case K::Int:
      return json::GoValue::integer(v.as_int());
    case K::Uint:
      if (v.as_uint() > static_cast<std::uint64_t>(INT64_MAX)) {
        return unexpected("integer out of range: " + v.text());
      }
      return json::GoValue::integer(static_cast<std::int64_t>(v.as_uint()));
    case K::Float:
      return json::GoValue::floating(v.as_float());
    case K::String:
      return json::GoValue::string(v.text());
    case K::Sequence: {
      json::GoSequence items;
      for (const yaml::Value& item : v.items()) items.push_back(TRY(to_go_value(item)));
      return json::GoValue::sequence(std::move(items));
    }
    case K::Mapping: {
      json::GoMapping members;
      for (std::size_t i = 0; i < v.entry_count(); ++i) {
        const yaml::Value& key = v.key_at(i).untagged();
        if (key.kind() != K::String) return unexpected("unsupported mapping key: " + key.text());
        members.emplace_back(key.text(), TRY(to_go_value(v.value_at(i))));
      }
      return json::GoValue::mapping(std::move(members));
    }
    case K::Tagged:
      break;
  }
  return unexpected(std::string("unsupported YAML value"));
}

Result<json::GoValue, std::string> read_document(std::string_view text) {
  auto value = yaml::read_yaml_value(text);
  if (!value) return unexpected(value.error().to_string());
  return to_go_value(*value);
}

// Sets a key (in place when present, appended otherwise) or removes it (the last key moves into
// its position, as the earlier tool's map removal did).
void set_member(json::GoMapping& members, std::string_view key, json::GoValue value) {
  for (auto& [k, v] : members) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  members.emplace_back(std::string(key), std::move(value));
}

void remove_member(json::GoMapping& members, std::string_view key) {
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i].first != key) continue;
    if (i + 1 != members.size()) members[i] = std::move(members.back());
    members.pop_back();
    return;
  }
}

// The document with its `vault` mapping edited, rendered and checked to read back the same.
Result<std::string, std::string> render_edited(const json::GoValue& document,
                                               std::string_view context) {
  std::string text = yaml::to_go_yaml_string(document);
  auto reread = read_document(text);
  if (!reread) return unexpected(std::string(context) + reread.error());
  if (!(*reread == document)) return unexpected(std::string(context) + "semantic value changed");
  if (auto parsed = core::parse_config(text); !parsed) {
    return unexpected(std::string(context) + parsed.error().message());
  }
  if (!text.ends_with('\n')) text += '\n';
  return text;
}

// The document's `vault` member when it is a mapping, edited by `edit`, put back in place.
template <class Edit>
bool edit_vault_mapping(json::GoValue& document, Edit&& edit) {
  if (document.kind() != json::GoValue::Kind::kMapping) return false;
  json::GoMapping members = document.as_mapping();
  for (auto& [key, value] : members) {
    if (key != "vault" || value.kind() != json::GoValue::Kind::kMapping) continue;
    json::GoMapping fields = value.as_mapping();
    edit(fields);
    value = json::GoValue::mapping(std::move(fields));
    document = json::GoValue::mapping(std::move(members));
    return true;
  }
  return false;
}

Result<void, std::string> restore_identity(const std::string& path, std::string_view previous,
                                           std::string_view label, const SafeFileError& cause) {
  std::string text = std::string(label) + ": " + file_error_text(cause);
  if (auto restored = write_file_atomic(path, previous); !restored) {
    text += "; restore identity: " + file_error_text(restored.error());
  }
  return unexpected(std::move(text));
}

Result<SecretString, std::string> read_passphrase() {
  return read_prompt_line("Passphrase: ", true);
}

// "y"/"Y" after the question; false after printing "Canceled".
Result<bool, std::string> confirm(std::string_view question) {
  write_stderr(question);
  bool yes = TRY(read_confirmation_answer());
  if (!yes) write_stderr("Canceled\n");
  return yes;
}

}  // namespace

Result<KdfVaultFiles, std::string> read_kdf_vault_files(const std::string& vault_dir) {
  KdfVaultFiles files;
  files.dir = vault_dir;
  std::string path = join(vault_dir, "identity.age");
  files.identity_state = file_state(path);
  auto bytes = read_file_bounded(path, UINT64_MAX);
  if (!bytes) {
    return unexpected("read vault identity (" + path + "): " + file_error_text(bytes.error()));
  }
  if (!*bytes) {
    return unexpected("read vault identity (" + path + "): open " + path +
                      ": no such file or directory");
  }
  files.identity = std::move(**bytes);
  // The text the configuration-secret migration read before the command, when unchanged.
  files.config_state = file_state(join(vault_dir, "config.yaml"));
  files.config = sync::take_offered_config_text(vault_dir);
  if (!files.config) files.config = TRY(read_optional(join(vault_dir, "config.yaml")));
  return files;
}

Result<void, std::string> check_kdf_vault_files_unchanged(const KdfVaultFiles& files) {
  if (!same_file_state(file_state(join(files.dir, "identity.age")), files.identity_state) ||
      !same_file_state(file_state(join(files.dir, "config.yaml")), files.config_state)) {
    return unexpected(std::string("identity or config changed during KDF migration"));
  }
  return {};
}

Result<IdentityKdfKind, std::string> classify_identity_kdf(const KdfVaultFiles& files) {
  if (contains(files.identity, kArgon2Marker)) {
    bool historical = TRY(argon2id_stanza_historical(files.identity));
    auto config = TRY(read_vault_config(files));
    if (historical || (config && configured_beyond_policy(*config))) {
      return IdentityKdfKind::kHistoricalArgon2;
    }
    return IdentityKdfKind::kArgon2id;
  }
  if (contains(files.identity, kScryptMarker)) {
    auto config = TRY(read_vault_config(files));
    if (config && configured_beyond_policy(*config)) return IdentityKdfKind::kHistoricalArgon2;
    return IdentityKdfKind::kScrypt;
  }
  return IdentityKdfKind::kUndetermined;
}

Result<std::int64_t, std::string> check_kdf_param_bounds(const yaml::Value& vault,
                                                         std::string_view key, std::int64_t min,
                                                         std::int64_t max, std::int64_t fallback) {
  const yaml::Value* found = vault.untagged().find(key);
  if (found == nullptr) return fallback;
  const yaml::Value& v = found->untagged();
  if (v.kind() != yaml::Value::Kind::Int) {
    return unexpected("vault." + std::string(key) + " must be an integer");
  }
  std::int64_t value = v.as_int();
  if (value == 0) return fallback;
  if (value < min || value > max) {
    return unexpected("invalid vault." + std::string(key) + ": " + std::to_string(value) +
                      " (expected " + std::to_string(min) + "..=" + std::to_string(max) + ")");
  }
  return value;
}

Result<KdfConfig, std::string> render_kdf_config(const std::string& config_path) {
  auto read = read_file_bounded(config_path, UINT64_MAX);
  if (!read) return unexpected("read config: " + file_error_text(read.error()));
  return render_kdf_config_text(*read);
}

Result<KdfConfig, std::string> render_kdf_config_text(const std::optional<std::string>& read) {
  KdfConfig out;
  if (!read) return out;
  const std::string& text = *read;
  if (auto parsed = core::parse_config(text); !parsed) {
    return unexpected("load config: " + parsed.error().message());
  }
  auto tree = yaml::read_yaml_value(text);
  if (!tree) return unexpected("load config: " + tree.error().to_string());
  if (const yaml::Value* vault = tree->untagged().find("vault");
      vault != nullptr && vault->untagged().is_mapping()) {
    std::int64_t t = TRY(check_kdf_param_bounds(*vault, "argon2id_time", 2, 16, 3));
    std::int64_t m = TRY(check_kdf_param_bounds(*vault, "argon2id_memory", 19456, 2097152, 65536));
    std::int64_t p = TRY(check_kdf_param_bounds(*vault, "argon2id_threads", 1, 16, 4));
    if (m < 4 * p) {
      return unexpected("invalid vault.argon2id_memory: " + std::to_string(m) +
                        " KiB must be at least 4*threads (" + std::to_string(4 * p) + ")");
    }
    out.params = {static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(m),
                  static_cast<std::uint32_t>(p)};
  }
  auto document = read_document(text);
  if (!document) return unexpected("load config: " + document.error());
  bool edited = edit_vault_mapping(*document, [](json::GoMapping& fields) {
    remove_member(fields, "scrypt_work_factor");
    set_member(fields, "format_version", json::GoValue::integer(2));
  });
  out.text = edited ? TRY(render_edited(*document, "validate rendered config: ")) : text;
  return out;
}

Result<KdfReseal, std::string> reencrypt_identity_argon2id(const KdfVaultFiles& files,
                                                           const crypto::IdentityList& identities,
                                                           const crypto::Passphrase& passphrase) {
  std::string path = join(files.dir, "identity.age");
  const std::string& previous = files.identity;
  if (contains(previous, kArgon2Marker)) {
    if (TRY(classify_identity_kdf(files)) == IdentityKdfKind::kHistoricalArgon2) {
      return unexpected(std::string(kPolicyRefusal));
    }
    return KdfReseal::kAlreadyArgon2id;
  }
  if (!contains(previous, kScryptMarker)) return KdfReseal::kUndetermined;

  std::string recipient = crypto::identity_to_recipient(identities);
  std::string config_path = join(files.dir, "config.yaml");
  KdfConfig config = TRY(render_kdf_config_text(files.config));
  crypto::IdentityList primary(identities.primary().clone());
  auto sealed = crypto::seal_identity(primary, passphrase, config.params);
  if (!sealed) {
    return unexpected("encrypt identity with argon2id: " + std::string(sealed.error().message()));
  }
  auto check = crypto::unlock_identity(*sealed, passphrase);
  if (!check)
    return unexpected("verify argon2id identity: " + std::string(check.error().message()));
  if (crypto::identity_to_recipient(*check) != recipient) {
    return unexpected(std::string("verify argon2id identity: identity mismatch"));
  }
  TRY(check_kdf_vault_files_unchanged(files));
  if (auto backup = write_file_atomic(join(files.dir, "identity.age.bak"), previous); !backup) {
    return unexpected("write identity backup: " + file_error_text(backup.error()));
  }
  std::string_view fresh(reinterpret_cast<const char*>(sealed->data()), sealed->size());
  if (auto written = write_file_atomic(path, fresh); !written) {
    TRY(restore_identity(path, previous, "write migrated identity", written.error()));
  }
  if (config.text) {
    if (auto written = write_file_atomic(config_path, *config.text); !written) {
      TRY(restore_identity(path, previous, "write migrated config", written.error()));
    }
  }
  return KdfReseal::kMigrated;
}

Result<void, std::string> write_kdf_backup(const std::string& target, std::string_view bytes) {
  std::string parent = parent_directory(target);
  if (parent.empty()) return unexpected(std::string("backup parent missing"));
  FileOps& ops = real_file_ops();
  std::array<std::uint8_t, 8> random{};
  if (!ops.fill_random(random)) return unexpected(IoError::from_errno(EIO).text());
  std::string temp = join(parent, ".quillbox-kdf-backup-");
  for (std::uint8_t b : random) temp += "0123456789abcdef"[b & 15];
  auto fd = ops.open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (!fd) return unexpected(IoError::from(fd.error()).text());
  auto cleanup = [&] { (void)ops.unlink(temp); };
  {
    UniqueFd file(*fd, ops);
    auto written = write_all(file.get(), as_bytes(bytes), ops);
    if (written) written = sync_retrying(file.get(), ops);
    if (!written) {
      cleanup();
      return unexpected(written.error().text());
    }
  }
  // A hard link never replaces an existing name.
  auto linked = ops.linkat(AT_FDCWD, temp, AT_FDCWD, target, 0);
  cleanup();
  if (linked) return {};
  if (linked.error().code != EEXIST) {
    return unexpected("write migration backup: " + IoError::from(linked.error()).text());
  }
  auto existing = read_file_bounded(target, UINT64_MAX);
  if (!existing) return unexpected(file_error_text(existing.error()));
  if (*existing && **existing == bytes) return {};
  return unexpected(
      std::string("existing KDF migration backup differs; preserve it before retrying"));
}

Result<void, std::string> run_kdf_policy_migration(const std::string& vault_dir,
                                                   const crypto::Passphrase& passphrase) {
  if (auto gate = store::run_data_safety_gate(vault_dir); !gate) {
    return unexpected(gate.error().display());
  }
  auto locked = store::acquire_vault_lock_at(vault_dir);
  if (!locked) return unexpected("lock KDF migration: " + locked.error().display());
  store::VaultLock lock = std::move(locked->second);

  std::string identity_path = join(vault_dir, "identity.age");
  std::string config_path = join(vault_dir, "config.yaml");
  auto identity_bytes = TRY(read_optional(identity_path, kPolicyReadLimit));
  if (!identity_bytes) return unexpected(std::string("identity.age is missing"));
  const std::string& previous = *identity_bytes;
  bool scrypt_only = contains(previous, kScryptMarker) && !contains(previous, kArgon2Marker);
  auto unlocked = scrypt_only ? crypto::unlock_identity(as_bytes(previous), passphrase)
                              : crypto::unlock_legacy_identity(as_bytes(previous), passphrase);
  if (!unlocked) {
    return unexpected("unlock historical identity: " + std::string(unlocked.error().message()));
  }

  auto config_read = read_file_bounded(config_path, kPolicyReadLimit);
  if (!config_read)
    return unexpected("read migration config: " + file_error_text(config_read.error()));
  std::optional<std::string> config_bytes = std::move(*config_read);
  std::optional<std::string> rendered;
  if (config_bytes) {
    auto parsed = core::parse_config(*config_bytes);
    if (!parsed) return unexpected("load migration config: " + parsed.error().message());
    std::vector<std::string> problems = core::validate_config(*parsed);
    if (!problems.empty()) {
      std::string joined;
      for (const std::string& p : problems) joined += (joined.empty() ? "" : "\n") + p;
      return unexpected("validate migration config: " + joined);
    }
    json::GoValue document = TRY(read_document(*config_bytes));
    if (document.kind() == json::GoValue::Kind::kNull) document = json::GoValue::mapping({});
    if (document.kind() != json::GoValue::Kind::kMapping) {
      return unexpected(std::string("config must be a mapping"));
    }
    json::GoMapping members = document.as_mapping();
    auto vault = std::find_if(members.begin(), members.end(),
                              [](const auto& member) { return member.first == "vault"; });
    if (vault == members.end()) {
      members.emplace_back("vault", json::GoValue::mapping({}));
      vault = members.end() - 1;
    }
    if (vault->second.kind() == json::GoValue::Kind::kNull) {
      vault->second = json::GoValue::mapping({});
    }
    if (vault->second.kind() != json::GoValue::Kind::kMapping) {
      return unexpected(std::string("migration config vault must be a mapping"));
    }
    document = json::GoValue::mapping(std::move(members));
    edit_vault_mapping(document, [](json::GoMapping& fields) {
      set_member(fields, "format_version", json::GoValue::integer(2));
      set_member(fields, "argon2id_time", json::GoValue::integer(3));
      set_member(fields, "argon2id_memory", json::GoValue::integer(65536));
      set_member(fields, "argon2id_threads", json::GoValue::integer(4));
      remove_member(fields, "scrypt_work_factor");
    });
    rendered = TRY(render_edited(document, ""));
  }

  crypto::IdentityList primary(unlocked->primary().clone());
  auto sealed = crypto::seal_identity(primary, passphrase, crypto::kDefaultArgon2idParams);
  if (!sealed) return unexpected(std::string(sealed.error().message()));
  auto check = crypto::unlock_identity(*sealed, passphrase);
  if (!check) return unexpected(std::string(check.error().message()));
  if (crypto::identity_to_recipient(*check) != crypto::identity_to_recipient(*unlocked)) {
    return unexpected(std::string("verify replacement identity failed"));
  }

  TRY(write_kdf_backup(join(vault_dir, "identity.age.bak"), previous));
  if (config_bytes) TRY(write_kdf_backup(join(vault_dir, "config.yaml.bak"), *config_bytes));

  constexpr std::string_view kChanged = "identity or config changed during KDF migration";
  auto identity_now = TRY(read_optional(identity_path));
  if (!identity_now || *identity_now != previous) return unexpected(std::string(kChanged));
  auto config_now = TRY(read_optional(config_path));
  if (config_now != config_bytes) return unexpected(std::string(kChanged));

  std::string_view fresh(reinterpret_cast<const char*>(sealed->data()), sealed->size());
  if (auto written = write_file_atomic(identity_path, fresh); !written) {
    return unexpected(file_error_text(written.error()));
  }
  if (rendered) {
    if (auto written = write_file_atomic(config_path, *rendered); !written) {
      std::string text = "write migrated config: " + file_error_text(written.error());
      if (auto restored = write_file_atomic(identity_path, previous); !restored) {
        text += "; restore identity: " + file_error_text(restored.error());
      }
      if (auto restored = write_file_atomic(config_path, *config_bytes); !restored) {
        text += "; restore config: " + file_error_text(restored.error());
      }
      return unexpected(std::move(text));
    }
  }
  if (auto released = store::release_vault_lock(std::move(lock)); !released) {
    return unexpected(released.error().display());
  }
  return {};
}

namespace {

// The configuration's vault.format_version when it is a plain integer.
std::optional<std::int64_t> configured_format_version(std::string_view text) {
  auto tree = yaml::read_yaml_value(text);
  if (!tree) return std::nullopt;
  const yaml::Value* vault = tree->untagged().find("vault");
  const yaml::Value* item = vault ? vault->untagged().find("format_version") : nullptr;
  if (!item || item->untagged().kind() != yaml::Value::Kind::Int) return std::nullopt;
  return item->untagged().as_int();
}

// An Argon2id identity whose configuration still names an older format (a vault made before
// init recorded it) gets the configuration the scrypt path would have written; true when the
// file was rewritten. A configuration without a vault section is left as it is.
Result<bool, std::string> record_argon2id_format(const KdfVaultFiles& files) {
  if (!files.config || configured_format_version(*files.config).value_or(0) >= 2) return false;
  KdfConfig rendered = TRY(render_kdf_config_text(files.config));
  if (!rendered.text || *rendered.text == *files.config) return false;
  TRY(check_kdf_vault_files_unchanged(files));
  if (auto written = write_file_atomic(join(files.dir, "config.yaml"), *rendered.text); !written) {
    return unexpected("write config: " + written.error().text());
  }
  return true;
}

}  // namespace

std::uint8_t run_migrate_kdf(const VaultSelection& selection, bool yes, bool allow_legacy_kdf) {
  auto run = [&]() -> CommandResult {
    std::string vault = TRY(resolve_vault_path(selection));
    KdfVaultFiles files = TRY(read_kdf_vault_files(vault));
    IdentityKdfKind kind = TRY(classify_identity_kdf(files));
    switch (kind) {
      case IdentityKdfKind::kUndetermined:
        write_stdout(
            "Could not determine the vault identity's key derivation function.\nRun 'quillbox "
            "doctor' for a full diagnosis.\n");
        return {};
      case IdentityKdfKind::kArgon2id:
        write_stdout("✓ Your vault identity is already protected with argon2id.\n");
        if (TRY(record_argon2id_format(files))) {
          write_stdout("Recorded vault.format_version 2 in config.yaml to match it.\n");
        } else {
          write_stdout("No migration is needed.\n");
        }
        return {};
      case IdentityKdfKind::kHistoricalArgon2: {
        if (!allow_legacy_kdf) return unexpected(std::string(kPolicyRefusal));
        SecretString text = TRY(read_passphrase());
        crypto::Passphrase passphrase = crypto::new_passphrase(as_bytes(text.view()));
        if (!yes && !TRY(confirm("Migrate historical Argon2 parameters to the current resource "
                                 "policy (encrypted identity and config backups are retained) "
                                 "(y/N): "))) {
          return {};
        }
        TRY(run_kdf_policy_migration(vault, passphrase));
        write_stdout(
            "✓ Migrated vault identity to the current Argon2 resource policy.\nThe original "
            "identity and config backups are retained as .bak files.\n");
        return {};
      }
      case IdentityKdfKind::kScrypt:
        break;
    }
    write_stdout("Your vault identity is currently protected with scrypt.\n");
    SecretString text = TRY(read_passphrase());
    crypto::Passphrase passphrase = crypto::new_passphrase(as_bytes(text.view()));
    auto identities = crypto::unlock_identity(as_bytes(files.identity), passphrase);
    if (!identities)
      return unexpected("unlock vault: " + std::string(identities.error().message()));
    auto config = files.config ? core::parse_config(*files.config)
                               : core::load_config(join(vault, "config.yaml"));
    if (!config) return unexpected("unlock vault: " + config.error().message());
    bool automatic = config->vault && config->vault->auto_migrate_kdf;
    if (!yes && !automatic &&
        !TRY(confirm("Migrate the vault identity to argon2id now (identity.age is backed up to "
                     "identity.age.bak first) (y/N): "))) {
      return {};
    }
    auto resealed = reencrypt_identity_argon2id(files, *identities, passphrase);
    if (!resealed) return unexpected("migrate kdf: " + resealed.error());
    if (*resealed == KdfReseal::kUndetermined) {
      return unexpected(
          std::string("migration did not complete; identity.age format changed during migration"));
    }
    write_stdout(automatic ? "✓ Migrated automatically on unlock (vault.auto_migrate_kdf is "
                             "enabled).\n"
                           : "✓ Migrated vault identity to argon2id.\n");
    write_stdout("The previous identity.age was backed up to identity.age.bak.\n");
    return {};
  };
  return exit_code_from_passphrase_result(run());
}

}  // namespace quillbox::cli
