#include "sync/archive/restore.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>

#include "base/files.hpp"
#include "base/utf8.hpp"
#include "core/config_read.hpp"
#include "store/data_safety_gate.hpp"
#include "store/entry_names.hpp"
#include "store/vault_files.hpp"
#include "store/vault_lock.hpp"
#include "store/vault_open.hpp"
#include "store/vault_store.hpp"
#include "sync/archive/archive.hpp"
#include "sync/archive/member_extract.hpp"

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

// Created or truncated, mode 0600, written and synced. Not through the gated helpers: the
// restore holds the vault lock and is itself the change the gate was asked about.
Result<void, std::string> write_config(const std::string& path, std::string_view text,
                                       FileOps& ops) {
  auto fd = ops.open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (!fd) return unexpected(failed("write config.yaml: " + IoError::from(fd.error()).text()));
  UniqueFd file(*fd, ops);
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (auto written = write_all(file.get(), bytes, ops); !written) {
    return unexpected(failed("write config.yaml: " + written.error().text()));
  }
  if (auto synced = sync_retrying(file.get(), ops); !synced) {
    return unexpected(failed("write config.yaml: " + synced.error().text()));
  }
  return {};
}

bool exists_following(const std::string& path, FileOps& ops) {
  struct stat st {};
  return ops.stat(path, st).has_value();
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
  if (!exists_following(root + "/identity.age", ops)) {
    return unexpected(failed("missing required file: identity.age"));
  }
  const std::string config_path = root + "/config.yaml";
  if (!exists_following(config_path, ops)) {
    std::string quoted;
    for (char c : vault_path) {
      quoted.push_back(c);
      if (c == '\'') quoted.push_back('\'');
    }
    TRY(write_config(config_path, "vault_dir: '" + quoted + "'\n", ops));
  }
  if (!exists_following(config_path, ops)) {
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
    TRY(write_config(config_path, add_pseudonymize_setting(**text), ops));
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
  if (!exists_following(root + "/entries", ops)) {
    return unexpected(failed("missing entries directory"));
  }
  return skipped;
}

Result<RestoreOutcome, std::string> restore_backup_archive(const std::string& vault_path,
                                                           const std::string& archive_path,
                                                           const RestoreOptions& options,
                                                           const Environment& env, FileOps& ops) {
  if (exists_following(vault_path, ops)) {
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
  ExtractOptions extract;
  extract.replace_existing = true;
  extract.skip = [&options](std::string_view name) {
    return skip_restore_member(options.with_config, options.with_secrets, name);
  };
  auto report = extract_archive_members(copy->descriptor.get(), archive_path, root, extract, ops);
  if (!report) return unexpected(failed(report.error().text()));

  RestoreOutcome outcome;
  outcome.restored = std::move(report->restored);
  outcome.skipped = TRY(finish_restored_vault(root, vault_path, std::move(report->skipped), ops));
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
  // The lock is released when `locked` goes, after the vault is whole.
  return outcome;
}

}  // namespace quillbox::sync
