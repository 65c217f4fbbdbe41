#include "sync/archive/restore.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>

#include "base/files.hpp"
#include "base/utf8.hpp"
#include "core/config_read.hpp"
#include "store/entries/entry_names.hpp"
#include "store/manifest/manifest.hpp"
#include "store/manifest/manifest_verify.hpp"
#include "store/vault/data_safety_gate.hpp"
#include "store/vault/generation_marker.hpp"
#include "store/vault/vault_files.hpp"
#include "store/vault/vault_lock.hpp"
#include "store/vault/vault_open.hpp"
#include "store/vault/vault_store.hpp"
#include "sync/archive/archive.hpp"
#include "sync/archive/member_extract.hpp"
#include "sync/archive/staged_replace.hpp"

namespace quillbox::sync {
namespace {

constexpr std::string_view kLayoutMarker = ".quillbox-layout";

bool same_layout(const store::VaultLayoutFiles& a, const store::VaultLayoutFiles& b) {
  return a.marker == b.marker && a.identity == b.identity && a.config == b.config &&
         a.manifest == b.manifest && a.recipients == b.recipients && a.entries == b.entries;
}

std::string failed(std::string_view text) { return "restore failed: " + std::string(text); }

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

// A file of the root replaced through a temporary file beside it, synced, with mode 0600 or the
// mode of the file it replaces. Never written in place: in the staged copy the old file is the
// vault's own. Not through the gated helpers: the restore holds the vault lock and is itself the
// change the gate was asked about.
Result<void, std::string> replace_file(const std::string& root, std::string_view name,
                                       std::string_view text, FileOps& ops) {
  const std::string path = root + "/" + std::string(name);
  auto fail = [name](const std::string& why) {
    return unexpected(failed("write " + std::string(name) + ": " + why));
  };
  mode_t mode = 0600;
  struct stat st {};
  if (ops.lstat(path, st) && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  auto temp = create_restore_temp_file(root, ops);
  if (!temp) return fail(temp.error().text());
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  auto done = [&]() -> Result<void, IoError> {
    TRY(write_all(temp->fd.get(), bytes, ops));
    if (auto changed = ops.fchmod(temp->fd.get(), mode); !changed) {
      return unexpected(IoError::from(changed.error()));
    }
    TRY(sync_retrying(temp->fd.get(), ops));
    if (auto closed = temp->fd.close(); !closed) return unexpected(IoError::from(closed.error()));
    if (auto moved = ops.rename(temp->path, path); !moved) {
      return unexpected(IoError::from(moved.error()));
    }
    return {};
  }();
  if (!done) {
    (void)ops.unlink(temp->path);
    return fail(done.error().text());
  }
  return {};
}

Result<void, std::string> write_config(const std::string& root, std::string_view text,
                                       FileOps& ops) {
  return replace_file(root, "config.yaml", text, ops);
}

// Whether the path exists, following links. Any failure but its absence is an error: taking
// an unreadable file for a missing one would write a fresh one over it.
Result<bool, std::string> exists_following(const std::string& path, FileOps& ops) {
  struct stat st {};
  auto got = ops.stat(path, st);
  if (got) return true;
  if (got.error().code == ENOENT || got.error().code == ENOTDIR) return false;
  return unexpected(
      failed("stat " + utf8_lossy(path) + ": " + go_style_io_error(IoError::from(got.error()))));
}

// What the command's final check asks of the restored vault, made before it replaces the old
// one: "identity.age" and "config.yaml" regular files.
Result<void, RestoreError> check_initialized(const std::string& root, FileOps& ops) {
  for (const char* name : {"/identity.age", "/config.yaml"}) {
    struct stat st {};
    if (!ops.stat(root + name, st) || !S_ISREG(st.st_mode)) {
      return unexpected(RestoreError("vault not initialized. Run 'quillbox init' first", true));
    }
  }
  return {};
}

// Removes the staged tree unless it took the vault's place.
class StagedCleanup {
 public:
  StagedCleanup(std::string path, FileOps& ops) : path_(std::move(path)), ops_(&ops) {}
  ~StagedCleanup() {
    if (!path_.empty()) (void)remove_tree(path_, *ops_);
  }
  StagedCleanup(const StagedCleanup&) = delete;
  StagedCleanup& operator=(const StagedCleanup&) = delete;
  void release() { path_.clear(); }

 private:
  std::string path_;
  FileOps* ops_;
};

// The marker when it is bound to the vault's root, to be bound again to the root the staged tree
// becomes: the binding names the root's inode, which the swap changes. A marker bound elsewhere
// (or none) stays as it is.
Result<std::optional<store::Marker>, std::string> bound_marker(const std::string& root,
                                                               FileOps& ops) {
  const std::string path = root + "/" + std::string(store::kMarkerName);
  auto text = read_file_bounded(path, store::kMarkerPathLimit, ops);
  if (!text) {
    if (text.error().is_not_regular_file() || text.error().io.os_code == 0) return std::nullopt;
    return unexpected(failed("read " + utf8_lossy(path) + ": " + text.error().text()));
  }
  if (!*text) return std::nullopt;
  std::optional<store::Marker> marker = store::parse_marker(**text);
  struct stat st {};
  if (auto got = ops.stat(root, st); !got) {
    return unexpected(
        failed("stat " + utf8_lossy(root) + ": " + go_style_io_error(IoError::from(got.error()))));
  }
  if (!marker || marker->vault_id != store::compute_vault_id(root, st.st_ino)) return std::nullopt;
  return marker;
}

Result<void, std::string> rebind_marker(const StagedTree& staged, const std::string& root,
                                        store::Marker marker, FileOps& ops) {
  struct stat st {};
  if (auto got = ops.stat(staged.path, st); !got) {
    return unexpected(failed("stat " + utf8_lossy(staged.path) + ": " +
                             go_style_io_error(IoError::from(got.error()))));
  }
  marker.vault_id = store::compute_vault_id(root, static_cast<std::uint64_t>(st.st_ino));
  std::optional<std::string> text = store::serialize_marker(marker);
  if (!text) return unexpected(failed("encode marker: path contains invalid UTF-8 characters"));
  return replace_file(staged.path, store::kMarkerName, *text, ops);
}

// The archive's entry members against the archive's manifest, in the restored tree: every name
// it lists present with its digest, and no entry member it does not list. Entry files the
// archive does not carry are the old vault's and may be unlisted.
Result<void, std::string> check_restored_entries(const std::string& root,
                                                 const std::vector<std::string>& restored,
                                                 const RestoreOptions& options, FileOps& ops) {
  if (std::find(restored.begin(), restored.end(), store::kManifestFileName) == restored.end()) {
    return {};
  }
  auto check = [&]() -> Result<store::VerifyReport, std::string> {
    if (!options.unlock_identity) return unexpected(std::string("no identity to open it with"));
    crypto::IdentityList identity = TRY(options.unlock_identity(root));
    auto store = store::open_vault_store_read_only(root, ops);
    if (!store) return unexpected(store.error().display());
    auto report = store::verify_entries_against_manifest(*store, identity);
    if (!report) return unexpected(report.error().display());
    return std::move(*report);
  }();
  if (!check) return unexpected(failed("cannot check the archive's manifest: " + check.error()));
  std::vector<std::string> unlisted;
  for (const std::string& name : check->unknown) {
    const std::string member = "entries/" + name;
    if (std::find(restored.begin(), restored.end(), member) != restored.end()) {
      unlisted.push_back(member);
    }
  }
  std::string faults;
  auto add = [&faults](std::string_view label, const std::vector<std::string>& names) {
    if (names.empty()) return;
    if (!faults.empty()) faults += "; ";
    faults += std::string(label) + ": " + joined(names);
  };
  add("changed", check->tampered);
  add("missing", check->missing);
  add("not listed", unlisted);
  if (faults.empty()) return {};
  return unexpected(failed("the archive's entries do not match its manifest (" + faults +
                           "); the vault was not changed"));
}

// The members written over the staged copy, which is then made whole, checked and synced.
Result<void, RestoreError> build_staged_vault(const StagedTree& staged, const std::string& root,
                                              const std::string& vault_path, int archive,
                                              const std::string& archive_path,
                                              const RestoreOptions& options,
                                              const std::optional<store::Marker>& marker,
                                              RestoreOutcome& outcome, FileOps& ops) {
  ExtractOptions extract;
  extract.replace_existing = true;
  extract.write_in_place_when_denied = false;
  extract.sync_files = true;
  extract.skip = [&options](std::string_view name) {
    return skip_restore_member(options.with_config, options.with_secrets, name);
  };
  auto report = extract_archive_members(archive, archive_path, staged.path, extract, ops);
  if (!report) return unexpected(failed(report.error().text()));
  outcome.restored = std::move(report->restored);
  outcome.skipped =
      TRY(finish_restored_vault(staged.path, vault_path, std::move(report->skipped), ops));
  TRY(check_restored_entries(staged.path, outcome.restored, options, ops));
  if (marker) TRY(rebind_marker(staged, root, *marker, ops));
  TRY(check_initialized(staged.path, ops));
  if (auto sealed = seal_staged_tree(staged, ops); !sealed) {
    return unexpected(failed(sealed.error().text()));
  }
  return {};
}

// Error texts name the vault, not the copy the restore worked in.
std::string shown_at(std::string text, const std::string& staged, const std::string& root) {
  for (std::size_t at = text.find(staged); at != std::string::npos;
       at = text.find(staged, at + root.size())) {
    text.replace(at, staged.size(), root);
  }
  return text;
}

}  // namespace

bool skip_restore_member(bool with_config, bool with_secrets, std::string_view name) {
  return classify_restore_member(with_config, with_secrets, name).verdict ==
         RestoreMemberClass::Verdict::kNeedsOption;
}

std::string add_pseudonymize_setting(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(pos));
      break;
    }
    lines.emplace_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  bool found = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with("vault:")) continue;
    std::string_view trimmed = lines[i];
    while (!trimmed.empty() &&
           (trimmed.back() == ' ' || trimmed.back() == '\t' || trimmed.back() == '\r')) {
      trimmed.remove_suffix(1);
    }
    if (trimmed.ends_with("{}")) lines[i] = "vault:";
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i) + 1, "  pseudonymize_paths: true");
    found = true;
    break;
  }
  if (!found) {
    lines.insert(lines.begin(), {"vault:", "  pseudonymize_paths: true"});
  }
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

Result<std::vector<std::string>, std::string> finish_restored_vault(
    const std::string& root, const std::string& vault_path, std::vector<std::string> skipped,
    FileOps& ops) {
  if (!TRY(exists_following(root + "/identity.age", ops))) {
    return unexpected(failed("missing required file: identity.age"));
  }
  const std::string config_path = root + "/config.yaml";
  if (!TRY(exists_following(config_path, ops))) {
    std::string quoted;
    for (char c : vault_path) {
      quoted.push_back(c);
      if (c == '\'') quoted.push_back('\'');
    }
    TRY(write_config(root, "vault_dir: '" + quoted + "'\n", ops));
  }
  if (!TRY(exists_following(config_path, ops))) {
    return unexpected(failed("missing required file: config.yaml"));
  }
  auto text = read_file_bounded(config_path, store::kStoreFileLimit, ops);
  if (!text || !*text) {
    std::string why =
        text ? IoError::from_errno(ENOENT).text()
             : (text.error().is_not_regular_file() ? text.error().text() : text.error().io.text());
    return unexpected(failed("read config.yaml: " + why));
  }
  std::vector<std::string> warnings;
  std::atomic<bool> once{false};
  auto config = core::parse_config_yaml(**text, warnings, once);
  bool pseudonymize = config && config->vault && config->vault->pseudonymize_paths;
  bool marker = store::read_layout_marker(root, ops) == store::LayoutMarkerState::kPresent;
  if (marker && !pseudonymize) {
    TRY(write_config(root, add_pseudonymize_setting(**text), ops));
  } else if (!marker && pseudonymize) {
    if (auto written = store::write_layout_marker(root, ops); !written) {
      return unexpected(failed("publish layout metadata: " + written.error().display()));
    }
  } else if (!marker) {
    auto probed = store::probe_vault_dir(root, ops);
    if (!probed) return unexpected(failed("inspect entry layout: " + probed.error().display()));
    if (*probed) {
      return unexpected(failed(
          "pseudonymized entry names without layout metadata; restore with --with-config or use "
          "a backup that carries " +
          std::string(kLayoutMarker)));
    }
  }
  if (!TRY(exists_following(root + "/entries", ops))) {
    return unexpected(failed("missing entries directory"));
  }
  return skipped;
}

Result<RestoreOutcome, RestoreError> restore_backup_archive(const std::string& vault_path,
                                                            const std::string& archive_path,
                                                            const RestoreOptions& options,
                                                            const Environment& env, FileOps& ops) {
  if (TRY(exists_following(vault_path, ops))) {
    if (auto gate = store::run_data_safety_gate(vault_path, ops); !gate) {
      return unexpected(gate.error().display());
    }
  }
  struct stat st {};
  if (auto got = ops.stat(archive_path, st); !got) {
    return unexpected("archive not found: stat " + utf8_lossy(archive_path) + ": " +
                      go_style_io_error(IoError::from(got.error())));
  }
  store::VaultLayoutFiles before = store::detect_vault_layout_files(vault_path, ops);
  auto copy = create_private_archive_copy(archive_path, env, ops);
  if (!copy) return unexpected(failed(copy.error().text()));
  auto listed = list_checked_archive_members(copy->descriptor.get(), archive_path, ops);
  if (!listed) return unexpected(failed(listed.error().text()));

  std::string refusals;
  std::size_t refused = 0;
  bool has_layout_marker = false;
  bool has_identity = false;
  for (const ListedMember& member : *listed) {
    RestoreMemberClass verdict =
        classify_restore_member(options.with_config, options.with_secrets, member.name);
    if (verdict.verdict == RestoreMemberClass::Verdict::kRefused) {
      ++refused;
      refusals += "  - " + member.name + ": " + verdict.detail + "\n";
    }
    if (member.name == kLayoutMarker) has_layout_marker = true;
    if (member.name == "identity.age" && !member.is_dir) has_identity = true;
  }
  if (refused > 0) {
    return unexpected(failed("refused archive: " + std::to_string(refused) +
                             " member(s) are not vault content or are denied state\n" + refusals +
                             "No file was written."));
  }
  if (!has_layout_marker && !options.with_config) {
    for (const ListedMember& member : *listed) {
      if (store::is_pseudonymized_entry_path(member.name)) {
        return unexpected(failed(
            "archive has pseudonymized entry names but no " + std::string(kLayoutMarker) +
            " marker; open the original vault once with this version to publish the marker and "
            "back it up again, or restore with --with-config to supply the authoritative config"));
      }
    }
  }
  if (!has_identity) return unexpected(failed("missing required file: identity.age"));

  if (auto made = create_restore_vault_dir(vault_path, ops); !made) {
    return unexpected(failed(made.error().text()));
  }
  auto locked = store::acquire_vault_lock_at(vault_path, ops);
  if (!locked) return unexpected(failed("cannot lock the vault: " + locked.error().display()));
  const std::string root = locked->first;
  if (!same_layout(before, store::detect_vault_layout_files(root, ops))) {
    return unexpected(failed("destination was initialized while preparing the restore"));
  }
  if (auto made = create_dirs_nofollow(root, 0700, ops); !made) {
    return unexpected(failed("create vault directory: mkdir " + utf8_lossy(made.error().path) +
                             ": " + made.error().message));
  }
  if (!ops.lstat(root, st) || !S_ISDIR(st.st_mode)) {
    return unexpected(failed(ArchiveError::not_a_directory(root).text()));
  }
  // All or nothing from here: the members go into a copy of the vault made beside it, which is
  // checked and synced there and then takes the vault's place whole.
  std::optional<store::Marker> marker = TRY(bound_marker(root, ops));
  auto staged = stage_tree_copy(root, {std::string(store::kLockName)}, ops);
  if (!staged) return unexpected(failed(staged.error().text()));
  StagedCleanup cleanup(staged->path, ops);
  // Locked, the copy makes whoever opens the vault right after the swap wait until the restore
  // has finished.
  auto staged_lock = store::acquire_vault_lock_at(staged->path, ops);
  if (!staged_lock) {
    return unexpected(shown_at(failed("cannot lock the vault: " + staged_lock.error().display()),
                               staged->path, root));
  }
  RestoreOutcome outcome;
  if (auto built = build_staged_vault(*staged, root, vault_path, copy->descriptor.get(),
                                      archive_path, options, marker, outcome, ops);
      !built) {
    RestoreError error = std::move(built).error();
    error.message = shown_at(std::move(error.message), staged->path, root);
    return unexpected(std::move(error));
  }
  auto aside = swap_staged_tree(*staged, root, ops);
  if (!aside) return unexpected(failed("replace the vault: " + aside.error().text()));
  cleanup.release();
  // The old vault goes only once the swap is on disk; otherwise it stays where it was moved.
  auto removed = sync_directory(parent_directory(root), ops);
  if (removed) removed = remove_tree(*aside, ops);
  std::vector<std::string> config_names;
  std::vector<std::string> token_names;
  for (const std::string& name : outcome.skipped) {
    if (name == "config.yaml") config_names.push_back(name);
    if (name.starts_with("mcp-token")) token_names.push_back(name);
  }
  if (!config_names.empty()) {
    outcome.warnings.push_back("Warning: the archive carries " + joined(config_names) +
                               "; it was not written (restore it with --with-config).");
  }
  if (!token_names.empty()) {
    outcome.warnings.push_back("Warning: the archive carries agent tokens (" + joined(token_names) +
                               "); they were not written (restore them with --with-secrets).");
  }
  if (!removed) {
    outcome.warnings.push_back("Warning: the previous vault was kept at " + utf8_lossy(*aside) +
                               ": " + removed.error());
  }
  // The locks are released when they go, after the vault is whole.
  return outcome;
}

}  // namespace quillbox::sync
