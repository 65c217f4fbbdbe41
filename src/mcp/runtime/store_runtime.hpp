// The vault tool runtime: one StoreRuntime per served agent, holding everything a tool call
// needs that outlives the call (the agent's profile facts, the tool registry, the store adapter,
// the audit log, the policies, the rate limiter, the guards' state, the share store and the
// platform hooks). The server calls it only through McpRuntime:
//
//   runtime.authorize_with(tool, args, scope_denied, registry_drift)   (tool_authorize.cpp)
//   runtime.call_with_cancel(tool, args, context)                      (call_front.cpp)
//     -> dispatch_vault_tool(runtime, tool, args, context, approved)   (vault_dispatch.hpp)
//
// It is also the ToolHost of the generic runtime and the value-release gate.
//
// The server command builds one with new_store_runtime from a StoreRuntimeConfig; the runtime is
// shared behind a shared_ptr by every thread that serves the agent. Configuration is read-only
// after construction; mutable state (rate limiter, counters, remembered approvals, anomaly state,
// share store, auth override, pending clipboard clear) sits behind its own lock or is atomic.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "core/gate/value_gate.hpp"
#include "core/policy.hpp"
#include "crypto/random.hpp"
#include "mcp/api/upstream_policy.hpp"
#include "mcp/api/web_search.hpp"
#include "mcp/guards/runtime_guards.hpp"
#include "mcp/runtime/call.hpp"
#include "mcp/runtime/store_adapter.hpp"
#include "mcp/runtime/tool_hooks.hpp"
#include "platform/approval_prompt.hpp"
#include "platform/autotype.hpp"
#include "platform/child_runner.hpp"
#include "platform/clipboard.hpp"
#include "platform/secure_input.hpp"
#include "store/registries/share_store.hpp"
#include "store/store_warnings.hpp"
#include "sync/git/git_runner.hpp"

namespace quillbox::mcp {

// Why a tool is refused for this agent or environment, made by the server command.
struct AvailabilityNote {
  std::string tool;
  std::string status;  // kNotAvailable or kBlockedByAgent
  std::string message;
};

// The tools every vault runtime serves: the rows with a registry order, in that order.
std::vector<std::string> always_registered_tools();

class PaymentTracker;

struct StoreRuntimeConfig {
  // The agent's profile and the server's own facts (agent name, tier, allowed paths, approval
  // mode, permissions, transport, vault directory, auth and session-cache descriptions).
  RuntimeFacts facts;
  std::string profile_name;                               // the key under "agents"
  std::optional<std::vector<std::string>> allowed_tools;  // allowed_tools
  std::vector<std::string> registered_tools = always_registered_tools();
  std::vector<AvailabilityNote> availability_notes;
  std::vector<std::string> denial_audit_exempt;
  std::vector<std::string> allowed_executables;  // allowedExecutables
  std::chrono::nanoseconds approval_timeout{0};  // approvalTimeout; zero: 30 seconds
  bool can_manage_config = false;                // canManageConfig
  bool auto_unseal = false;                      // autoUnseal
  bool expose_payment_values = false;            // exposePaymentValues
  std::string session_id;

  // Unix seconds the share tools and the write clock use instead of the system clock.
  std::optional<std::int64_t> fixed_clock;
  // Seconds before a clipboard copy made by a tool is cleared; below 1 never.
  std::int64_t clipboard_clear_seconds = 0;
  std::string vault_label;
  std::optional<std::uint32_t> rate_limit_per_minute;

  std::shared_ptr<StoreAdapter> adapter;
  // The vault's value gate; null: value tools refuse for want of an approval.
  std::shared_ptr<core::ValueGate> value_gate;
  // The vault's policy rules, merged; absent when the vault has no policies.
  std::optional<std::vector<core::Rule>> policy_rules;
  std::shared_ptr<SharedAuditLogger> audit_logger;
  std::shared_ptr<ApprovalQueue> approval_queue;  // HTTP servers only
  std::optional<SecretBytes> grant_signing_key;
  // The agent's payment policy with the day's totals; absent when payments are not configured.
  std::shared_ptr<PaymentTracker> payment_tracker;
  // How outbound requests of the API tool resolve and verify their upstreams.
  UpstreamSettings upstream;
  // The web-search settings ("mcp.perplexity") read when the server started.
  std::optional<PerplexitySettings> web_search;

  std::shared_ptr<platform::ApprovalDialog> approval_dialog;
  std::shared_ptr<platform::SecureInputDialog> secure_input_dialog;
  std::shared_ptr<platform::Clipboard> clipboard;
  std::shared_ptr<platform::Autotyper> autotyper;
  std::shared_ptr<platform::CommandExecutor> command_executor;
  std::shared_ptr<BiometricAuthenticator> biometric;
  std::shared_ptr<TouchIdUnlockItems> touch_id;
  // Called after a value approval of the call front, before the tool runs.
  std::function<void()> post_approval;

  // Services; tests replace them.
  const SessionClock* clock = &system_clock();
  const MonotonicClock* monotonic = &monotonic_clock();
  crypto::RandomSource* random = &crypto::system_random();
  // Runs git for the commits after tool writes and for the policy context's branch; without
  // a command runner, new_store_runtime takes the system's.
  sync::GitRunner git;
  store::WarningSink* warnings = &store::stderr_warnings();
};

class StoreRuntime final : public McpRuntime, public ToolHost {
 public:
  explicit StoreRuntime(StoreRuntimeConfig config);
  ~StoreRuntime() override;

  // McpRuntime
  std::string runtime_label() const override { return config_.facts.agent_name; }
  std::optional<ToolResult> authorize_with(std::string_view tool, const json::JsonValue& arguments,
                                           bool scope_denied, bool registry_drift) override;
  ToolCallOutcome call_with_cancel(std::string_view tool, const json::JsonValue& arguments,
                                   const RequestContext& context) override;

  // ToolHost
  RuntimeFacts facts() const override;
  Result<std::vector<EntrySummary>, std::string> list_vault_entries_for_tool() override;
  Result<std::optional<store::EntryView>, std::string> load_entry_record_for_tool(
      std::string_view path) override;
  Result<std::optional<Bytes>, std::string> read_entry_bytes_for_tool(
      std::string_view path) override;
  Result<std::vector<ValueAccessTarget>, DiscoveryFailure> read_value_access_targets(
      const std::vector<std::string>& allowed_paths) override;
  ToolValueGate* value_gate() override;
  std::optional<ToolCallOutcome> handle_entry_tool(std::string_view tool,
                                                   const json::JsonValue& arguments,
                                                   const ApprovedReadSet* approved) override;

  const StoreRuntimeConfig& config() const { return config_; }
  StoreAdapter& adapter() { return *config_.adapter; }
  RuntimeGuards& guards() { return guards_; }
  const ToolAuditContext& audit() const { return guards_.audit; }
  // The effective approval mode of the profile.
  std::string approval_mode() const { return effective_approval_mode(config_.facts); }
  // Appends a tool record (dropped when it cannot be written).
  void audit_record(std::string_view action, std::string_view path, bool ok) const;
  // The write clock: the fixed instant when set, else the system's.
  WallTime now() const;

  // Field values released in this session, checked against max_secrets_in_session.
  std::atomic<std::int64_t> secrets_in_session{0};
  // The method set by set_auth_method during this run.
  std::mutex auth_override_mutex;
  std::optional<std::string> auth_override;  // guarded by auth_override_mutex
  // The share grants, and the lock that serialises the share tools.
  std::mutex share_mutex;
  // The latest clipboard clear's cancel message.
  std::mutex clear_mutex;
  std::function<void()> cancel_pending_clear;  // guarded by clear_mutex

  // The rate limiter: the count within the window that started at window_start.
  struct RateWindow {
    std::uint64_t count = 0;
    std::chrono::nanoseconds window_start{0};
  };
  std::mutex rate_mutex;
  RateWindow rate;  // guarded by rate_mutex

 private:
  class GateAdapter;

  StoreRuntimeConfig config_;
  RuntimeGuards guards_;
  std::unique_ptr<GateAdapter> gate_adapter_;
};

// Checks the configuration (an empty registry is refused: "MCP runtime tool registry is empty";
// a missing store adapter too) and builds the runtime.
Result<std::shared_ptr<StoreRuntime>, std::string> new_store_runtime(StoreRuntimeConfig config);

// Takes a released value's share of the session cap: adds n (saturating) unless that passes a
// cap above 0; the refusal "max secrets per session exceeded ({new}/{cap})" leaves the counter.
Result<void, std::string> take_session_secrets(std::atomic<std::int64_t>& counter, std::int64_t cap,
                                               std::int64_t n);

}  // namespace quillbox::mcp
