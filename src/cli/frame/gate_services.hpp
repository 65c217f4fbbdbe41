// Two services the command line's value gate is assembled from: the audit sink that records
// every approval step in the program's own audit log, and the item source through which an
// approval reads the vault again after the user approved.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "core/gate/manifest.hpp"
#include "core/gate/value_gate.hpp"
#include "core/keyring.hpp"
#include "crypto/age/identities.hpp"
#include "store/audit/audit_logger.hpp"
#include "store/audit/audit_record.hpp"
#include "store/vault/vault_store.hpp"

namespace quillbox::cli {

// The rotation every command-line writer of the program's own log uses: 100 MiB, 5 files,
// 30 days.
store::AuditRotationPolicy command_line_audit_rotation();

// One approval step as its audit record: agent empty, action "approval.{op}.requested",
// "...granted", "...denied" or "{op}.released", path the first approved entry, ok for granted
// and released; with an OAuth client its id, flow, scopes ("full tool access" when none) and the
// manifest digest. `ts` is the record's time.
store::LogEntry value_access_record(const core::ValueAccessEvent& event, std::string ts);

// The program's own audit log of a vault ("audit-quillbox.log") for one run, opened on the first
// record and kept: the audit key is read from the keyring once however many records the run
// writes, and each append still takes the log's lock and continues its chain. The keyring is the
// one given, or a handle opened on the first record and kept, so that one run chains its records
// under one key even when that keyring lives in memory.
class CommandAuditLog {
 public:
  explicit CommandAuditLog(std::string vault_dir,
                           std::shared_ptr<core::KeyringBackend> keyring = nullptr,
                           store::AuditServices services = {});

  const store::AuditServices& services() const { return services_; }
  // The open log ("audit keyring unavailable" without a keyring, or the open's error).
  Result<store::AuditLogger*, store::AuditError> logger();
  // Appends to the open log; a failed append may have closed it for good, so the next record
  // opens it again.
  Result<void, store::AuditError> append(store::AuditLogger& logger, store::LogEntry record);

 private:
  std::string vault_dir_;
  std::shared_ptr<core::KeyringBackend> keyring_;
  store::AuditServices services_;
  std::optional<store::AuditLogger> logger_;
};

// Appends each event to the command audit log; audit_unavailable when the log cannot be opened
// or written.
class VaultAccessAudit final : public core::ValueAccessAudit {
 public:
  explicit VaultAccessAudit(std::string vault_dir,
                            std::shared_ptr<core::KeyringBackend> keyring = nullptr,
                            store::AuditServices services = {});
  explicit VaultAccessAudit(std::shared_ptr<CommandAuditLog> log) : log_(std::move(log)) {}

  Result<void, GateRefusal> record(const core::ValueAccessEvent& event) override;

 private:
  std::shared_ptr<CommandAuditLog> log_;
};

// What an approval reads again: entries through the store and identity (when it has both),
// attached items as whole files at their paths. Every failure reads as "no such item".
class EntryReadItemSource final : public core::ApprovalItemSource {
 public:
  // The names an approval covers, and whether they are the store's references of all entries
  // (read with the pseudonym-resolving read) rather than logical names.
  EntryReadItemSource(std::vector<std::string> names, bool all_entries,
                      std::vector<std::pair<std::string, std::string>> attached,
                      const store::VaultStore* store, const crypto::IdentityList* identity)
      : names_(std::move(names)),
        all_entries_(all_entries),
        attached_(std::move(attached)),
        store_(store),
        identity_(identity) {}

  std::optional<Bytes> entry_bytes(std::string_view name) override;
  std::optional<Bytes> item_bytes(std::string_view name) override;
  // For all entries the vault's references as they are now; otherwise the names it was given.
  // Empty without a store and identity, or when the listing fails.
  std::vector<std::string> entry_names() override;

 private:
  std::vector<std::string> names_;
  bool all_entries_ = false;
  std::vector<std::pair<std::string, std::string>> attached_;
  const store::VaultStore* store_;
  const crypto::IdentityList* identity_;
};

}  // namespace quillbox::cli
