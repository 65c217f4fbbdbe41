#include "mcp/runtime/call_front.hpp"

#include <algorithm>

#include "base/files.hpp"
#include "core/gate/approval_request.hpp"
#include "core/gate/setting_reports.hpp"
#include "mcp/api/template_loader.hpp"
#include "mcp/guards/anomaly.hpp"
#include "mcp/runtime/store_runtime.hpp"
#include "mcp/runtime/value_release.hpp"
#include "mcp/runtime/vault_dispatch.hpp"
#include "mcp/server/settings.hpp"
#include "mcp/tools/tool_table.hpp"
#include "mcp/tools/web_search_tools.hpp"

namespace quillbox::mcp {
namespace {

constexpr std::string_view kRateLimitText = "rate limit exceeded: max ";

// Whether a value-release refusal ends the call: a failure or an approval refusal does, but a
// path outside the scope is left to the tool to report, as are the other refusals.
bool ends_value_release_call(const ToolCallOutcome& refusal) {
  Refusal kind = refusal ? refusal->refusal : refusal.error().refusal;
  if (kind == Refusal::kOutsideScope) return false;
  return !refusal || kind == Refusal::kApproval;
}

// What the approval of the front reads again: the entries, "config.yaml" as approved, and the
// prepared names (handed over once).
class FrontItemSource final : public core::ApprovalItemSource {
 public:
  FrontItemSource(StoreRuntime& runtime, std::vector<std::string> names)
      : runtime_(runtime), names_(std::move(names)) {}

  std::optional<Bytes> entry_bytes(std::string_view name) override {
    auto bytes = runtime_.adapter().read_entry_bytes_for_tool(name);
    if (!bytes || !*bytes) return std::nullopt;
    return std::move(**bytes);
  }
  std::optional<Bytes> item_bytes(std::string_view name) override {
    if (name.starts_with("template:")) {
      auto bytes = read_template_item_bytes(runtime_.adapter().vault_dir(), name);
      if (!bytes) return std::nullopt;
      return Bytes(bytes->begin(), bytes->end());
    }
    if (name != "config.yaml") return std::nullopt;
    if (!config_) {
      auto text =
          read_file_bounded(runtime_.adapter().vault_dir() + "/config.yaml", 16 * 1024 * 1024);
      if (!text || !*text) return std::nullopt;
      config_ = Bytes((*text)->begin(), (*text)->end());
    }
    return config_;
  }
  std::vector<std::string> entry_names() override { return std::exchange(names_, {}); }

 private:
  StoreRuntime& runtime_;
  std::vector<std::string> names_;
  std::optional<Bytes> config_;
};

struct Approved {
  std::optional<ApprovedReadSet> set;
  std::optional<ToolCallOutcome> refusal;
};

Approved approve_call(StoreRuntime& runtime, std::string_view tool,
                      const CallApprovalContent& content) {
  core::ManifestStatement manifest;
  manifest.operation = content.operation;
  std::vector<std::string> names;
  for (const ValueAccessTarget& entry : content.entries) {
    manifest.targets.push_back({entry.path, fingerprint_of_digest(entry.digest)});
    names.push_back(entry.path);
  }
  if (content.config) {
    manifest.subjects.push_back(
        {core::SubjectKind::kConfig, "config.yaml", crypto::sha256(*content.config)});
  }
  for (const auto& [name, bytes] : content.items) {
    manifest.subjects.push_back({core::SubjectKind::kConfig, name, crypto::sha256(bytes)});
  }
  for (const auto& [name, text] : content.facts) {
    manifest.statements.push_back({name, crypto::sha256(as_bytes(text))});
  }
  if (manifest.empty()) return {ApprovedReadSet{}, std::nullopt};

  StoreAdapter& adapter = runtime.adapter();
  if (adapter.has_unlock_provider() && !adapter.call_has_outcome()) {
    if (auto opened = adapter.open_unlocked_store(); !opened) {
      if (adapter.call_found_vault_locked()) {
        return {std::nullopt, ToolResult::error(kVaultLockedText)};
      }
      return {std::nullopt, call_failure(std::move(opened.error()))};
    }
  }
  if (!runtime.config().value_gate) {
    return {std::nullopt, ToolResult::error(describe_approval_refusal(
                              runtime, tool, GateRefusal::kApprovalUnavailable))};
  }
  FrontItemSource items(runtime, names);
  std::optional<std::string_view> path;
  if (!content.path.empty()) path = content.path;
  core::ValueApprovalRequest request{content.operation,
                                     manifest,
                                     core::AgentProfileCaller{runtime.config().facts.agent_name},
                                     path,
                                     std::nullopt,
                                     content.subject,
                                     content.details,
                                     nullptr,
                                     items};
  auto approval = core::obtain_value_approval(*runtime.config().value_gate, request);
  if (!approval) {
    return {std::nullopt,
            ToolResult::error(describe_approval_refusal(runtime, tool, approval.error()))};
  }
  if (runtime.config().post_approval) runtime.config().post_approval();
  return {ApprovedReadSet{content.entries, std::move(*approval)}, std::nullopt};
}

CanaryAnswer canary_of_call(StoreRuntime& runtime, const json::JsonValue& arguments,
                            const ApprovedReadSet* approved) {
  if (runtime.config().facts.agent_name.empty() || !approved || !arguments.is_object()) {
    return CanaryAnswer::kUnknown;
  }
  const json::JsonValue* path = arguments.as_object().find("path");
  if (!path || !path->is_string() || path->as_string().empty()) return CanaryAnswer::kUnknown;
  bool listed =
      std::any_of(approved->targets.begin(), approved->targets.end(),
                  [&](const ValueAccessTarget& t) { return t.path == path->as_string(); });
  if (!listed) return CanaryAnswer::kUnknown;
  auto entry = runtime.adapter().load_entry_for_tool(path->as_string());
  if (!entry || !*entry) return CanaryAnswer::kUnknown;
  return (*entry)->canary ? CanaryAnswer::kYes : CanaryAnswer::kNo;
}

// Counts the call; false when it is over the limit.
bool within_rate_limit(StoreRuntime& runtime) {
  const auto& limit = runtime.config().rate_limit_per_minute;
  if (!limit) return true;
  std::lock_guard lock(runtime.rate_mutex);
  std::chrono::nanoseconds now = runtime.config().monotonic->now();
  std::chrono::nanoseconds elapsed = now - runtime.rate.window_start;
  if (elapsed < std::chrono::nanoseconds(0)) elapsed = std::chrono::nanoseconds(0);
  if (runtime.rate.count == 0 || elapsed > std::chrono::seconds(60)) {
    runtime.rate.window_start = now;
    runtime.rate.count = 0;
  }
  if (runtime.rate.count != UINT64_MAX) ++runtime.rate.count;
  return *limit >= runtime.rate.count;
}

// The call's entry in the adapter's unlock cache goes when the call ends, on every path.
class CallScope {
 public:
  explicit CallScope(StoreAdapter& adapter) : adapter_(adapter) {}
  ~CallScope() { adapter_.end_call(); }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  StoreAdapter& adapter_;
};

}  // namespace

std::string describe_approval_refusal(const StoreRuntime& runtime, std::string_view tool,
                                      GateRefusal kind) {
  if (kind == GateRefusal::kApprovalUnavailable) {
    return core::approval_unavailable_message(runtime.config().vault_label);
  }
  return std::string(tool) + " refused: " + std::string(gate_refusal_message(kind)) + " (" +
         std::string(gate_refusal_code(kind)) + ")";
}

void add_entry_item(StoreRuntime& runtime, CallApprovalContent& content, std::string_view path) {
  auto bytes = runtime.adapter().read_entry_bytes_for_tool(path);
  if (!bytes || !*bytes) return;
  content.entries.push_back(ValueAccessTarget{std::string(path), false, crypto::sha256(**bytes)});
  if (content.path.empty()) content.path = std::string(path);
}

ToolCallOutcome StoreRuntime::call_with_cancel(std::string_view tool,
                                               const json::JsonValue& arguments,
                                               const RequestContext& context) {
  CallScope scope(adapter());
  ToolCallOutcome outcome = ToolResult{};
  std::optional<ApprovedReadSet> grant;
  std::optional<WebSearchSettings> web_search;
  [&] {
    if (auto checked = check_request_context(context, *config_.monotonic); !checked) {
      outcome = call_failure(std::move(checked.error()));
      return;
    }
    if (!within_rate_limit(*this)) {
      outcome =
          call_failure(std::string(kRateLimitText) +
                       std::to_string(*config_.rate_limit_per_minute) + " requests per minute");
      return;
    }
    const ToolRow* row = find_tool_row(tool);
    FrontApproval front = row ? row->front : FrontApproval::kNone;
    if (front == FrontApproval::kValueRelease || front == FrontApproval::kValueReleaseStrict) {
      ValueGateOutcome gate = gate_value_access_tool(*this, tool, arguments);
      if (auto* approved = std::get_if<ApprovedReadSet>(&gate)) {
        grant = std::move(*approved);
      } else if (auto* refusal = std::get_if<ToolCallOutcome>(&gate)) {
        if (front == FrontApproval::kValueReleaseStrict) {
          outcome = std::move(*refusal);
          return;
        }
        if (ends_value_release_call(*refusal)) {
          outcome = refusal->has_value()
                        ? std::move(*refusal)
                        : ToolCallOutcome(ToolResult::error(refusal->error().message));
          return;
        }
      }
    } else if (front != FrontApproval::kNone) {
      bool skip =
          approval_mode() == "deny" && config_.value_gate && !config_.value_gate->approval_required;
      if (!skip) {
        PreparedApproval prepared = prepare_call_approval(*this, tool, arguments);
        if (auto* ended = std::get_if<ToolCallOutcome>(&prepared)) {
          outcome = std::move(*ended);
          return;
        }
        if (auto* content = std::get_if<CallApprovalContent>(&prepared)) {
          Approved approved = approve_call(*this, tool, *content);
          if (approved.refusal) {
            outcome = std::move(*approved.refusal);
            return;
          }
          if (!content->entries.empty() || !content->facts.empty() || content->config ||
              !content->items.empty()) {
            grant = std::move(approved.set);
          }
          // The web-search settings come from "config.yaml" as it was approved.
          if (front == FrontApproval::kWebSearch || front == FrontApproval::kWebAsk) {
            auto settings = web_search_settings_for_call(*this, content->config);
            if (!settings) {
              outcome = ToolResult::error(describe_approval_refusal(*this, tool, settings.error()));
              return;
            }
            web_search = std::move(*settings);
          }
        }
      }
    }
    outcome = dispatch_vault_tool(*this, tool, arguments, context, grant ? &*grant : nullptr,
                                  web_search ? &*web_search : nullptr);
  }();
  CanaryAnswer canary = canary_of_call(*this, arguments, grant ? &*grant : nullptr);
  append_anomaly_audit_record(guards_, tool, arguments, canary, &outcome);
  if (!outcome && adapter().has_unlock_provider() && adapter().call_found_vault_locked()) {
    return ToolResult::error(kVaultLockedText);
  }
  return outcome;
}

}  // namespace quillbox::mcp
