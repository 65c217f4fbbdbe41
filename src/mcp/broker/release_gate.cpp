#include "mcp/broker/release_gate.hpp"

#include <algorithm>

namespace quillbox::mcp {

std::optional<BrokerRefusal> BrokerReleaseGate::check_release(
    std::string_view entry_path, std::span<const std::uint8_t> stored) {
  if (monotonic_now(*clock_) > expiry_) {
    (void)writer_("broker.refused", entry_path, false, "approval expired");
    return BrokerRefusal::kExpired;
  }
  auto record = std::find_if(approved_.begin(), approved_.end(),
                             [&](const ApprovedCredential& a) { return a.name == entry_path; });
  if (record != approved_.end() && !record->absent) {
    if (store::entry_fingerprint(stored) == record->fingerprint) return std::nullopt;
    (void)writer_("broker.drift", entry_path, false, "credential changed since approval");
    return BrokerRefusal::kChanged;
  }
  (void)writer_("broker.refused", entry_path, false, "no approval for this credential");
  return BrokerRefusal::kNotApproved;
}

Result<json::JsonObject, BrokerRefusal> BrokerReleaseGate::release_credential(
    std::string_view entry_path, std::span<const std::uint8_t> stored) {
  if (auto refusal = check_release(entry_path, stored)) return unexpected(*refusal);
  auto read = reader_(entry_path);
  if (read) return std::move(*read);
  if (read.error() == CredentialRead::Failure::kChanged) {
    (void)writer_("broker.drift", entry_path, false,
                  "credential changed between approval check and release");
    return unexpected(BrokerRefusal::kChanged);
  }
  return unexpected(BrokerRefusal::kReleaseFailed);
}

Result<void, std::string> BrokerReleaseGate::record_injection(std::string_view entry_path) {
  return writer_("broker.injected", entry_path, true, "");
}

}  // namespace quillbox::mcp

#include "base/go_time.hpp"
#include "platform/fallback_keyring.hpp"
#include "store/audit/audit_logger.hpp"

namespace quillbox::mcp {

BrokerAuditWriter make_broker_audit_writer(std::string vault_dir,
                                           std::function<void(std::string_view line)> report) {
  return [vault_dir = std::move(vault_dir), report = std::move(report)](
             std::string_view action, std::string_view path, bool ok,
             std::string_view reason) -> Result<void, std::string> {
    auto failed = [&]() -> Result<void, std::string> {
      if (report) report("Error: the approval audit trail is unavailable\n");
      return unexpected(std::string("the approval audit trail is unavailable"));
    };
    auto keyring = platform::open_fallback_keyring();
    if (!keyring) return failed();
    store::AuditRotationPolicy policy;
    auto logger = store::open_audit_logger("quillbox", vault_dir, *keyring, policy);
    if (!logger) return failed();
    store::LogEntry entry;
    GoTime now = now_utc_timestamp();
    now.nanosecond = 0;
    entry.ts = format_rfc3339_nano(now);
    entry.action = std::string(action);
    entry.path = std::string(path);
    entry.reason = std::string(reason);
    entry.ok = ok;
    if (!store::append_audit_record(*logger, std::move(entry))) return failed();
    return {};
  };
}

}  // namespace quillbox::mcp
