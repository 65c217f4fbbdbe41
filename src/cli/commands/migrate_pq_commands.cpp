#include "cli/commands/migrate_pq_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "base/file_ops.hpp"
#include "base/files.hpp"
#include "base/utf8.hpp"
#include "cli/commands/confirm.hpp"
#include "cli/commands/session.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/frame/input.hpp"
#include "core/config_read.hpp"
#include "crypto/age/header_profile.hpp"
#include "crypto/age/identity_file.hpp"
#include "crypto/random.hpp"
#include "store/entries/entry_read.hpp"
#include "store/entries/search_index.hpp"
#include "store/store_error.hpp"
#include "store/vault/vault_open.hpp"
#include "sync/archive/backup_verify.hpp"
#include "sync/archive/backup_writer.hpp"
#include "sync/devices/recipients_file.hpp"
#include "sync/devices/reencrypt.hpp"
#include "sync/vault_opening.hpp"

namespace quillbox::cli {
namespace {

constexpr crypto::Argon2idParams kSealParams{3, 65536, 4};

std::string join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string store_text(const store::StoreError& error) {
  std::string text;
  store::fmt_store_error(error, text);
  return text;
}

std::string file_error_text(const SafeFileError& error) {
  return error.is_not_regular_file() ? error.text() : error.io.text();
}

std::string first_three(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size() && i < 3; ++i) out += (i ? ", " : "") + items[i];
  if (items.size() > 3) out += ", and " + std::to_string(items.size() - 3) + " more";
  return out;
}

struct FamilyScan {
  bool x25519 = false;
  bool hybrid = false;
};

void add_kinds(FamilyScan& scan, const std::optional<std::string>& header) {
  if (!header) return;
  for (bool hybrid : crypto::list_age_stanza_kinds(as_bytes(*header))) {
    (hybrid ? scan.hybrid : scan.x25519) = true;
  }
}

Result<void, std::string> verify_envelope_roundtrip(const Bytes& sealed,
                                                    const crypto::Passphrase& passphrase,
                                                    const crypto::IdentityList& expected,
                                                    std::string_view name) {
  auto opened = crypto::unlock_identity(sealed, passphrase);
  if (!opened) {
    return unexpected("verify " + std::string(name) + ": " + std::string(opened.error().message()));
  }
  auto secrets = [](const crypto::IdentityList& list) {
    std::vector<SecretString> out;
    out.push_back(crypto::identity_secret_string(list));
    for (const crypto::Identity& extra : list.extras()) {
      out.push_back(crypto::identity_secret_string(crypto::IdentityList(extra.clone())));
    }
    return out;
  };
  std::vector<SecretString> got = secrets(*opened), want = secrets(expected);
  bool same = got.size() == want.size();
  for (std::size_t i = 0; same && i < got.size(); ++i) same = got[i].view() == want[i].view();
  if (!same)
    return unexpected("verify " + std::string(name) + ": the envelope does not round-trip");
  return {};
}

Result<store::VaultStore, std::string> open_migration_store(
    const std::string& vault, const crypto::IdentityList& identities) {
  auto opened = store::open_vault_store_skip_legacy_migration(vault, identities);
  if (!opened) return unexpected("open store: " + store_text(opened.error()));
  return std::move(*opened);
}

Result<std::size_t, std::string> count_vault_entries(const store::VaultStore& opened,
                                                     const crypto::IdentityList& identities) {
  store::SharedReadBudget budget;
  auto names = store::list_entry_names(opened, identities, budget);
  if (!names) return unexpected("list entries: " + store_text(names.error()));
  for (const std::string& name : *names) {
    auto entry = store::load_entry(opened, name, identities, budget);
    if (!entry) return unexpected("list entries: " + store_text(entry.error()));
  }
  return names->size();
}

Result<void, std::string> rebuild_search_index(const std::string& vault,
                                               const store::VaultStore& opened,
                                               const crypto::IdentityList& identities) {
  struct stat st {};
  if (!real_file_ops().stat(join(vault, ".search-index"), st)) return {};
  auto built = store::build_search_index(opened, identities);
  if (!built) return unexpected("rebuild the search index: " + store_text(built.error()));
  return {};
}

std::string reencrypt_summary(std::string_view verb, const std::vector<std::string>& recipients,
                              std::size_t count) {
  std::string out = std::string(verb) + " " + std::to_string(count) + " entr" +
                    (count == 1 ? "y" : "ies") + " to " + std::to_string(recipients.size()) +
                    " recipient(s):\n";
  for (const std::string& r : recipients) out += "  " + r + "\n";
  return out;
}

Result<crypto::Identity, std::string> generate_hybrid_identity() {
  std::array<std::uint8_t, 32> seed{};
  if (!crypto::system_random().fill(seed)) {
    return unexpected(std::string("generate hybrid identity: random source unavailable"));
  }
  auto identity = crypto::Identity::from_hybrid_seed(seed);
  secure_wipe(seed.data(), seed.size());
  if (!identity) {
    return unexpected("generate hybrid identity: " +
                      std::string(crypto::primitive_error_text(identity.error())));
  }
  return std::move(*identity);
}

}  // namespace

Result<std::string, std::string> pq_backup_path(const std::string& vault_dir,
                                                const SessionClock& clock) {
  std::string trimmed = vault_dir;
  while (trimmed.size() > 1 && trimmed.ends_with('/')) trimmed.pop_back();
  std::size_t slash = trimmed.rfind('/');
  std::string name = utf8_lossy(slash == std::string::npos ? trimmed : trimmed.substr(slash + 1));
  if (name.empty() || name == "." || name == ".." || trimmed == "/") {
    return unexpected("vault path " + vault_dir + " has no final component");
  }
  std::string parent = slash == std::string::npos ? "."
                       : slash == 0               ? "/"
                                                  : trimmed.substr(0, slash);
  WallTime now = clock.now();
  if (now.seconds < 0) return unexpected(std::string("system clock: time before the Unix epoch"));
  std::string stem = name + "-pq-migration-" + std::to_string(now.seconds);
  struct stat st {};
  std::string first = join(parent, stem + ".tar.gz");
  if (!real_file_ops().stat(first, st)) return first;
  for (int n = 2; n <= 999; ++n) {
    std::string candidate = join(parent, stem + "-" + std::to_string(n) + ".tar.gz");
    if (!real_file_ops().stat(candidate, st)) return candidate;
  }
  return unexpected("backup target " + first + " already exists; move it aside and retry");
}

Result<std::optional<std::string>, std::string> read_age_header_bytes(const std::string& path) {
  FileOps& ops = real_file_ops();
  auto fd = ops.open(path, O_RDONLY | O_CLOEXEC);
  if (!fd) {
    if (fd.error().code == ENOENT) return std::optional<std::string>();
    return unexpected("open " + path + ": " + IoError::from(fd.error()).text());
  }
  UniqueFd file(*fd, ops);
  std::string data(65536, '\0');
  std::size_t filled = 0;
  while (filled < data.size()) {
    auto n = ops.read(file.get(), std::span(reinterpret_cast<std::uint8_t*>(data.data()) + filled,
                                            data.size() - filled));
    if (!n) {
      if (n.error().code == EINTR) continue;
      return unexpected("read " + path + ": " + IoError::from(n.error()).text());
    }
    if (*n == 0) break;
    filled += *n;
  }
  data.resize(filled);
  if (data.empty()) return std::optional<std::string>();
  for (std::size_t start = 0; start < data.size();) {
    std::size_t nl = data.find('\n', start);
    if (data.compare(start, 3, "---") == 0) {
      return std::optional<std::string>(data.substr(0, nl == std::string::npos ? nl : nl + 1));
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return std::optional<std::string>(std::move(data));
}

Result<void, std::string> walk_vault_tree(const std::string& dir, int depth,
                                          std::vector<std::string>& out) {
  if (depth >= 9) return {};
  FileOps& ops = real_file_ops();
  auto fd = ops.open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!fd) {
    if (fd.error().code == ENOENT) return {};
    return unexpected("read " + dir + ": " + IoError::from(fd.error()).text());
  }
  auto stream = ops.fdopendir(*fd);
  if (!stream) {
    (void)ops.close(*fd);
    return unexpected("read " + dir + ": " + IoError::from(stream.error()).text());
  }
  UniqueDir listing(*stream, ops);
  while (true) {
    auto entry = ops.readdir(listing.get());
    if (!entry) return unexpected("read " + dir + ": " + IoError::from(entry.error()).text());
    if (!*entry) break;
    const std::string& name = (*entry)->name;
    if (name == "." || name == "..") continue;
    std::string path = join(dir, name);
    struct stat st {};
    if (auto status = ops.lstat(path, st); !status) {
      return unexpected("stat " + path + ": " + IoError::from(status.error()).text());
    }
    if (S_ISDIR(st.st_mode)) {
      TRY(walk_vault_tree(path, depth + 1, out));
    } else if (S_ISREG(st.st_mode)) {
      std::size_t dot = name.rfind('.');
      if (dot != std::string::npos && dot > 0 && name.substr(dot + 1) == "age") out.push_back(path);
    }
  }
  return {};
}

std::uint8_t run_migrate_pq(const VaultSelection& selection, bool yes, bool dry_run) {
  auto run = [&]() -> CommandResult {
    std::string vault = TRY(resolve_vault_path(selection));
    TRY(require_initialized_vault(vault));
    SecretString passphrase_text = TRY(read_prompt_line("Passphrase: ", true));
    crypto::Passphrase passphrase = crypto::new_passphrase(as_bytes(passphrase_text.view()));
    if (!yes && !dry_run) {
      write_stderr(
          "Re-encrypt this vault from X25519 to hybrid mlkem768x25519 recipients (a verified "
          "backup is written first; the old key is kept in identity-legacy.age for reading older "
          "entries) (y/N): ");
      if (!TRY(read_confirmation_answer())) {
        write_stderr("Canceled\n");
        return {};
      }
    }

    std::string identity_path = join(vault, "identity.age");
    auto read = read_file_bounded(identity_path, UINT64_MAX);
    if (!read) {
      return unexpected("read vault identity (" + identity_path +
                        "): " + file_error_text(read.error()));
    }
    if (!*read)
      return unexpected(std::string("identity.age is missing — run `quillbox init` first"));
    const std::string previous = std::move(**read);
    auto unlocked = crypto::unlock_identity(as_bytes(previous), passphrase);
    if (!unlocked) return unexpected("unlock vault: " + std::string(unlocked.error().message()));

    FamilyScan scan;
    add_kinds(scan, TRY(read_age_header_bytes(join(vault, "manifest.age"))));
    std::vector<std::string> files;
    TRY(walk_vault_tree(join(vault, "entries"), 0, files));
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) add_kinds(scan, TRY(read_age_header_bytes(file)));

    bool hybrid_identity = unlocked->primary().is_hybrid();
    if (hybrid_identity && !scan.x25519) {
      write_stdout(
          "✓ The vault already encrypts to hybrid mlkem768x25519 recipients.\nNo migration is "
          "needed.\n");
      return {};
    }
    if (!hybrid_identity && scan.hybrid) {
      return unexpected(std::string(
          "refusing to migrate: entries and identity.age disagree about the key family. Restore "
          "the backup the migration took, then run `quillbox migrate pq` again."));
    }
    bool resumed = hybrid_identity;

    auto config_text = read_file_bounded(join(vault, "config.yaml"), UINT64_MAX);
    if (!config_text)
      return unexpected("read config.yaml: " + file_error_text(config_text.error()));
    if (*config_text) {
      auto config = core::parse_config(**config_text);
      if (!config) return unexpected("read config.yaml: " + config.error().message());
      if (config->vault && config->vault->pseudonymize_paths) {
        return unexpected(std::string(
            "refusing to migrate: this vault uses pseudonymized storage paths, which are derived "
            "from the identity key. Move the vault to plain paths (`quillbox config set "
            "vault.pseudonymize_paths false` and a restore) before migrating."));
      }
    }

    auto lines = sync::read_recipients_file(vault);
    if (!lines) return unexpected("read recipients.txt: " + lines.error().display());
    std::vector<std::string> classic, hybrid;
    for (const std::string& line : *lines) {
      auto parsed = crypto::parse_recipient(line);
      if (!parsed) {
        return unexpected("recipients.txt: invalid recipient: " +
                          std::string(parsed.error().message()));
      }
      (parsed->kind() == crypto::KeyKind::kHybrid ? hybrid : classic).push_back(line);
    }
    if (!classic.empty()) {
      return unexpected("refusing to migrate: recipients.txt lists " +
                        std::to_string(classic.size()) + " X25519 recipient(s) (" +
                        first_three(classic) +
                        "). A mixed-family vault cannot be re-encrypted; remove them or re-pair "
                        "each device with a hybrid key, then rerun `quillbox migrate pq`.");
    }

    std::optional<crypto::IdentityList> working;
    Bytes legacy_bytes, fresh_bytes;
    if (!resumed) {
      crypto::Identity fresh = TRY(generate_hybrid_identity());
      auto legacy_sealed = crypto::seal_identity(*unlocked, passphrase, kSealParams);
      if (!legacy_sealed) {
        return unexpected("wrap the legacy identity: " +
                          std::string(legacy_sealed.error().message()));
      }
      crypto::IdentityList fresh_only(fresh.clone());
      auto fresh_sealed = crypto::seal_identity(fresh_only, passphrase, kSealParams);
      if (!fresh_sealed) {
        return unexpected("wrap the hybrid identity: " +
                          std::string(fresh_sealed.error().message()));
      }
      TRY(verify_envelope_roundtrip(*legacy_sealed, passphrase, *unlocked, "identity-legacy.age"));
      TRY(verify_envelope_roundtrip(*fresh_sealed, passphrase, fresh_only, "identity.age"));
      legacy_bytes = std::move(*legacy_sealed);
      fresh_bytes = std::move(*fresh_sealed);
      std::vector<crypto::Identity> extras;
      extras.push_back(unlocked->primary().clone());
      for (const crypto::Identity& extra : unlocked->extras()) extras.push_back(extra.clone());
      working.emplace(std::move(fresh), std::move(extras));
    } else {
      crypto::IdentityList loaded =
          sync::load_legacy_identity(vault, std::move(*unlocked), passphrase);
      if (loaded.extras().empty()) {
        return unexpected(std::string(
            "cannot resume: identity.age is hybrid but entries written before the migration "
            "remain and identity-legacy.age is missing or does not decrypt. Restore the backup "
            "the migration took, then run `quillbox migrate pq` again."));
      }
      working.emplace(std::move(loaded));
    }

    // One open serves the count, the re-encryption and the index.
    store::VaultStore opened = TRY(open_migration_store(vault, *working));
    std::size_t count = TRY(count_vault_entries(opened, *working));
    std::vector<std::string> recipients = {crypto::identity_to_recipient(*working)};
    recipients.insert(recipients.end(), hybrid.begin(), hybrid.end());
    std::string backup = TRY(pq_backup_path(vault));
    if (dry_run) {
      write_stdout(reencrypt_summary("Would re-encrypt", recipients, count) +
                   "  Backup would be written to " + backup + "\n");
      return {};
    }

    // The repository goes into the backup too: the verification restores the archive and
    // compares the whole tree with the vault.
    auto written = sync::write_backup_manifest(vault, backup, false,
                                               sync::BackupSelection{.everything = true}, {});
    if (!written) return unexpected("backup failed: " + written.error());
    std::string backup_dir = backup.substr(0, backup.rfind('/'));
    auto verified = sync::verify_backup_by_restore(vault, written->archive_path, backup_dir);
    if (!verified) return unexpected("verify backup: " + verified.error());

    if (!resumed) {
      std::string legacy_path = join(vault, "identity-legacy.age");
      std::string_view legacy_text(reinterpret_cast<const char*>(legacy_bytes.data()),
                                   legacy_bytes.size());
      if (auto w = write_file_atomic(legacy_path, legacy_text); !w) {
        return unexpected("write " + legacy_path + ": " + file_error_text(w.error()));
      }
      std::string_view fresh_text(reinterpret_cast<const char*>(fresh_bytes.data()),
                                  fresh_bytes.size());
      if (auto w = write_file_atomic(identity_path, fresh_text); !w) {
        (void)write_file_atomic(identity_path, previous);
        (void)real_file_ops().unlink(legacy_path);
        return unexpected("write " + identity_path + ": " + file_error_text(w.error()) +
                          " (identity.age restored; nothing was re-encrypted)");
      }
    }

    std::vector<crypto::Recipient> parsed;
    for (const std::string& text : recipients) {
      auto r = crypto::parse_recipient(text);
      if (!r) return unexpected("recipient " + text + ": " + std::string(r.error().message()));
      parsed.push_back(std::move(*r));
    }
    TRY(sync::reencrypt_store_entries(opened, *working, parsed));
    TRY(rebuild_search_index(vault, opened, *working));

    write_stdout(reencrypt_summary("Re-encrypted", recipients, count) +
                 "  Verified backup: " + written->archive_path + " (" + std::to_string(*verified) +
                 " member(s))\n  Previous X25519 identity: identity-legacy.age (decrypt-only, "
                 "same passphrase)\nOld ciphertexts remain in git history and earlier backups — "
                 "see docs/migration-pq.md.\n");

    // A cached unlock holds the previous identity; it must not outlive the migration.
    if (is_valid_utf8(vault)) {
      CommandKeyring keyring = open_command_keyring();
      if (auto cleared = keyring.sessions->clear_session(vault); !cleared) {
        write_stderr("Warning: could not end the cached CLI session: " + cleared.error().message() +
                     "; an identity cached before this point may still be live\n");
      }
    }
    return {};
  };
  return exit_code_from_result(run());
}

}  // namespace quillbox::cli
