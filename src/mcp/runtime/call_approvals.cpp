// What the call front asks the person to approve for the tools it approves itself: the command
// tools (the entries their references read, the exact argument vector), approve_share (the
// shared entry, the grant and its target), prepare_payment, and the API and web-search tools
// (their own files). A tool whose preparation fails asks nothing here and
// reports the failure itself.
#include <algorithm>

#include "base/utf8.hpp"
#include "mcp/api/payment_rules.hpp"
#include "mcp/guards/approval_gate.hpp"
#include "mcp/runtime/call_front.hpp"
#include "mcp/runtime/store_runtime.hpp"
#include "mcp/tools/api_tool_host.hpp"
#include "mcp/tools/command_args.hpp"
#include "mcp/tools/shaping.hpp"
#include "mcp/tools/tool_table.hpp"
#include "mcp/tools/web_search_tools.hpp"
#include "store/registries/share_store.hpp"

namespace quillbox::mcp {
namespace {

// Made safe for display and cut to 120 characters.
std::string display_safe(std::string_view text) {
  std::string clean = strip_terminal_controls(utf8_lossy(text));
  std::size_t pos = 0;
  std::size_t count = 0;
  while (pos < clean.size() && count < 120) {
    (void)decode_utf8(clean, pos);
    ++count;
  }
  clean.resize(pos);
  return clean;
}

std::optional<CallApprovalContent> command_content(StoreRuntime& runtime, const ToolRow& row,
                                                   const json::JsonValue& arguments) {
  auto args = parse_run_command_args(row.name, arguments, runtime.config().allowed_executables);
  if (!args) return std::nullopt;
  CallApprovalContent content;
  content.operation = core::AccessOperation::kRun;
  std::vector<std::string> paths;
  for (const std::string& text : args->ref_texts) paths.push_back(secret_ref_path_prefix(text));
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  for (const std::string& path : paths) add_entry_item(runtime, content, path);
  content.facts.emplace_back("argv", argv_fact_text(args->argv));
  bool env_form = row.command_form == CommandForm::kEnvAndFiles;
  std::size_t references =
      env_form ? args->env_refs.size() + args->files.size() : args->secret_refs.size();
  content.subject = std::string("run ") +
                    (env_form ? "a command" : "a command with literal secrets") + " with " +
                    std::to_string(references) + " vault reference(s)";
  std::string command;
  for (const std::string& arg : args->argv) {
    if (!command.empty()) command += ' ';
    command += display_safe(arg);
  }
  std::string reads;
  for (const std::string& path : paths) reads += (reads.empty() ? "" : ", ") + path;
  content.details = {"Command: " + command, "Reads: " + reads};
  if (content.path.empty()) {
    content.path = args->argv.empty() || args->argv[0].empty() ? "command" : args->argv[0];
  }
  return content;
}

std::optional<CallApprovalContent> share_content(StoreRuntime& runtime,
                                                 const json::JsonValue& arguments) {
  if (!arguments.is_object()) return std::nullopt;
  const json::JsonValue* id = arguments.as_object().find("grant_id");
  if (!id || !id->is_string()) return std::nullopt;
  std::optional<store::ShareGrant> grant;
  {
    std::lock_guard lock(runtime.share_mutex);
    auto shares = store::load_share_store(runtime.config().adapter->vault_dir() + "/" +
                                          std::string(store::kShareStoreName));
    if (!shares) return std::nullopt;
    for (const store::ShareGrant& g : shares->grants) {
      if (g.id == id->as_string()) {
        grant = g;
        break;
      }
    }
  }
  if (!grant || grant->status != store::kGrantPending ||
      grant->from_agent == runtime.config().facts.agent_name) {
    return std::nullopt;
  }
  CallApprovalContent content;
  content.operation = core::AccessOperation::kAccessGrant;
  content.facts.emplace_back("target", grant->to_agent);
  content.facts.emplace_back("grant", grant->id);
  add_entry_item(runtime, content, grant->secret_path);
  content.subject = "approve share of " + grant->secret_path + " to " + grant->to_agent;
  if (content.path.empty()) content.path = grant->secret_path;
  return content;
}

std::optional<CallApprovalContent> payment_content(StoreRuntime& runtime,
                                                   const json::JsonValue& arguments) {
  if (!arguments.is_object()) return std::nullopt;
  PaymentRequest request;
  for (auto [key, slot] :
       {std::pair{"entry_path", &request.entry_path}, std::pair{"merchant", &request.merchant},
        std::pair{"amount", &request.amount}, std::pair{"currency", &request.currency}}) {
    const json::JsonValue* value = arguments.as_object().find(key);
    if (!value || !value->is_string()) return std::nullopt;
    *slot = value->as_string();
  }
  if (!path_in_allowed_scope(runtime.config().facts.allowed_paths, request.entry_path) ||
      !validate_entry_path_argument(request.entry_path)) {
    return std::nullopt;
  }
  if (PaymentTracker* tracker = runtime.config().payment_tracker.get();
      tracker && !evaluate_payment_policy(*tracker, request)) {
    return std::nullopt;
  }
  CallApprovalContent content;
  content.operation = core::AccessOperation::kPayment;
  add_entry_item(runtime, content, request.entry_path);
  std::string payment = request.currency + " " + request.amount + " to " + request.merchant;
  content.facts.emplace_back("payment", payment);
  content.subject = "prepare a payment of " + payment;
  if (content.path.empty()) content.path = request.entry_path;
  return content;
}

}  // namespace

PreparedApproval prepare_call_approval(StoreRuntime& runtime, std::string_view tool,
                                       const json::JsonValue& arguments) {
  const ToolRow* row = find_tool_row(tool);
  if (!row) return std::monostate{};
  auto either = [](std::optional<CallApprovalContent> content) -> PreparedApproval {
    if (content) return std::move(*content);
    return std::monostate{};
  };
  switch (row->front) {
    case FrontApproval::kCommand:
      return either(command_content(runtime, *row, arguments));
    case FrontApproval::kShare:
      return either(share_content(runtime, arguments));
    case FrontApproval::kPayment:
      return either(payment_content(runtime, arguments));
    case FrontApproval::kApiRequest:
      return either(api_request_content(runtime, arguments));
    case FrontApproval::kWebSearch:
      return web_search_content(runtime, tool, WebSearchKind::kSearch, arguments);
    case FrontApproval::kWebAsk:
      return web_search_content(runtime, tool, WebSearchKind::kAsk, arguments);
    case FrontApproval::kNone:
    case FrontApproval::kValueRelease:
    case FrontApproval::kValueReleaseStrict:
      return std::monostate{};
  }
  return std::monostate{};
}

}  // namespace quillbox::mcp
