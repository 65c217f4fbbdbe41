// execute_api_request inside the vault runtime: the runtime lends the API tool its scope, its
// approval questions, its policies, its approved reads and its audit log; and the call front's
// approval content of the tool (the template's bytes, its credential entry and the request).
#include "mcp/tools/api_tool_host.hpp"

#include <cctype>

#include "base/go_quote.hpp"
#include "mcp/api/api_request_parts.hpp"
#include "mcp/api/api_template.hpp"
#include "mcp/api/template_loader.hpp"
#include "mcp/guards/policy_context.hpp"
#include "mcp/runtime/call_front.hpp"
#include "mcp/runtime/store_runtime.hpp"
#include "mcp/tools/shaping.hpp"

namespace quillbox::mcp {
namespace {

class StoreApiToolHost final : public ApiToolHost {
 public:
  StoreApiToolHost(StoreRuntime& runtime, const ApprovedReadSet* approved)
      : runtime_(runtime), approved_(approved) {}

  std::string vault_root() const override { return runtime_.config().adapter->vault_dir(); }
  UpstreamSettings upstream_settings() const override { return runtime_.config().upstream; }
  bool path_in_allowed_scope(std::string_view entry_path) const override {
    return mcp::path_in_allowed_scope(runtime_.config().facts.allowed_paths, entry_path);
  }
  Result<void, std::string> approve_api_request() override {
    return mcp::approve_api_request(approval_inputs(runtime_));
  }
  Result<void, std::string> evaluate_tool_policy_rules(std::string_view entry_path) override {
    const auto& rules = runtime_.config().policy_rules;
    if (!rules) return {};
    core::PolicyRequest request =
        git_branch_context({}, runtime_.config().facts.agent_name, entry_path, "run", {},
                           *runtime_.config().git.commands, *runtime_.config().git.env);
    core::PolicyDecision decision = core::evaluate_policy(*rules, request);
    if (!decision.matched) {
      runtime_.audit_record("policy_denied", entry_path, false);
      return unexpected(std::string("policy: no matching rule (default deny)"));
    }
    std::string rule = quote_go_string(decision.rule);
    switch (decision.action.kind()) {
      case core::PolicyActionKind::kAllow:
        return {};
      case core::PolicyActionKind::kPrompt:
        runtime_.audit_record("policy_prompt", entry_path, false);
        return unexpected("policy requires approval by rule " + rule);
      case core::PolicyActionKind::kRequireBiometry:
        runtime_.audit_record("policy_biometry", entry_path, false);
        return unexpected("biometric verification required by policy by rule " + rule);
      default:
        runtime_.audit_record("policy_denied", entry_path, false);
        return unexpected("policy denied by rule " + rule);
    }
  }
  Result<std::optional<json::JsonObject>, std::string> read_entry_fields(
      std::string_view entry_path) override {
    if (!approved_) return std::optional<json::JsonObject>();
    auto read = TRY(runtime_.adapter().read_approved_entry_for_tool(*approved_, entry_path));
    if (!read) return std::optional<json::JsonObject>();
    json::JsonObject fields;
    for (const auto& [name, value] : read->entry.data) fields.append_unchecked(name, value);
    return std::optional<json::JsonObject>(std::move(fields));
  }
  void audit(std::string_view action, std::string_view path, bool success) override {
    runtime_.audit_record(action, path, success);
  }

 private:
  StoreRuntime& runtime_;
  const ApprovedReadSet* approved_;
};

}  // namespace

ApprovalInputs approval_inputs(StoreRuntime& runtime) {
  ApprovalInputs inputs;
  inputs.agent = runtime.config().facts.agent_name;
  inputs.mode = runtime.approval_mode();
  inputs.queue = runtime.config().approval_queue.get();
  inputs.use_queue = inputs.queue != nullptr;
  inputs.dialog = runtime.config().approval_dialog.get();
  inputs.timeout = runtime.config().approval_timeout;
  inputs.approvals_granted = &runtime.guards().approvals_granted;
  inputs.audit = [&runtime](std::string_view action, std::string_view path, bool success) {
    runtime.audit_record(action, path, success);
  };
  inputs.working_directory = process_directory_text();
  return inputs;
}

ToolCallOutcome run_execute_api_request(StoreRuntime& runtime, const json::JsonValue& arguments,
                                        const RequestContext& context,
                                        const ApprovedReadSet* approved) {
  StoreApiToolHost host(runtime, approved);
  return handle_execute_api_request(host, arguments, context, approved);
}

std::optional<CallApprovalContent> api_request_content(StoreRuntime& runtime,
                                                       const json::JsonValue& arguments) {
  if (!arguments.is_object()) return std::nullopt;
  const json::JsonObject& args = arguments.as_object();
  const json::JsonValue* name = args.find("template");
  const json::JsonValue* endpoint = args.find("endpoint");
  if (!name || !name->is_string() || !endpoint || !endpoint->is_string()) return std::nullopt;
  std::string method = "GET";
  if (const json::JsonValue* m = args.find("method"); m && m->is_string()) {
    method = m->as_string();
    for (char& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  const std::string root = runtime.config().adapter->vault_dir();
  auto loaded = load_api_template_with_source(root, name->as_string());
  if (!loaded || !validate_api_template(loaded->definition)) return std::nullopt;
  auto normalized = normalize_api_endpoint(endpoint->as_string());
  if (!normalized || !check_endpoint_policy(loaded->definition, method, *normalized)) {
    return std::nullopt;
  }
  CallApprovalContent content;
  content.operation = core::AccessOperation::kThirdPartySend;
  if (loaded->source) {
    std::string item = "template:" + name->as_string();
    content.items.emplace_back(item, Bytes(loaded->source->begin(), loaded->source->end()));
  }
  if (!loaded->definition.entry_ref.empty()) {
    if (auto path = parse_entry_ref(loaded->definition.entry_ref)) {
      add_entry_item(runtime, content, *path);
    }
  }
  content.facts.emplace_back("request",
                             method + " " + loaded->definition.base_url + endpoint->as_string());
  content.subject = "send a " + method + " request to " + loaded->definition.base_url +
                    " with a vault credential";
  if (content.path.empty()) content.path = "template:" + name->as_string();
  return content;
}

}  // namespace quillbox::mcp
