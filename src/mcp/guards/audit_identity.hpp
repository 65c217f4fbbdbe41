// Who acts in the tool call running on this thread, and the records that carry it.
//
// tools/call installs an AuditIdentity (the id of the token that authenticated the session,
// empty over stdio, and a fresh request id) for the length of the call; every audit record
// written on that thread during the call copies both. append_tool_audit_record is the one writer
// of tool records (approval steps, anomalies, refusals); McpValueAccessAudit is the value gate's
// audit sink for the same agent.
//
// A tool record that cannot be written is dropped: the tool call goes on. A value-access record
// that cannot be written refuses the access (audit_unavailable), so that no value is released
// unrecorded.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "core/gate/value_gate.hpp"
#include "crypto/random.hpp"
#include "json/value.hpp"
#include "mcp/runtime/call.hpp"
#include "platform/poisoning_mutex.hpp"
#include "store/audit/audit_logger.hpp"

namespace quillbox::mcp {

struct AuditIdentity {
  std::string token_id;  // empty when no token authenticated the session
  std::string req_id;    // empty when the random source failed

  friend bool operator==(const AuditIdentity&, const AuditIdentity&) = default;
};

// Installs the identity in the calling thread's slot and returns the one it replaces.
AuditIdentity set_audit_identity(AuditIdentity identity);
// Puts a saved identity back.
void restore_audit_identity(AuditIdentity saved);
const AuditIdentity& current_audit_identity();

// Installs an identity and restores the previous one when it goes, whatever the call's outcome.
class ScopedAuditIdentity {
 public:
  explicit ScopedAuditIdentity(AuditIdentity identity)
      : previous_(set_audit_identity(std::move(identity))) {}
  ~ScopedAuditIdentity() { restore_audit_identity(std::move(previous_)); }
  ScopedAuditIdentity(const ScopedAuditIdentity&) = delete;
  ScopedAuditIdentity& operator=(const ScopedAuditIdentity&) = delete;

 private:
  AuditIdentity previous_;
};

// 16 lower-case hexadecimal digits from 8 random bytes; empty when the source fails.
std::string new_request_id(crypto::RandomSource& random = crypto::system_random());

// An agent's audit log, shared by the threads of its runtime.
struct SharedAuditLogger {
  explicit SharedAuditLogger(store::AuditLogger l) : logger(std::move(l)) {}

  platform::PoisoningMutex mutex;
  store::AuditLogger logger;  // guarded by mutex
};

// What the record writers read of a tool runtime.
struct ToolAuditContext {
  std::string agent_name;
  std::string transport;  // "stdio" or "http"
  std::string session_id;
  // Tools whose refusals describe_denied_subject does not record.
  std::vector<std::string> exempt_tools;
  std::shared_ptr<SharedAuditLogger> logger;  // none: no tool records
  const SessionClock* clock = &system_clock();
};

// Appends {ts, agent, action, path, transport, reason, token_id, req_id, sess_id, ok} with the
// thread's identity; reason is the action when ok is false. Failures are dropped.
void append_tool_audit_record(const ToolAuditContext& context, std::string_view action,
                              std::string_view path, bool ok);

// What a refused call of the tool names, by its row's subject: the "query" (search), the "id"
// (fetch), the reference of the "handle" without "op://" (secret_unseal), or else the "path" or
// the tool's own name; "<invalid>" for the first three when the argument is missing or unusable.
std::string denied_subject(std::string_view tool, const json::JsonValue& arguments);

// Records "tool_denied" for the subject (unless the tool is exempt) and returns the refusal.
ToolResult describe_denied_subject(std::string_view tool, const json::JsonValue& arguments,
                                   const ToolAuditContext& context, ToolResult refusal);

// RFC 3339 of the clock's time in UTC; "1970-01-01T00:00:00Z" for a year outside 0 to 9999.
std::string audit_time_text(const SessionClock& clock);

// The value gate's audit sink of an agent: one record per approval step, named by
// approval_event_name; audit_unavailable when there is no logger or the record fails.
class McpValueAccessAudit final : public core::ValueAccessAudit {
 public:
  McpValueAccessAudit(std::string agent_name, std::string transport, std::string session_id,
                      std::shared_ptr<SharedAuditLogger> logger,
                      const SessionClock& clock = system_clock())
      : agent_name_(std::move(agent_name)),
        transport_(std::move(transport)),
        session_id_(std::move(session_id)),
        logger_(std::move(logger)),
        clock_(&clock) {}

  Result<void, GateRefusal> record(const core::ValueAccessEvent& event) override;

 private:
  std::string agent_name_;
  std::string transport_;
  std::string session_id_;
  std::shared_ptr<SharedAuditLogger> logger_;
  const SessionClock* clock_;
};

}  // namespace quillbox::mcp
