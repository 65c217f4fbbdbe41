#include "sync/archive/backup_command.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/files.hpp"
#include "base/utf8.hpp"
#include "sync/credential_paths.hpp"

namespace quillbox::sync {
namespace {

std::string system_text(int code) { return IoError::from_errno(code).text(); }

std::string to_decimal(MtimeNs value) {
  if (value == 0) return "0";
  bool negative = value < 0;
  std::string digits;
  while (value != 0) {
    int digit = static_cast<int>(value % 10);
    digits.push_back(static_cast<char>('0' + (negative ? -digit : digit)));
    value /= 10;
  }
  if (negative) digits.push_back('-');
  std::reverse(digits.begin(), digits.end());
  return digits;
}

BackupMemberCandidate candidate_of(const struct stat& st, std::string name) {
  return {mtime_ns_of(st), static_cast<std::uint64_t>(st.st_size), st.st_dev, st.st_ino, st.st_mode,
          std::move(name)};
}

Result<std::vector<std::string>, std::string> list_names(const std::string& dir, FileOps& ops) {
  auto fail = [&](int code) {
    return "backup failed: open " + utf8_lossy(dir) + ": " + system_text(code);
  };
  auto fd = ops.open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!fd) return unexpected(fail(fd.error().code));
  auto stream = ops.fdopendir(*fd);
  if (!stream) {
    (void)ops.close(*fd);
    return unexpected(fail(stream.error().code));
  }
  UniqueDir listing(*stream, ops);
  std::vector<std::string> names;
  while (true) {
    auto entry = ops.readdir(listing.get());
    if (!entry) return unexpected(fail(entry.error().code));
    if (!*entry) break;
    if ((*entry)->name != "." && (*entry)->name != "..") names.push_back((*entry)->name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool unchanged(const BackupMemberCandidate& c, const struct stat& st) {
  return S_ISREG(st.st_mode) && c.size == static_cast<std::uint64_t>(st.st_size) &&
         c.mode == st.st_mode && c.mtime_ns == mtime_ns_of(st) && c.device == st.st_dev &&
         c.inode == st.st_ino;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

BackupFailure text_failure(std::string text) {
  return BackupFailure{std::move(text), std::nullopt};
}

}  // namespace

std::string backup_member_line(const BackupMemberCandidate& c) {
  return "backup-member-v1|" + c.name + "|" + std::to_string(c.size) + "|" +
         std::to_string(c.mode) + "|" + to_decimal(c.mtime_ns) + "|" + std::to_string(c.device) +
         "|" + std::to_string(c.inode);
}

Result<void, std::string> collect_backup_candidates(const std::string& vault_root,
                                                    const std::string& relative,
                                                    std::vector<BackupMemberCandidate>& out,
                                                    FileOps& ops) {
  const std::string path = vault_root + "/" + relative;
  struct stat st {};
  if (auto got = ops.lstat(path, st); !got) {
    return unexpected("backup failed: lstat " + utf8_lossy(path) + ": " +
                      system_text(got.error().code));
  }
  if (S_ISLNK(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) {
    for (const std::string& name : TRY(list_names(path, ops))) {
      TRY(collect_backup_candidates(vault_root, relative + "/" + name, out, ops));
    }
    return {};
  }
  std::string name = utf8_lossy(relative);
  std::replace(name.begin(), name.end(), '\\', '/');
  out.push_back(candidate_of(st, std::move(name)));
  return {};
}

Result<BackupWriteResult, std::string> write_backup_or_clean_up(
    const std::string& vault_root, const std::string& archive_path, bool exclude_git,
    const BackupSelection& selection, std::vector<ApprovedBackupMember> approved, FileOps& ops) {
  auto result = write_backup_manifest(vault_root, archive_path, exclude_git, selection,
                                      std::move(approved), ops);
  if (result) return result;
  if ((selection.include_config || selection.include_secrets) && !selection.everything) {
    const std::string archive = backup_archive_path(archive_path);
    (void)ops.unlink(archive);
    (void)ops.unlink(archive + ".manifest.json");
  }
  return unexpected("backup failed: " + result.error());
}

Result<BackupReport, BackupFailure> run_backup(const std::string& vault_root,
                                               const std::string& archive_path,
                                               const BackupOptions& options,
                                               BackupApproval& approval,
                                               const SecretKeyLister& secret_keys, FileOps& ops) {
  const bool include_secrets = options.include_secrets;
  const bool include_config = options.include_config || include_secrets;
  std::vector<BackupMemberCandidate> candidates;
  if (include_config) {
    const std::string config = vault_root + "/config.yaml";
    struct stat st {};
    if (auto got = ops.lstat(config, st); !got) {
      if (got.error().code != ENOENT) {
        return unexpected(text_failure("backup failed: lstat " + utf8_lossy(config) + ": " +
                                       system_text(got.error().code)));
      }
    } else if (S_ISREG(st.st_mode)) {
      candidates.push_back(candidate_of(st, "config.yaml"));
    }
    if (include_secrets) {
      auto names = list_names(vault_root, ops);
      if (!names) return unexpected(text_failure(std::move(names).error()));
      for (const std::string& name : *names) {
        if (!is_mcp_token_path(name)) continue;
        if (auto found = collect_backup_candidates(vault_root, name, candidates, ops); !found) {
          return unexpected(text_failure(std::move(found).error()));
        }
      }
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
  }

  std::vector<ApprovedBackupMember> approved;
  std::optional<std::vector<std::string>> plaintext_keys;
  if (!candidates.empty()) {
    std::vector<std::string> lines;
    std::vector<std::pair<std::string, std::string>> members;
    for (const BackupMemberCandidate& c : candidates) {
      lines.push_back("member: " + c.name + " (" + std::to_string(c.size) + " bytes)");
      members.emplace_back(c.name, backup_member_line(c));
    }
    if (auto granted = approval.approve(lines, members); !granted) {
      return unexpected(BackupFailure{{}, granted.error()});
    }
    const std::string changed_suffix = " changed after the approval; no archive was written";
    for (const BackupMemberCandidate& c : candidates) {
      const std::string path = vault_root + "/" + c.name;
      struct stat st {};
      if (auto got = ops.lstat(path, st); !got) {
        return unexpected(text_failure("backup failed: lstat " + utf8_lossy(path) + ": " +
                                       system_text(got.error().code)));
      }
      if (!unchanged(c, st))
        return unexpected(text_failure("config_changed: member " + c.name + changed_suffix));
      auto fd = ops.open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (!fd) {
        return unexpected(text_failure("backup failed: open " + utf8_lossy(path) + ": " +
                                       system_text(fd.error().code)));
      }
      UniqueFd file(*fd, ops);
      std::string data;
      std::vector<std::uint8_t> block(65536);
      while (true) {
        auto got = ops.read(file.get(), block);
        if (!got) {
          if (got.error().code == EINTR) continue;
          return unexpected(text_failure("backup failed: open " + utf8_lossy(path) + ": " +
                                         system_text(got.error().code)));
        }
        if (*got == 0) break;
        data.append(reinterpret_cast<const char*>(block.data()), *got);
        // A file that grows past what was approved is a change; stop reading there.
        if (data.size() > c.size) break;
      }
      if (!ops.lstat(path, st) || !unchanged(c, st) || data.size() != c.size) {
        return unexpected(text_failure("config_changed: member " + c.name + changed_suffix));
      }
      approved.push_back({c.mtime_ns, c.size, c.device, c.inode, c.mode, c.name, std::move(data)});
    }
    for (const ApprovedBackupMember& member : approved) {
      if (member.name != "config.yaml") continue;
      auto keys = secret_keys(member.data);
      std::vector<std::string> sorted = keys ? *keys : std::vector<std::string>{};
      std::sort(sorted.begin(), sorted.end());
      sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
      if (include_secrets) {
        plaintext_keys = sorted;
      } else if (!keys) {
        return unexpected(text_failure(
            "config_has_secrets: config.yaml cannot be analysed for secret-bearing keys, so it "
            "cannot be proven free of plaintext secrets; resolve that first or include it "
            "deliberately with --include-secrets."));
      } else if (!sorted.empty()) {
        return unexpected(text_failure(
            "config_has_secrets: config.yaml holds plaintext secret values that the vault does "
            "not encrypt (" +
            joined(sorted) +
            "). Store them as quillbox:// references (`quillbox config migrate-secrets`), or "
            "include them deliberately with --include-secrets."));
      }
    }
    if (!approval.approval_recorded()) {
      return unexpected(text_failure("backup failed: the approval was not recorded"));
    }
    if (auto recorded = approval.record_access(); !recorded) {
      return unexpected(BackupFailure{{}, recorded.error()});
    }
  }

  auto written = write_backup_or_clean_up(vault_root, archive_path, options.exclude_git,
                                          BackupSelection{false, include_config, include_secrets},
                                          std::move(approved), ops);
  if (!written) return unexpected(text_failure(std::move(written).error()));
  BackupReport report;
  report.archive_path = written->archive_path;
  const auto& classes = written->classes;
  if (std::find(classes.begin(), classes.end(), kClassConfig) != classes.end()) {
    report.warnings.push_back(
        "Warning: Including config.yaml: it holds configuration that is not encrypted by the "
        "vault. Secret values must be quillbox:// references.");
    if (plaintext_keys && !plaintext_keys->empty()) {
      report.warnings.push_back(
          "Warning: config.yaml carries plaintext secret values: " + joined(*plaintext_keys) +
          ". They are not encrypted by the vault; store them as quillbox:// references "
          "(`quillbox config migrate-secrets`) or rotate them.");
    }
  }
  if (std::find(classes.begin(), classes.end(), kClassAgentTokens) != classes.end()) {
    report.warnings.push_back("Warning: Including agent tokens: " +
                              joined(backup_class_members(*written, kClassAgentTokens)) +
                              ". They are bearer credentials and are not encrypted by the vault.");
  }
  return report;
}

}  // namespace quillbox::sync
