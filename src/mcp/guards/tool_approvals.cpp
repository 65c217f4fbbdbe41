#include "mcp/guards/tool_approvals.hpp"

#include "base/utf8.hpp"
#include "core/redaction.hpp"
#include "mcp/guards/policy_context.hpp"
#include "mcp/runtime/store_runtime.hpp"
#include "mcp/tools/shaping.hpp"

namespace quillbox::mcp {
namespace {

bool remembered(RuntimeGuards& guards, const std::string& key) {
  auto lock = guards.remembered.mutex.lock();
  if (lock.poisoned()) return false;
  return guards.remembered.keys.contains(key);
}

void remember(RuntimeGuards& guards, std::string key) {
  auto lock = guards.remembered.mutex.lock();
  if (lock.poisoned()) return;
  guards.remembered.keys.insert(std::move(key));
}

// The handle without C0 and C1 control characters and DEL.
std::string without_controls(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    char32_t c = decode_utf8(text, pos);
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) continue;
    out.append(text.substr(start, pos - start));
  }
  return out;
}

}  // namespace

std::string redact_argument(std::string_view argument,
                            const std::vector<std::string_view>& values) {
  return core::redact_secret_values(argument, values, "[REDACTED]").text;
}

Result<void, std::string> approve_execute_with_secret(
    StoreRuntime& runtime, const std::vector<std::string>& argv,
    const std::map<std::string, SecretString>& secret_env) {
  constexpr std::string_view kDenied = "approval.execute_with_secret.denied";
  std::string mode = runtime.approval_mode();
  if (mode == "none" || mode == "auto") return {};
  if (mode == "deny") {
    runtime.audit_record(kDenied, "", false);
    return unexpected(std::string("execute_with_secret denied: approval mode is 'deny'"));
  }
  if (mode != "prompt") {
    runtime.audit_record(kDenied, "", false);
    return unexpected("execute_with_secret denied: unknown approval mode \"" + mode + "\"");
  }
  RuntimeGuards& guards = runtime.guards();
  if (!guards.dialog || !guards.dialog->terminal_is_available()) {
    runtime.audit_record(kDenied, "", false);
    return unexpected(
        std::string("execute_with_secret requires approval but no TTY or GUI dialog available"));
  }
  const std::string& agent = runtime.config().facts.agent_name;
  std::string key = agent + ":execute_with_secret:";
  if (remembered(guards, key)) {
    runtime.audit_record("approval.execute_with_secret.remembered", "", true);
    return {};
  }
  runtime.audit_record("approval.execute_with_secret.requested", "", true);
  std::vector<std::string_view> values;
  std::string names;
  for (const auto& [name, value] : secret_env) {
    values.push_back(value.view());
    names += (names.empty() ? "" : " ") + name;
  }
  std::string command;
  for (const std::string& arg : argv) {
    if (!command.empty()) command += ' ';
    command += redact_argument(arg, values);
  }
  platform::ApprovalPromptRequest request;
  request.operation = "execute_with_secret";
  request.details = "agent \"" + agent + "\" requests to execute command [" + command +
                    "] with secret injection (env vars: [" + names + "])";
  request.agent = agent;
  request.directory = process_directory_text();
  request.timeout =
      guards.approval_timeout.count() == 0 ? std::chrono::seconds(30) : guards.approval_timeout;
  request.secrets_accessed = guards.approvals_granted.load();
  request.allow_remember = true;
  request.risk = platform::RiskLevel::kHigh;
  auto answer = guards.dialog->ask(request);
  if (!answer) return unexpected("execute_with_secret approval failed: " + answer.error().text());
  if (!answer->approved) {
    runtime.audit_record(kDenied, "", false);
    return unexpected(std::string("execute_with_secret denied: user did not approve"));
  }
  if (answer->remember) {
    remember(guards, key);
    runtime.audit_record("approval.execute_with_secret.remembered", "", true);
  }
  guards.approvals_granted.fetch_add(1);
  runtime.audit_record("approval.execute_with_secret.granted", "", true);
  return {};
}

Result<UnsealGrant, std::string> approve_secret_unseal(StoreRuntime& runtime,
                                                       std::string_view handle) {
  RuntimeGuards& guards = runtime.guards();
  const std::string& agent = runtime.config().facts.agent_name;
  std::string key = agent + ":secret_unseal:" + normalize_entry_path(handle);
  if (remembered(guards, key)) {
    runtime.audit_record("approval.secret_unseal.remembered", handle, true);
    return UnsealGrant{true};
  }
  if (!guards.dialog || !guards.dialog->terminal_is_available()) {
    runtime.audit_record("approval.secret_unseal.denied", handle, false);
    return unexpected(
        std::string("secret_unseal requires approval but no TTY or GUI dialog available"));
  }
  runtime.audit_record("approval.secret_unseal.requested", handle, true);
  platform::ApprovalPromptRequest request;
  request.operation = "secret_unseal";
  request.details = "unseal secret on " + without_controls(handle);
  request.agent = agent;
  request.secrets_accessed = guards.approvals_granted.load();
  request.allow_remember = true;
  request.risk = platform::RiskLevel::kHigh;
  auto answer = guards.dialog->ask(request);
  if (!answer) return unexpected("secret_unseal approval failed: " + answer.error().text());
  if (!answer->approved) {
    runtime.audit_record("approval.secret_unseal.denied", handle, false);
    return unexpected(std::string("secret_unseal denied: user did not approve"));
  }
  if (answer->remember) {
    remember(guards, key);
    runtime.audit_record("approval.secret_unseal.remembered", handle, true);
  }
  guards.approvals_granted.fetch_add(1);
  runtime.audit_record("approval.secret_unseal.granted", handle, true);
  return UnsealGrant{answer->remember};
}

}  // namespace quillbox::mcp
