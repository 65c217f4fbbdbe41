#include "mcp/guards/audit_identity.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/hex.hpp"
#include "core/secret_ref.hpp"
#include "mcp/guards/approval.hpp"
#include "mcp/tools/tool_table.hpp"

namespace quillbox::mcp {
namespace {

thread_local AuditIdentity current_identity;

constexpr std::string_view kInvalidSubject = "<invalid>";

const std::string* string_argument(const json::JsonValue& arguments, std::string_view key) {
  if (!arguments.is_object()) return nullptr;
  const json::JsonValue* value = arguments.as_object().find(key);
  if (value == nullptr || !value->is_string()) return nullptr;
  return &value->as_string();
}

// Appends under the logger's lock; false when the record was not written.
bool append_locked(SharedAuditLogger& shared, store::LogEntry entry) {
  auto guard = shared.mutex.lock();
  if (guard.poisoned()) return false;
  return store::append_audit_record(shared.logger, std::move(entry)).has_value();
}

}  // namespace

AuditIdentity set_audit_identity(AuditIdentity identity) {
  AuditIdentity previous = std::move(current_identity);
  current_identity = std::move(identity);
  return previous;
}

void restore_audit_identity(AuditIdentity saved) { current_identity = std::move(saved); }

const AuditIdentity& current_audit_identity() { return current_identity; }

std::string new_request_id(crypto::RandomSource& random) {
  std::array<std::uint8_t, 8> bytes{};
  if (!random.fill(bytes)) return {};
  return hex_encode(bytes);
}

std::string audit_time_text(const SessionClock& clock) {
  auto text = format_approval_timestamp(clock.now());
  if (!text) return std::string(store::kAuditEpochTime);
  return std::move(*text);
}

void append_tool_audit_record(const ToolAuditContext& context, std::string_view action,
                              std::string_view path, bool ok) {
  if (!context.logger) return;
  const AuditIdentity& identity = current_audit_identity();
  store::LogEntry entry;
  entry.ts = audit_time_text(*context.clock);
  entry.agent = context.agent_name;
  entry.action = std::string(action);
  entry.path = std::string(path);
  entry.transport = context.transport;
  if (!ok && !action.empty()) entry.reason = std::string(action);
  entry.token_id = identity.token_id;
  entry.req_id = identity.req_id;
  entry.sess_id = context.session_id;
  entry.dur_ms = 0;
  entry.ok = ok;
  append_locked(*context.logger, std::move(entry));
}

std::string denied_subject(std::string_view tool, const json::JsonValue& arguments) {
  const ToolRow* row = find_tool_row(tool);
  switch (row ? row->subject : ToolSubject::kPath) {
    case ToolSubject::kQuery: {
      const std::string* query = string_argument(arguments, "query");
      return query ? *query : std::string(kInvalidSubject);
    }
    case ToolSubject::kId: {
      const std::string* id = string_argument(arguments, "id");
      return id ? *id : std::string(kInvalidSubject);
    }
    case ToolSubject::kHandle: {
      const std::string* handle = string_argument(arguments, "handle");
      if (handle == nullptr || !core::parse_op_secret_ref(*handle)) {
        return std::string(kInvalidSubject);
      }
      // "op://vault/item" names vault and item joined again by "/": the text after the scheme.
      return handle->substr(std::string_view("op://").size());
    }
    case ToolSubject::kPath:
      break;
  }
  const std::string* path = string_argument(arguments, "path");
  return path ? *path : std::string(tool);
}

ToolResult describe_denied_subject(std::string_view tool, const json::JsonValue& arguments,
                                   const ToolAuditContext& context, ToolResult refusal) {
  bool exempt = std::find(context.exempt_tools.begin(), context.exempt_tools.end(), tool) !=
                context.exempt_tools.end();
  if (!exempt)
    append_tool_audit_record(context, "tool_denied", denied_subject(tool, arguments), false);
  return refusal;
}

Result<void, GateRefusal> McpValueAccessAudit::record(const core::ValueAccessEvent& event) {
  if (!logger_) return unexpected(GateRefusal::kAuditUnavailable);
  const AuditIdentity& identity = current_audit_identity();
  store::LogEntry entry;
  entry.ts = audit_time_text(*clock_);
  entry.agent = agent_name_;
  entry.action = core::approval_event_name(event.operation, event.phase);
  if (!event.targets.empty()) entry.path = event.targets.front().name;
  entry.transport = transport_;
  if (event.reason) entry.reason = std::string(*event.reason);
  entry.token_id = identity.token_id;
  entry.req_id = identity.req_id.empty() ? std::string(event.request_id) : identity.req_id;
  entry.sess_id = session_id_;
  entry.dur_ms = 0;
  entry.ok =
      event.phase == core::ApprovalPhase::kGranted || event.phase == core::ApprovalPhase::kReleased;
  if (!append_locked(*logger_, std::move(entry))) {
    return unexpected(GateRefusal::kAuditUnavailable);
  }
  return {};
}

}  // namespace quillbox::mcp
