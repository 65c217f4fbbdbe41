// The backup operation below the command frame. By default the archive holds only the vault's own
// (encrypted) files and nothing is asked. "config.yaml" and the agent token stores are not
// encrypted by the vault: they are added only on request, listed with their file status, approved
// once through the value gate, read after the approval and archived from memory; the archive
// writer refuses any of them that changed or appeared since.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_ops.hpp"
#include "base/gate_refusal.hpp"
#include "base/result.hpp"
#include "sync/archive/backup_writer.hpp"

namespace quillbox::sync {

// One file that needs approval, with its status (links not followed).
struct BackupMemberCandidate {
  MtimeNs mtime_ns = 0;
  std::uint64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t mode = 0;
  std::string name;
};

// "backup-member-v1|{name}|{size}|{mode}|{mtime_ns}|{device}|{inode}": what the approval binds.
std::string backup_member_line(const BackupMemberCandidate& candidate);

// The value gate as the backup sees it; the command body adapts its ValueGate to this.
class BackupApproval {
 public:
  virtual ~BackupApproval() = default;
  // One whole-vault approval with the operation "backup": the lines shown ("member: {} ({}
  // bytes)") and, per member, its name and member line (whose SHA-256 the gate binds).
  virtual Result<void, GateRefusal> approve(
      const std::vector<std::string>& lines,
      const std::vector<std::pair<std::string, std::string>>& members) = 0;
  // Whether the granted approval left its record in the gate.
  virtual bool approval_recorded() const = 0;
  // Hands the approval to the gate's audit sink.
  virtual Result<void, GateRefusal> record_access() = 0;
};

struct BackupOptions {
  bool exclude_git = false;
  bool include_config = false;
  bool include_secrets = false;  // implies include_config
};

struct BackupReport {
  std::string archive_path;           // as written: print "Backup created: {}" unless quiet
  std::vector<std::string> warnings;  // "Warning: ..." lines for standard error, also when quiet
};

// A failure: the text to print after "Error: " (exit status 1), or a gate refusal for the frame
// to report with its own text and status.
struct BackupFailure {
  std::string text;
  std::optional<GateRefusal> refusal;
};

using SecretKeyLister =
    std::function<Result<std::vector<std::string>, std::string>(std::string_view)>;

// vault_root is the resolved, initialised vault directory. secret_keys lists the keys of a
// config.yaml text that hold plaintext secrets.
Result<BackupReport, BackupFailure> run_backup(
    const std::string& vault_root, const std::string& archive_path, const BackupOptions& options,
    BackupApproval& approval, const SecretKeyLister& secret_keys, FileOps& ops = real_file_ops());

// Adds the candidates at one relative path, walking directories (links add nothing).
Result<void, std::string> collect_backup_candidates(const std::string& vault_root,
                                                    const std::string& relative,
                                                    std::vector<BackupMemberCandidate>& out,
                                                    FileOps& ops = real_file_ops());

// write_backup_manifest; after a failure with configuration or secrets included the partial
// archive and manifest are removed, so no plaintext member stays behind. "backup failed: {}".
Result<BackupWriteResult, std::string> write_backup_or_clean_up(
    const std::string& vault_root, const std::string& archive_path, bool exclude_git,
    const BackupSelection& selection, std::vector<ApprovedBackupMember> approved,
    FileOps& ops = real_file_ops());

}  // namespace quillbox::sync
