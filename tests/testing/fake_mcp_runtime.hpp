// Stand-ins for the vault-backed tool runtime, so that the MCP server is tested without a vault:
// a runtime that records calls and answers as told, and a tool host with entries in memory.
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crypto/hash.hpp"
#include "json/go_json.hpp"
#include "mcp/runtime/call.hpp"
#include "mcp/runtime/value_release.hpp"
#include "store/entries/entry_view.hpp"

namespace quillbox::test {

class FakeMcpRuntime final : public mcp::McpRuntime {
 public:
  struct Call {
    std::string tool;
    std::string arguments;  // compact Go JSON
    bool scope_denied = false;
    bool registry_drift = false;
  };

  std::string runtime_label() const override { return label; }

  std::optional<mcp::ToolResult> authorize_with(std::string_view tool,
                                                const json::JsonValue& arguments, bool scope_denied,
                                                bool registry_drift) override {
    authorizations.push_back(
        {std::string(tool), json::to_go_json_string(arguments), scope_denied, registry_drift});
    auto it = refusals.find(std::string(tool));
    if (it == refusals.end()) return std::nullopt;
    mcp::ToolResult refusal = mcp::ToolResult::error(it->second.first);
    refusal.protocol_error = it->second.second;
    return refusal;
  }

  mcp::ToolCallOutcome call_with_cancel(std::string_view tool, const json::JsonValue& arguments,
                                        const mcp::RequestContext& context) override {
    calls.push_back({std::string(tool), json::to_go_json_string(arguments), false, false});
    last_context = context;
    if (auto it = failures.find(std::string(tool)); it != failures.end()) {
      return mcp::call_failure(it->second);
    }
    if (auto it = answers.find(std::string(tool)); it != answers.end()) {
      mcp::ToolResult result = mcp::ToolResult::success(it->second);
      if (auto s = structured.find(std::string(tool)); s != structured.end()) {
        result.structured = s->second;
      }
      return result;
    }
    return mcp::ToolResult::success("ran " + std::string(tool));
  }

  std::string label = "fake-agent";
  // Tool name to (refusal text, protocol error).
  std::map<std::string, std::pair<std::string, bool>> refusals;
  std::map<std::string, std::string> failures;
  std::map<std::string, std::string> answers;
  std::map<std::string, json::JsonValue> structured;
  std::vector<Call> authorizations;
  std::vector<Call> calls;
  std::optional<mcp::RequestContext> last_context;
};

// A value gate that approves (recording what it was asked) or refuses with a fixed kind.
class FakeToolValueGate final : public mcp::ToolValueGate {
 public:
  bool switched_on() const override { return on; }
  Result<mcp::ApprovedReadSet, GateRefusal> request_approval(
      const mcp::ToolApprovalRequest& request) override {
    requests.push_back(request);
    if (refusal) return unexpected(*refusal);
    return mcp::ApprovedReadSet{request.targets, std::nullopt};
  }

  bool on = true;
  std::optional<GateRefusal> refusal;
  std::vector<mcp::ToolApprovalRequest> requests;
};

// Entries in memory: a view, stored bytes and the summary of each.
class FakeToolHost final : public mcp::ToolHost {
 public:
  struct Entry {
    store::EntryView view;
    Bytes stored;
  };

  void add_entry(std::string path, std::vector<std::string> fields, bool auto_rotate = false) {
    store::EntryView view;
    view.path = path;
    view.created = "2024-05-01T10:00:00.500000000+02:00";
    view.updated = "not a time";
    view.version = 3;
    view.auto_rotate = auto_rotate;
    for (std::string& name : fields) view.fields.push_back({std::move(name), {}, std::nullopt});
    Bytes stored(path.begin(), path.end());
    entries[path] = Entry{std::move(view), std::move(stored)};
  }

  mcp::RuntimeFacts facts() const override { return runtime_facts; }

  Result<std::vector<mcp::EntrySummary>, std::string> list_vault_entries_for_tool() override {
    if (store_failure) return unexpected(*store_failure);
    std::vector<mcp::EntrySummary> out;
    for (const auto& [path, entry] : entries) {
      mcp::EntrySummary summary{path, {}, entry.view.fields.size(), entry.view.auto_rotate};
      for (const auto& f : entry.view.fields) summary.field_names.push_back(f.name);
      out.push_back(std::move(summary));
    }
    std::reverse(out.begin(), out.end());  // the runtime sorts, not the store
    return out;
  }

  Result<std::optional<store::EntryView>, std::string> load_entry_record_for_tool(
      std::string_view path) override {
    if (store_failure) return unexpected(*store_failure);
    auto it = entries.find(std::string(path));
    if (it == entries.end()) return std::optional<store::EntryView>();
    return std::optional(it->second.view);
  }

  Result<std::optional<Bytes>, std::string> read_entry_bytes_for_tool(
      std::string_view path) override {
    reads.emplace_back(path);
    if (store_failure) return unexpected(*store_failure);
    auto it = entries.find(std::string(path));
    if (it == entries.end()) return std::optional<Bytes>();
    return std::optional(it->second.stored);
  }

  Result<std::vector<mcp::ValueAccessTarget>, mcp::DiscoveryFailure> read_value_access_targets(
      const std::vector<std::string>&) override {
    if (discovery_failure) return unexpected(*discovery_failure);
    std::vector<mcp::ValueAccessTarget> out;
    for (const auto& [path, entry] : entries) {
      out.push_back({path, false, crypto::sha256(entry.stored)});
    }
    return out;
  }

  mcp::ToolValueGate* value_gate() override { return gate; }

  std::optional<mcp::ToolCallOutcome> handle_entry_tool(
      std::string_view tool, const json::JsonValue&,
      const mcp::ApprovedReadSet* approved) override {
    handled.emplace_back(tool, approved ? approved->targets.size() : std::size_t{0});
    if (!handles_entry_tools) return std::nullopt;
    return mcp::ToolCallOutcome(mcp::ToolResult::success("handled " + std::string(tool)));
  }

  mcp::RuntimeFacts runtime_facts;
  std::map<std::string, Entry> entries;
  std::optional<std::string> store_failure;
  std::optional<mcp::DiscoveryFailure> discovery_failure;
  mcp::ToolValueGate* gate = nullptr;
  bool handles_entry_tools = true;
  std::vector<std::string> reads;
  // Tool name and the number of approved targets it was handed.
  std::vector<std::pair<std::string, std::size_t>> handled;
};

}  // namespace quillbox::test
