#include "mcp/runtime/store_runtime.hpp"

#include <algorithm>
#include <limits>

#include "base/files.hpp"
#include "core/gate/approval_request.hpp"
#include "core/gate/setting_reports.hpp"
#include "mcp/runtime/value_release.hpp"
#include "mcp/tools/shaping.hpp"
#include "mcp/tools/tool_table.hpp"
#include "sync/git/git_runner.hpp"

namespace quillbox::mcp {
namespace {

// What the value gate reads again for an approval of the value tools: the entries by name,
// "config.yaml", and the names of every entry the agent may see (or the one approved).
class ToolItemSource final : public core::ApprovalItemSource {
 public:
  ToolItemSource(StoreRuntime& runtime, std::optional<std::string> single)
      : runtime_(runtime), single_(std::move(single)) {}

  std::optional<Bytes> entry_bytes(std::string_view name) override {
    auto bytes = runtime_.adapter().read_entry_bytes_for_tool(name);
    if (!bytes || !*bytes) return std::nullopt;
    return std::move(**bytes);
  }
  std::optional<Bytes> item_bytes(std::string_view name) override {
    if (name != "config.yaml") return std::nullopt;
    auto text = read_file_bounded(runtime_.config().adapter->vault_dir() + "/config.yaml",
                                  kConfigReadLimit);
    if (!text || !*text) return std::nullopt;
    return Bytes((*text)->begin(), (*text)->end());
  }
  std::vector<std::string> entry_names() override {
    if (single_) return {*single_};
    auto names = runtime_.adapter().search_entries_for_tool();
    if (!names) return {};
    std::vector<std::string> kept;
    for (std::string& name : *names) {
      if (path_in_allowed_scope(runtime_.config().facts.allowed_paths, name))
        kept.push_back(std::move(name));
    }
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    return kept;
  }

 private:
  static constexpr std::uint64_t kConfigReadLimit = 16 * 1024 * 1024;
  StoreRuntime& runtime_;
  std::optional<std::string> single_;
};

}  // namespace

// The value gate as the value-release gate asks it: each request becomes a manifest of the
// targets' versions, approved through the vault's gate for this agent.
class StoreRuntime::GateAdapter final : public ToolValueGate {
 public:
  explicit GateAdapter(StoreRuntime& runtime) : runtime_(runtime) {}

  bool switched_on() const override {
    return runtime_.config_.value_gate && runtime_.config_.value_gate->approval_required;
  }

  Result<ApprovedReadSet, GateRefusal> request_approval(
      const ToolApprovalRequest& request) override {
    core::ManifestStatement manifest;
    manifest.operation = request.operation;
    for (const ValueAccessTarget& target : request.targets) {
      manifest.targets.push_back({target.path, fingerprint_of_digest(target.digest)});
    }
    std::optional<std::string> single;
    if (request.targets.size() == 1 && !core::covers_whole_vault(request.operation)) {
      single = request.targets.front().path;
    }
    ToolItemSource items(runtime_, single);
    std::optional<std::string_view> path;
    if (!request.targets.empty()) path = request.targets.front().path;
    std::optional<std::string_view> field;
    if (request.field) field = *request.field;
    core::ValueApprovalRequest ask{request.operation,
                                   manifest,
                                   core::AgentProfileCaller{request.agent_name},
                                   path,
                                   field,
                                   request.description,
                                   {},
                                   nullptr,
                                   items};
    core::ValueApproval approval =
        TRY(core::obtain_value_approval(*runtime_.config_.value_gate, ask));
    return ApprovedReadSet{request.targets, std::move(approval)};
  }

 private:
  StoreRuntime& runtime_;
};

std::vector<std::string> always_registered_tools() {
  std::vector<const ToolRow*> rows;
  for (const ToolRow& row : tool_rows()) {
    if (row.registry_order > 0) rows.push_back(&row);
  }
  std::sort(rows.begin(), rows.end(), [](const ToolRow* a, const ToolRow* b) {
    return a->registry_order < b->registry_order;
  });
  std::vector<std::string> names;
  names.reserve(rows.size());
  for (const ToolRow* row : rows) names.emplace_back(row->name);
  return names;
}

StoreRuntime::StoreRuntime(StoreRuntimeConfig config)
    : config_(std::move(config)), gate_adapter_(std::make_unique<GateAdapter>(*this)) {
  guards_.audit.agent_name = config_.facts.agent_name;
  guards_.audit.transport = config_.facts.transport;
  guards_.audit.session_id = config_.session_id;
  guards_.audit.exempt_tools = config_.denial_audit_exempt;
  guards_.audit.logger = config_.audit_logger;
  guards_.audit.clock = config_.clock;
  guards_.approval_queue = config_.approval_queue;
  guards_.dialog = config_.approval_dialog;
  guards_.approval_timeout = config_.approval_timeout;
}

StoreRuntime::~StoreRuntime() = default;

Result<std::shared_ptr<StoreRuntime>, std::string> new_store_runtime(StoreRuntimeConfig config) {
  if (config.registered_tools.empty()) {
    return unexpected(std::string("MCP runtime tool registry is empty"));
  }
  if (!config.adapter) return unexpected(std::string("MCP runtime has no vault store"));
  if (!config.git.commands) config.git = sync::system_git_runner();
  return std::make_shared<StoreRuntime>(std::move(config));
}

RuntimeFacts StoreRuntime::facts() const {
  RuntimeFacts facts = config_.facts;
  facts.secrets_in_session = secrets_in_session.load();
  return facts;
}

void StoreRuntime::audit_record(std::string_view action, std::string_view path, bool ok) const {
  append_tool_audit_record(guards_.audit, action, path, ok);
}

WallTime StoreRuntime::now() const {
  if (config_.fixed_clock) return WallTime{*config_.fixed_clock, 0};
  return config_.clock->now();
}

Result<std::vector<EntrySummary>, std::string> StoreRuntime::list_vault_entries_for_tool() {
  return adapter().list_vault_entries_for_tool();
}

Result<std::optional<store::EntryView>, std::string> StoreRuntime::load_entry_record_for_tool(
    std::string_view path) {
  return adapter().load_entry_record_for_tool(path);
}

Result<std::optional<Bytes>, std::string> StoreRuntime::read_entry_bytes_for_tool(
    std::string_view path) {
  return adapter().read_entry_bytes_for_tool(path);
}

Result<std::vector<ValueAccessTarget>, DiscoveryFailure> StoreRuntime::read_value_access_targets(
    const std::vector<std::string>& allowed_paths) {
  return adapter().read_value_access_targets(allowed_paths);
}

ToolValueGate* StoreRuntime::value_gate() {
  return config_.value_gate ? gate_adapter_.get() : nullptr;
}

std::optional<ToolCallOutcome> StoreRuntime::handle_entry_tool(std::string_view tool,
                                                               const json::JsonValue& arguments,
                                                               const ApprovedReadSet* approved) {
  const ToolRow* row = find_tool_row(tool);
  if (!row || !row->entry) return std::nullopt;
  return row->entry(*this, arguments, approved);
}

Result<void, std::string> take_session_secrets(std::atomic<std::int64_t>& counter, std::int64_t cap,
                                               std::int64_t n) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t current = counter.load();
  while (true) {
    std::int64_t next = current > kMax - n ? kMax : current + n;
    if (cap > 0 && next > cap) {
      return unexpected("max secrets per session exceeded (" + std::to_string(next) + "/" +
                        std::to_string(cap) + ")");
    }
    if (counter.compare_exchange_weak(current, next)) return {};
  }
}

}  // namespace quillbox::mcp
