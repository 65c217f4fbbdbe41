// The value gate of the command line: what every command that lets a stored value leave the
// process passes first. This is the frame's assembly of the gate of core/gate: the vault's gate
// mode read from its "config.yaml", an approver that asks at this computer (value_approvers.hpp),
// the audit sink and the item source over the store (gate_services.hpp), the runtime-access
// ledger, the wall clock and the 60-second time limit.
//
// Calling order in a command body:
//
//   CommandValueGate gate = open_value_gate_for_run(vault_dir, store, identity);  // or another
//   ValueAccessRequest request = new_value_request(AccessOperation::kReveal, path);
//   with_request_path(request, path);
//   with_request_field(request, field);
//   auto approval = approve_entry_reads(gate, request);                    // may prompt
//   if (!approval) return report_gate_refusal(vault_dir, approval.error());
//   ... read through approved_entries(*approval) (the store re-checks every digest) ...
//   if (auto recorded = record_entry_release(gate, *approval); !recorded)
//     return report_gate_refusal(vault_dir, recorded.error());
//   ... print, copy or hand the values on ...
//
// Whether anything is asked depends on the vault's "config.yaml" alone: security.value_approval
// "required" (any case) gates values; when it is off or absent approvals are granted at once,
// but releases are still recorded.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/clock.hpp"
#include "base/file_ops.hpp"
#include "base/gate_refusal.hpp"
#include "base/result.hpp"
#include "cli/command_error.hpp"
#include "cli/frame/value_approvers.hpp"
#include "core/gate/approval_request.hpp"
#include "core/gate/limiter.hpp"
#include "core/gate/manifest.hpp"
#include "core/gate/value_gate.hpp"
#include "core/keyring.hpp"
#include "crypto/age/identities.hpp"
#include "crypto/random.hpp"
#include "store/entries/entry_read.hpp"
#include "store/vault/vault_store.hpp"
#include "sync/vault_opening.hpp"

namespace quillbox::cli {

using core::AccessOperation;

// The gate settings of a vault's "config.yaml", fields in the order of the probe's record.
struct ValueGateMode {
  bool approval_not_required = true;  // false only for security.value_approval "required"
  bool setting_absent = true;         // value_approval absent or not recognised
  bool probed = true;
  std::uint8_t fallback = 255;  // approval_fallback: 0 device_password, 1 none,
                                // 2 passphrase_tty, 255 unset
  std::uint8_t reserved = 0;

  friend bool operator==(const ValueGateMode&, const ValueGateMode&) = default;
};

// Reads the vault's "config.yaml"; a file that cannot be read or parsed counts as no settings
// (no approval required, fallback unset). Its warnings are dropped.
ValueGateMode probe_value_gate(std::string_view vault_dir, FileOps& ops = real_file_ops());
// The same from a configuration already read.
ValueGateMode value_gate_mode(const core::Config& config, std::string_view vault_dir,
                              FileOps& ops = real_file_ops());

// What an approval may cover; the selector names the entries.
struct NoEntries {};
struct OneEntry {
  std::string name;
};
struct ListedEntries {
  std::vector<std::string> names;  // a missing one is bound as absent
};
struct AllEntries {};  // every entry of the vault, named as the store's references
using SubjectSelector = std::variant<NoEntries, OneEntry, ListedEntries, AllEntries>;

// A file whose content the approval binds; a later read of `path` that differs is refused with
// `refusal`: entry_changed, config_changed or oauth_flow_changed (any other code makes the request
// invalid_manifest).
struct AttachedFile {
  std::string name;
  std::string path;
  Bytes content;
  GateRefusal refusal = GateRefusal::kEntryChanged;
};

// A text the approval binds by its digest and never reads again.
struct BoundDocument {
  std::string name;
  Bytes content;
};

// What a command asks to reveal.
struct ValueAccessRequest {
  SubjectSelector selector = NoEntries{};
  std::vector<AttachedFile> attached;
  std::vector<BoundDocument> documents;
  std::vector<std::string> lines;  // extra lines of the approval prompt
  std::optional<std::string> entry_path;
  std::optional<std::string> field;
  std::optional<std::string> detail;
  AccessOperation operation = AccessOperation::kReveal;
};

// A request for one entry, with no texts yet.
ValueAccessRequest new_value_request(AccessOperation operation, std::string_view entry_path);
void with_request_path(ValueAccessRequest& request, std::string_view path);
void with_request_field(ValueAccessRequest& request, std::string_view field);

class CommandAuditLog;

// The services a gate is assembled from; tests hand in fakes.
struct ValueGateParts {
  std::shared_ptr<core::ValueApprover> approver;
  std::shared_ptr<core::ValueAccessAudit> audit;
  std::shared_ptr<core::RuntimeAccessLedger> ledger;
  std::shared_ptr<const SessionClock> clock;
  crypto::RandomSource* random = &crypto::system_random();
  // The log the audit writes to, for the run's other records; none with a fake audit.
  std::shared_ptr<CommandAuditLog> audit_log;
};

// The entry reads of an approval as the terminal UI reaches them.
class EntryReadGate {
 public:
  virtual ~EntryReadGate() = default;
  virtual Result<core::ValueApproval, GateRefusal> approve_entry_reads(
      const ValueAccessRequest& request) = 0;
  virtual Result<void, GateRefusal> record_entry_release(const core::ValueApproval& approval) = 0;
};

// One command run's gate. Holds its services shared, so it may be moved; entry approvals read
// through the store and identity it was given (both borrowed, outliving the gate).
class CommandValueGate final : public EntryReadGate {
 public:
  CommandValueGate(std::string vault_dir, ValueGateMode mode, ValueGateParts parts);

  const std::string& vault_dir() const { return vault_dir_; }
  const ValueGateMode& mode() const { return mode_; }
  std::chrono::nanoseconds time_limit() const { return time_limit_; }
  void set_time_limit(std::chrono::nanoseconds limit) { time_limit_ = limit; }

  void hold_vault(const store::VaultStore& store, const crypto::IdentityList& identity) {
    store_ = &store;
    identity_ = &identity;
  }
  const store::VaultStore* store() const { return store_; }
  const crypto::IdentityList* identity() const { return identity_; }
  core::ValueAccessAudit& audit() { return *parts_.audit; }
  CommandAuditLog* audit_log() { return parts_.audit_log.get(); }

  // The core gate over these services, valid while this object lives.
  core::ValueGate core_gate();

  Result<core::ValueApproval, GateRefusal> approve_entry_reads(
      const ValueAccessRequest& request) override;
  Result<void, GateRefusal> record_entry_release(const core::ValueApproval& approval) override;

 private:
  std::string vault_dir_;
  ValueGateMode mode_;
  ValueGateParts parts_;
  std::chrono::nanoseconds time_limit_ = core::kDefaultApprovalTimeout;
  const store::VaultStore* store_ = nullptr;
  const crypto::IdentityList* identity_ = nullptr;
};

// The gate with the real services: the vault's audit log (its key in `keyring`, or in a
// keyring handle opened for the gate), its runtime-access ledger, the system clock and random
// source.
CommandValueGate new_value_gate(std::string_view vault_dir, ValueGateMode mode,
                                std::shared_ptr<core::ValueApprover> approver,
                                std::shared_ptr<core::KeyringBackend> keyring = nullptr);

struct GateOptions {
  // The access commands and the copy path prompt on the terminal, the others on standard error.
  PromptDestination destination = PromptDestination::kTerminal;
  std::optional<std::chrono::nanoseconds> time_limit;  // 60 seconds when not given
  std::shared_ptr<core::KeyringBackend> keyring;       // the command's keyring handle, if any
  std::optional<ValueGateMode> mode;                   // probe_value_gate when not given
};

// make_value_approver from the store and identity, probe_value_gate, new_value_gate; the gate
// holds the store and identity.
CommandValueGate open_value_gate(std::string_view vault_dir, const store::VaultStore& store,
                                 const crypto::IdentityList& identity,
                                 const GateOptions& options = {});
// open_value_gate with the prompt on standard error: `run`, `get` and the entry commands.
CommandValueGate open_value_gate_for_run(std::string_view vault_dir, const store::VaultStore& store,
                                         const crypto::IdentityList& identity,
                                         std::shared_ptr<core::KeyringBackend> keyring = nullptr);
// The same over a vault opened for the command, whose configuration is not read again.
CommandValueGate open_value_gate_for_run(const sync::OpenedVault& vault,
                                         std::shared_ptr<core::KeyringBackend> keyring = nullptr);
// Without an open store: the approver is bound to the identity file, prompting on standard
// error; approve_vault_operation is what such a gate serves.
CommandValueGate open_value_gate_for_directory(
    std::string_view vault_dir, std::shared_ptr<core::KeyringBackend> keyring = nullptr);

// Options of request_value_approval: the prompt's extra lines and texts.
struct ApprovalOptions {
  std::vector<std::string> lines;
  std::optional<std::string> entry_path;
  std::optional<std::string> field;
  std::optional<std::string> detail;
};

// A manifest the caller built itself (manifest_subjects.hpp): invalid_manifest when it names
// nothing, else the approval of the core logic (which may prompt).
Result<core::ValueApproval, GateRefusal> request_value_approval(
    CommandValueGate& gate, const core::ManifestStatement& manifest,
    core::ApprovalItemSource& items, const ApprovalOptions& options = {});

// Binds the request's entries (each stored file's digest, read now), attached files and
// documents, and asks. A required entry that cannot be read is entry_changed; a failed listing
// of all entries or a request that binds nothing is invalid_manifest.
Result<core::ValueApproval, GateRefusal> approve_entry_reads(CommandValueGate& gate,
                                                             const ValueAccessRequest& request);
// The request's attached files and documents alone; no entry is read.
Result<core::ValueApproval, GateRefusal> approve_vault_operation(CommandValueGate& gate,
                                                                 const ValueAccessRequest& request);

// Records the release of the approved values in the audit log; audit_unavailable when it cannot.
Result<void, GateRefusal> record_entry_release(CommandValueGate& gate,
                                               const core::ValueApproval& approval);

// What the store's approved-set reads are held to.
std::vector<store::ApprovedEntry> approved_entries(const core::ValueApproval& approval);

// --- Refusals on the command line ---

// The refusal's message; approval_unavailable names the vault (bytes that are not UTF-8 shown
// as U+FFFD).
std::string format_value_gate_refusal(GateRefusal refusal, std::string_view vault_dir);

// Prints the message with print_error_line and returns the already-reported error with the
// refusal's exit status.
CommandError report_gate_refusal(std::string_view vault_dir, GateRefusal refusal);

// record_entry_release's check as one step: nothing, or the reported error.
Result<void, CommandError> check_value_gate(std::string_view vault_dir,
                                            core::ValueAccessAudit& audit,
                                            const core::ValueApproval& approval);

// The refusal as the machine paths' error: its code, status and message.
CommandError new_gate_refusal_error(GateRefusal refusal, std::string_view vault_dir);

}  // namespace quillbox::cli
