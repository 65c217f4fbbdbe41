#include "mcp/api/api_request_tool.hpp"

#include <cmath>
#include <cstdlib>

#include "base/base64.hpp"
#include "base/go_quote.hpp"
#include "base/utf8.hpp"
#include "json/go_json.hpp"
#include "mcp/api/api_request_parts.hpp"
#include "mcp/api/template_loader.hpp"
#include "mcp/api/template_url.hpp"
#include "mcp/guards/approval_gate.hpp"
#include "mcp/http/http_text.hpp"
#include "mcp/tools/shaping.hpp"

namespace quillbox::mcp {
namespace {

constexpr std::string_view kTool = "execute_api_request";
constexpr std::uint64_t kResponseLimit = 102400;

ToolResult tool_error(std::string_view text) { return ToolResult::error(text); }

ToolResult rpc_error(std::string_view text) {
  ToolResult r = ToolResult::error(text);
  r.protocol_error = true;
  return r;
}

const json::JsonValue* member(const json::JsonValue& args, std::string_view key) {
  return args.is_object() ? args.as_object().find(key) : nullptr;
}

std::optional<std::string> text_member(const json::JsonValue& args, std::string_view key) {
  const json::JsonValue* v = member(args, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

// A decimal floating-point text as a whole (no blanks, no hex forms); "inf" and "nan" words read.
std::optional<double> parse_float_text(const std::string& text) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    bool ok = (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E' ||
              std::isalpha(static_cast<unsigned char>(c));
    if (!ok) return std::nullopt;
  }
  if (text.find_first_of("xXpP") != std::string::npos) return std::nullopt;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

Result<std::uint64_t, std::string> api_request_timeout(const json::JsonValue* timeout) {
  if (timeout == nullptr) return 30;
  std::optional<double> value;
  if (timeout->is_number()) {
    value = std::strtod(timeout->as_number().text().c_str(), nullptr);
  } else if (timeout->is_string()) {
    value = parse_float_text(timeout->as_string());
  }
  if (!value) return unexpected(std::string("argument \"timeout\" must be numeric"));
  if (!std::isfinite(*value)) {
    return unexpected(std::string("argument \"timeout\" must be a finite number"));
  }
  if (std::trunc(*value) != *value) {
    return unexpected(std::string("argument \"timeout\" must be a whole number of seconds"));
  }
  if (*value <= 1) return 1;
  if (*value >= 300) return 300;
  return static_cast<std::uint64_t>(*value);
}

ToolResult handle_execute_api_request(ApiToolHost& host, const json::JsonValue& args,
                                      const RequestContext& context,
                                      const ApprovedReadSet* approved) {
  auto audit = [&](const std::string& path, bool success) { host.audit(kTool, path, success); };
  if (auto ok = check_request_context(context); !ok) return rpc_error(ok.error());
  auto name = text_member(args, "template");
  if (!name) {
    audit("<invalid:missing-template>", false);
    return tool_error("missing required argument \"template\"");
  }
  auto endpoint_arg = text_member(args, "endpoint");
  if (!endpoint_arg) {
    audit("<invalid:missing-endpoint>", false);
    return tool_error("missing required argument \"endpoint\"");
  }
  auto timeout = api_request_timeout(member(args, "timeout"));
  if (!timeout) {
    audit("<invalid:timeout>", false);
    return tool_error(timeout.error());
  }
  RequestContext child = derive_request_deadline(context, {*timeout, 0});
  std::string quoted_name = quote_go_string(*name);
  auto loaded = load_api_template_file(host.vault_root(), *name);
  Result<void, std::string> valid = loaded ? validate_api_template(*loaded)
                                           : Result<void, std::string>(unexpected(loaded.error()));
  if (!valid) {
    audit("<template-error:" + *name + ">", false);
    return tool_error("cannot load template " + quoted_name + ": " + valid.error());
  }
  const ApiTemplateDefinition& t = *loaded;
  std::string method = upper_ascii(text_member(args, "method").value_or("GET"));
  std::string body_text = text_member(args, "body").value_or("");
  auto normalized = normalize_api_endpoint(*endpoint_arg);
  if (!normalized) {
    audit("<invalid:endpoint>", false);
    return tool_error("invalid endpoint " + quote_go_string(*endpoint_arg) + ": " +
                      normalized.error());
  }
  const std::string& endpoint = *normalized;
  UpstreamSettings settings = host.upstream_settings();
  if (auto pre = run_upstream_blocking(t, method, endpoint, child, settings); !pre) {
    switch (pre.error().kind) {
      case PolicyErrorKind::kMethodNotAllowed:
        audit("<method-denied:" + *name + ">", false);
        return tool_error("method not allowed: " + method);
      case PolicyErrorKind::kEndpointNotAllowed:
        audit("<endpoint-denied:" + *name + ">", false);
        return tool_error("endpoint not allowed: " + endpoint);
      case PolicyErrorKind::kFailed:
        break;
    }
    audit("<blocked-target:" + *name + ">", false);
    return tool_error(pre.error().message);
  }
  if (approved == nullptr || !approved->approval) {
    if (auto granted = host.approve_api_request(); !granted) {
      audit("<approval-denied>", false);
      return rpc_error(granted.error());
    }
  }
  if (approved == nullptr) {
    audit("<approval-denied>", false);
    return tool_error(std::string(kTool) +
                      " requires an approved call: value access on this vault needs an approval "
                      "(design \xC2\xA7"
                      "5.4)");
  }
  if (auto ok = check_request_context(child); !ok) return rpc_error(ok.error());
  auto entry_path = parse_entry_ref(t.entry_ref);
  if (!entry_path) {
    audit("<template-error:" + *name + ">", false);
    return tool_error("invalid entry_ref for " + quoted_name + ": " + entry_path.error());
  }
  if (!host.path_in_allowed_scope(*entry_path)) {
    audit("<scope-denied:" + *name + ">", false);
    return rpc_error("access denied: template entry path " + quote_go_string(*entry_path) +
                     " outside allowed scope");
  }
  if (auto ok = host.evaluate_tool_policy_rules(*entry_path); !ok) return rpc_error(ok.error());
  auto read = host.read_entry_fields(*entry_path);
  if (read && !*read) read = unexpected("entry not found: " + *entry_path);
  if (!read) {
    audit("<vault-error:" + *name + ">", false);
    return rpc_error("cannot load credentials for " + quoted_name + ": " + read.error());
  }
  json::JsonObject& fields = **read;
  KnownSecrets known;
  for (const json::JsonMember* field : fields.sorted()) {
    std::vector<std::string> leaves;
    collect_json_string_leaves(field->value, leaves);
    for (std::string& leaf : leaves) {
      if (!leaf.empty()) known.add(leaf);
      std::fill(leaf.begin(), leaf.end(), '\0');
    }
  }
  auto values = resolve_template_placeholder(t.substitutions, &fields);
  if (!values) {
    audit("<substitution-error:" + *name + ">", false);
    return tool_error("cannot resolve substitutions for " + quoted_name + ": " + values.error());
  }
  auto url = build_template_url(t.base_url, endpoint, t.substitutions, *values);
  if (!url) return rpc_error(url.error());
  auto path_forms =
      template_path_secret_forms(t.base_url, endpoint, t.substitutions, *values, *url);
  if (!path_forms) return rpc_error(path_forms.error());
  known.add_all(*path_forms);
  SecretBytes body =
      substitute_template_body(as_bytes(std::string_view(body_text)), t.substitutions, *values);
  std::fill(body_text.begin(), body_text.end(), '\0');

  RequestHeaders headers;
  for (const auto& [header, value] : t.default_headers) {
    headers.emplace(header, SecretString(std::string_view(value)));
  }
  const json::JsonValue* extra = member(args, "headers");
  if (extra != nullptr && !extra->is_null()) {
    if (!extra->is_object()) {
      audit("<invalid:headers-not-object>", false);
      return tool_error("argument \"headers\" must be an object");
    }
    RequestHeaders given;
    for (const json::JsonMember* m : extra->as_object().sorted()) {
      if (!m->value.is_string()) {
        audit("<invalid:header-value-not-string>", false);
        return tool_error("headers[" + quote_go_string(m->key) + "] must be a string");
      }
      given.emplace(m->key, SecretString(std::string_view(m->value.as_string())));
    }
    merge_request_headers(headers, given);
  }
  substitute_template_headers(headers, t.substitutions, *values);

  auto placement = apply_template_auth(t.auth_type, &fields);
  if (!placement) {
    audit("<auth-error:" + *name + ">", false);
    return tool_error("cannot resolve auth for " + quoted_name + ": " + placement.error());
  }
  if (placement->header) {
    set_request_header(headers, placement->header->first, std::move(placement->header->second));
  }
  if (placement->query) {
    auto with_query =
        set_template_query_param(*url, placement->query->first, placement->query->second.view());
    if (!with_query) return rpc_error(with_query.error());
    url = std::move(*with_query);
    known.add(form_encode_component(placement->query->second.view()));
  }
  auto query_forms = template_query_secret_forms(t.base_url, endpoint, t.substitutions, *values);
  if (!query_forms) return rpc_error(query_forms.error());
  known.add_all(*query_forms);
  for (const auto& [placeholder, value] : *values) {
    known.add_all(encoded_secret_forms(value.view()));
  }
  if (t.auth_type == "basic") {
    auto username = fields.find("username");
    auto password = basic_auth_password(&fields);
    if (username != nullptr && username->is_string() && password) {
      SecretString pair(std::string_view(username->as_string()));
      pair.push_back(':');
      pair.append(password->data(), password->size());
      known.add(base64_encode_secret(as_bytes(pair.view())).view());
    }
  }
  bool has_content_type = std::any_of(headers.begin(), headers.end(), [](const auto& h) {
    return equals_ignore_ascii_case(h.first, "content-type");
  });
  if (!body.empty() && !has_content_type) {
    headers.emplace("Content-Type", SecretString(std::string_view("application/json")));
  }

  UpstreamRequestOptions options{kResponseLimit, settings, child, {*timeout, 0}};
  std::string summary = "template=" + *name + ", endpoint=" + endpoint + ", method=" + method;
  auto response = check_api_request_policy(t, method, endpoint, *url, headers, body, options);
  if (!response) {
    audit(summary + ", status=error", false);
    return tool_error("request failed: " + response.error());
  }

  MaskedText masked_body =
      redact_upstream_response(decode_utf8_per_byte(as_text(response->body.span())), known);
  bool changed = masked_body.changed;
  json::JsonObject header_object;
  std::string content_type;
  bool content_type_seen = false;
  for (const auto& [header, value] : response->headers) {
    MaskedText masked = redact_upstream_response(value, known);
    changed = changed || masked.changed;
    if (!content_type_seen && equals_ignore_ascii_case(header, "content-type")) {
      content_type = masked.text;
      content_type_seen = true;
    }
    header_object.set(header, json::JsonValue(std::move(masked.text)));
  }
  std::string status = std::to_string(response->status);
  if (changed) audit(summary + ", status=" + status + ", sanitized=true", true);
  audit(summary + ", status=" + status, response->status < 400);

  json::JsonObject result;
  result.set("body", json::JsonValue(std::move(masked_body.text)));
  result.set("body_truncated", json::JsonValue(response->truncated));
  result.set("content_type", json::JsonValue(std::move(content_type)));
  result.set("headers", json::JsonValue(std::move(header_object)));
  result.set("status_code", json::JsonValue(json::JsonNumber::from_uint(response->status)));
  std::string text = json::to_go_json_string(json::JsonValue(std::move(result)));
  ToolResult out = ToolResult::success(text);
  std::fill(text.begin(), text.end(), '\0');
  return out;
}

namespace {

Result<void, std::string> ask(const ApprovalInputs& in, std::string_view operation,
                              std::string details, std::string_view audit_path,
                              std::string_view failure_prefix) {
  platform::ApprovalPromptRequest request;
  request.operation = std::string(operation);
  request.details = std::move(details);
  request.agent = in.agent;
  request.directory = in.working_directory;
  request.timeout = in.timeout.count() == 0 ? std::chrono::seconds(30) : in.timeout;
  request.secrets_accessed = in.approvals_granted != nullptr ? in.approvals_granted->load() : 0;
  request.allow_remember = false;
  request.risk = platform::RiskLevel::kCritical;
  auto answer = in.dialog->ask(request);
  if (!answer) return unexpected(std::string(failure_prefix) + answer.error().text());
  std::string denied = "approval." + std::string(operation) + ".denied";
  if (!answer->approved) {
    in.audit(denied, audit_path, false);
    return unexpected(std::string(operation) + " denied: user did not approve");
  }
  return {};
}

void granted(const ApprovalInputs& in, std::string_view operation, std::string_view audit_path) {
  if (in.approvals_granted != nullptr) in.approvals_granted->fetch_add(1);
  in.audit("approval." + std::string(operation) + ".granted", audit_path, true);
}

}  // namespace

Result<void, std::string> approve_api_request(const ApprovalInputs& in) {
  constexpr std::string_view kDenied = "approval.execute_api_request.denied";
  if (in.mode == "none" || in.mode == "auto") return {};
  if (in.mode == "deny") {
    in.audit(kDenied, "", false);
    return unexpected(std::string("execute_api_request denied: approval mode is 'deny'"));
  }
  if (in.mode != "prompt") {
    in.audit(kDenied, "", false);
    return unexpected("execute_api_request denied: unknown approval mode " +
                      quote_go_string(in.mode));
  }
  if (!in.use_queue && (in.dialog == nullptr || !in.dialog->terminal_is_available())) {
    in.audit(kDenied, "", false);
    return unexpected(
        std::string("execute_api_request requires approval but no TTY or GUI dialog available"));
  }
  in.audit("approval.execute_api_request.requested", "", true);
  if (in.use_queue) {
    auto decided = request_approval_and_wait(in.queue, in.agent, kTool, "",
                                             "agent API request requires approval");
    if (!decided) {
      if (decided.error().refused()) in.audit(kDenied, "", false);
      return unexpected(std::move(decided.error().message));
    }
  } else {
    TRY(ask(in, kTool, "agent " + quote_go_string(in.agent) + " requests to execute an API request",
            "", "execute_api_request approval failed: "));
  }
  granted(in, kTool, "");
  return {};
}

Result<void, std::string> approve_payment_request(const ApprovalInputs& in,
                                                  std::string_view audit_path,
                                                  std::string_view description,
                                                  const RequestContext& context) {
  constexpr std::string_view kOperation = "prepare_payment";
  constexpr std::string_view kDenied = "approval.prepare_payment.denied";
  if (auto error = context_error_text(context)) return unexpected(std::string(*error));
  if (in.mode == "none" || in.mode == "auto") return {};
  if (in.mode == "deny") {
    in.audit(kDenied, audit_path, false);
    return unexpected(std::string("prepare_payment denied: approval mode is 'deny'"));
  }
  if (in.mode != "prompt") {
    in.audit(kDenied, audit_path, false);
    return unexpected("prepare_payment denied: unknown approval mode " + quote_go_string(in.mode));
  }
  if (in.dialog == nullptr || !in.dialog->terminal_is_available()) {
    in.audit(kDenied, audit_path, false);
    return unexpected(
        std::string("prepare_payment requires approval but no TTY or GUI dialog available"));
  }
  in.audit("approval.prepare_payment.requested", audit_path, true);
  TRY(ask(in, kOperation, utf8_lossy(strip_terminal_controls(description)), audit_path,
          "prepare_payment approval failed: "));
  granted(in, kOperation, audit_path);
  return {};
}

}  // namespace quillbox::mcp
