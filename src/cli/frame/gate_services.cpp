#include "cli/frame/gate_services.hpp"

#include "base/files.hpp"
#include "base/go_time.hpp"
#include "base/hex.hpp"
#include "platform/fallback_keyring.hpp"
#include "store/entries/entry_read.hpp"

namespace quillbox::cli {
namespace {

// Attached items are files the command chose (config.yaml, a template, a pending flow); the
// bound keeps a wrong path from pulling a huge file into an approval.
constexpr std::uint64_t kMaxAttachedItemBytes = 16 * 1024 * 1024;

Bytes to_bytes(ByteView view) { return Bytes(view.begin(), view.end()); }

}  // namespace

store::AuditRotationPolicy command_line_audit_rotation() {
  return store::AuditRotationPolicy{
      .max_size = 104857600, .max_backups = 5, .max_age = std::chrono::seconds(2592000)};
}

store::LogEntry value_access_record(const core::ValueAccessEvent& event, std::string ts) {
  store::LogEntry record;
  record.ts = std::move(ts);
  record.action = core::approval_event_name(event.operation, event.phase);
  if (!event.targets.empty()) record.path = event.targets.front().name;
  if (event.reason) record.reason = std::string(*event.reason);
  record.req_id = std::string(event.request_id);
  if (event.oauth != nullptr) {
    record.client_id = event.oauth->request.client_id;
    record.flow_id = event.oauth->flow_id;
    for (const std::string& scope : event.oauth->request.scopes) {
      record.scopes += (record.scopes.empty() ? "" : " ") + scope;
    }
    if (record.scopes.empty()) record.scopes = "full tool access";
    record.manifest_sha256 = hex_encode(event.manifest_digest);
  }
  record.ok =
      event.phase == core::ApprovalPhase::kGranted || event.phase == core::ApprovalPhase::kReleased;
  return record;
}

CommandAuditLog::CommandAuditLog(std::string vault_dir,
                                 std::shared_ptr<core::KeyringBackend> keyring,
                                 store::AuditServices services)
    : vault_dir_(std::move(vault_dir)), keyring_(std::move(keyring)), services_(services) {}

Result<store::AuditLogger*, store::AuditError> CommandAuditLog::logger() {
  if (logger_) return &*logger_;
  if (!keyring_) keyring_ = platform::open_fallback_keyring();
  if (!keyring_) return unexpected(store::AuditError::other("audit keyring unavailable"));
  logger_.emplace(TRY(store::open_audit_logger(store::kCommandLineAuditAgent, vault_dir_, *keyring_,
                                               command_line_audit_rotation(), services_)));
  return &*logger_;
}

Result<void, store::AuditError> CommandAuditLog::append(store::AuditLogger& logger,
                                                        store::LogEntry record) {
  auto appended = store::append_audit_record(logger, std::move(record));
  if (!appended) logger_.reset();
  return appended;
}

VaultAccessAudit::VaultAccessAudit(std::string vault_dir,
                                   std::shared_ptr<core::KeyringBackend> keyring,
                                   store::AuditServices services)
    : log_(std::make_shared<CommandAuditLog>(std::move(vault_dir), std::move(keyring), services)) {}

Result<void, GateRefusal> VaultAccessAudit::record(const core::ValueAccessEvent& event) {
  auto logger = log_->logger();
  if (!logger) return unexpected(GateRefusal::kAuditUnavailable);
  WallTime now = log_->services().clock->now();
  std::string ts = format_rfc3339_nano(go_time_from_unix(now.seconds, 0));
  if (!log_->append(**logger, value_access_record(event, std::move(ts)))) {
    return unexpected(GateRefusal::kAuditUnavailable);
  }
  return {};
}

std::optional<Bytes> EntryReadItemSource::entry_bytes(std::string_view name) {
  if (store_ == nullptr || identity_ == nullptr) return std::nullopt;
  auto bytes = all_entries_ ? store::read_entry_ciphertext_resolved(*store_, name, *identity_)
                            : store::read_entry_ciphertext(*store_, name, *identity_);
  if (!bytes || !*bytes) return std::nullopt;
  return to_bytes((*bytes)->span());
}

std::optional<Bytes> EntryReadItemSource::item_bytes(std::string_view name) {
  for (const auto& [item, path] : attached_) {
    if (item != name) continue;
    auto content = read_file_bounded(path, kMaxAttachedItemBytes);
    if (!content || !*content) return std::nullopt;
    return to_bytes(as_bytes(**content));
  }
  return std::nullopt;
}

std::vector<std::string> EntryReadItemSource::entry_names() {
  if (store_ == nullptr || identity_ == nullptr) return {};
  if (!all_entries_) return names_;
  auto references = store::list_entry_references(*store_, *identity_);
  if (!references) return {};
  return std::move(*references);
}

}  // namespace quillbox::cli
