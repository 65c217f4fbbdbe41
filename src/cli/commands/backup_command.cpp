#include "sync/archive/backup_command.hpp"

#include <optional>
#include <string>

#include "cli/commands/archive_commands.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/frame/value_gate.hpp"
#include "core/config_secrets.hpp"

namespace quillbox::cli {
namespace {

// The backup's one approval through the command line's value gate: the members it lists are
// bound by the digests of their member lines; no entry is read.
class GateBackupApproval final : public sync::BackupApproval {
 public:
  explicit GateBackupApproval(CommandValueGate& gate) : gate_(gate) {}

  Result<void, GateRefusal> approve(
      const std::vector<std::string>& lines,
      const std::vector<std::pair<std::string, std::string>>& members) override {
    ValueAccessRequest request;
    request.operation = AccessOperation::kBackupSecrets;
    request.lines = lines;
    for (const auto& [name, line] : members) {
      std::span<const std::uint8_t> bytes = as_bytes(line);
      request.documents.push_back({name, Bytes(bytes.begin(), bytes.end())});
    }
    approval_.emplace(TRY(approve_vault_operation(gate_, request)));
    return {};
  }
  bool approval_recorded() const override { return approval_.has_value(); }
  Result<void, GateRefusal> record_access() override {
    if (!approval_) return unexpected(GateRefusal::kAuditUnavailable);
    return record_entry_release(gate_, *approval_);
  }

 private:
  CommandValueGate& gate_;
  std::optional<core::ValueApproval> approval_;
};

CommandResult backup(const VaultSelection& selection, const tree::Backup& record, bool quiet) {
  std::string vault = TRY(resolve_vault_path(selection));
  TRY(require_initialized_vault(vault));
  CommandValueGate gate = open_value_gate_for_directory(vault);
  GateBackupApproval approval(gate);
  sync::BackupOptions options{.exclude_git = record.exclude_git,
                              .include_config = record.include_config,
                              .include_secrets = record.include_secrets};
  auto report =
      sync::run_backup(vault, record.archive, options, approval, core::list_plaintext_secret_keys);
  if (!report) {
    if (report.error().refusal) {
      return unexpected(report_gate_refusal(vault, *report.error().refusal));
    }
    return unexpected(std::move(report.error().text));
  }
  std::string warnings;
  for (const std::string& line : report->warnings) warnings += line + "\n";
  if (!warnings.empty()) (void)write_stderr(warnings);
  if (!quiet && !write_stdout("Backup created: " + report->archive_path + "\n")) {
    return unexpected(std::string("write standard output failed"));
  }
  return {};
}

}  // namespace

std::uint8_t run_backup_command(const VaultSelection& selection, const tree::Backup& record,
                                bool quiet) {
  return exit_code_from_result(backup(selection, record, quiet));
}

}  // namespace quillbox::cli
