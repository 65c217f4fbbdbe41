#include "cli/commands/export_command.hpp"

#include <algorithm>
#include <vector>

#include "cli/commands/confirm.hpp"
#include "cli/commands/export_output.hpp"
#include "cli/commands/session.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/frame/value_gate.hpp"
#include "platform/fallback_keyring.hpp"
#include "store/audit/audit_logger.hpp"
#include "store/entries/entry_read.hpp"
#include "store/vault/vault_open.hpp"
#include "sync/devices/device_list.hpp"
#include "sync/export/export_document.hpp"

namespace quillbox::cli {
namespace {

constexpr std::string_view kPlaintextWarning =
    "WARNING: Vault export produces unencrypted output. All secrets will be in plaintext.\n";

struct ExportRecord {
  std::string path;
  store::EntryData fields;
};

// Whether a read failure waits until every entry was tried: damaged entries are reported after
// the others were read, any other failure ends the export at once.
bool is_deferred_read_failure(const store::StoreError& error) {
  return error.kind == store::StoreErrorKind::kInvalidEntry ||
         error.kind == store::StoreErrorKind::kInvalidCiphertext;
}

// Every approved entry, read through the approved set.
Result<std::vector<ExportRecord>, std::string> read_records(
    const store::VaultStore& store, const crypto::IdentityList& identity,
    const std::vector<std::string>& references, const core::ValueApproval& approval,
    sync::ExportFormat format, const std::optional<std::string>& output) {
  std::vector<store::ApprovedEntry> approved = approved_entries(approval);
  store::EntrySelector::Kind kind = store.config().pseudonymize_paths
                                        ? store::EntrySelector::Kind::kByReference
                                        : store::EntrySelector::Kind::kByName;
  std::string prefix = format == sync::ExportFormat::kJson ? "export entries: " : "";
  std::vector<ExportRecord> records;
  std::optional<std::string> deferred;
  for (const std::string& reference : references) {
    store::SharedReadBudget budget;
    auto read =
        store::read_entry_from_approved_set(store, approved, {kind, reference}, identity, budget);
    if (!read) {
      std::string message = prefix + "read entry " + reference + ": cannot read entry " +
                            reference + ": " + read.error().display();
      if (!is_deferred_read_failure(read.error())) return unexpected(std::move(message));
      if (!deferred) deferred = std::move(message);
      continue;
    }
    if (deferred) continue;
    records.push_back(
        {read->entry.path.empty() ? reference : read->entry.path, std::move(read->entry.data)});
  }
  if (deferred) {
    if (output) TRY(create_empty_output_file(*output));
    return unexpected(std::move(*deferred));
  }
  return records;
}

void print_notices(std::string_view notices) {
  std::string lines;
  while (!notices.empty()) {
    std::size_t end = notices.find('\n');
    std::string_view line = notices.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines += std::string(line) + "\n";
    notices = end == std::string_view::npos ? std::string_view() : notices.substr(end + 1);
  }
  if (!lines.empty()) (void)write_stderr(lines);
}

Result<void, std::string> write_export_audit(const std::string& vault) {
  std::shared_ptr<platform::FallbackKeyring> keyring = platform::open_fallback_keyring();
  if (!keyring) return unexpected(std::string("audit keyring unavailable"));
  auto logger = store::open_audit_logger("quillbox", vault, *keyring, {});
  if (!logger) return unexpected("open audit log: " + logger.error().message);
  store::LogEntry record;
  record.ts = sync::format_rfc3339_seconds(now_utc_timestamp());
  record.action = "export";
  record.ok = true;
  auto appended = store::append_audit_record(*logger, std::move(record));
  if (!appended) return unexpected("write audit log: " + appended.error().message);
  return {};
}

CommandResult export_vault(const VaultSelection& selection, const tree::Export& record,
                           std::optional<std::string> output, bool quiet) {
  std::string vault = TRY(resolve_vault_path(selection));
  std::optional<sync::ExportFormat> format = sync::parse_export_format(record.format);
  if (!format) return unexpected("unsupported export format: " + record.format);
  auto mapping = sync::parse_csv_mapping(record.mapping);
  if (!mapping) return unexpected("invalid mapping: " + mapping.error());
  if (output && output->empty()) output.reset();

  (void)write_stderr(kPlaintextWarning);
  if (!record.yes) {
    (void)write_stderr("Export all vault entries as plaintext? (y/N): ");
    auto confirmed = read_confirmation_answer();
    if (!confirmed) return unexpected("export confirmation failed: " + confirmed.error());
    if (!*confirmed) {
      (void)write_stderr("Export canceled.\n");
      return {};
    }
  }

  TRY(require_initialized_vault(vault));
  CommandVault opened = TRY(open_command_vault_at(vault));
  CommandKeyring& keyring = opened.keyring;
  const sync::UnlockedIdentitySet& identity = opened.identities;
  const store::VaultStore* store = &opened.store;
  auto references = store::list_entry_references(*store, identity);
  if (!references) return unexpected("list entries: " + references.error().display());
  if (references->empty()) {
    if (!quiet) (void)write_stdout("No entries found in vault.\n");
    return {};
  }

  GateOptions options;
  options.destination = PromptDestination::kStandardError;
  options.keyring = keyring.handle;
  CommandValueGate gate = open_value_gate(vault, *store, identity, options);
  ValueAccessRequest request;
  request.selector = AllEntries{};
  request.operation = AccessOperation::kExport;
  auto approval = approve_entry_reads(gate, request);
  if (!approval) return unexpected(report_gate_refusal(vault, approval.error()));

  std::vector<ExportRecord> records =
      TRY(read_records(*store, identity, *references, *approval, *format, output));
  std::sort(records.begin(), records.end(),
            [](const ExportRecord& a, const ExportRecord& b) { return a.path < b.path; });
  std::vector<sync::ExportEntry> entries;
  entries.reserve(records.size());
  for (const ExportRecord& r : records) entries.push_back({r.path, &r.fields});

  std::optional<ExportOutputFile> file;
  if (output) file.emplace(TRY(open_export_output(*output)));
  auto document = sync::export_entries_document(*format, entries, *mapping);
  if (!document) {
    if (file) discard_export_output(*file);
    return unexpected(sync::fmt_export_error(document.error()));
  }
  print_notices(document->notices);
  if (auto recorded = record_entry_release(gate, *approval); !recorded) {
    if (file) discard_export_output(*file);
    return unexpected(report_gate_refusal(vault, recorded.error()));
  }
  if (file) {
    TRY(commit_export_output(std::move(*file), document->bytes.span()));
  } else if (!write_stdout(as_text(document->bytes.span()))) {
    return unexpected(std::string("export entries: write standard output failed"));
  }
  if (auto audited = write_export_audit(vault); !audited) {
    (void)write_stderr("Warning: audit log write failed: " + audited.error() + "\n");
  }
  if (!quiet) (void)write_stdout("Exported " + std::to_string(records.size()) + " entries\n");
  return {};
}

}  // namespace

std::uint8_t run_export_command(const VaultSelection& selection, const tree::Export& record,
                                const std::optional<std::string>& output, bool quiet) {
  return exit_code_from_result(export_vault(selection, record, output, quiet));
}

}  // namespace quillbox::cli
