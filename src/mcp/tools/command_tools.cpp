// run_command and execute_with_secret: a program run through the runtime's command executor
// with vault secrets in its environment (and, for run_command, in short-lived files), every
// reference checked against the agent's scope and the policies before and after it is resolved,
// the output masked, fenced and never holding a value.
#include "mcp/tools/command_tools.hpp"

#include <algorithm>
#include <limits>

#include "base/base64.hpp"
#include "base/go_duration.hpp"
#include "base/go_quote.hpp"
#include "core/redaction.hpp"
#include "json/go_json.hpp"
#include "mcp/guards/policy_context.hpp"
#include "mcp/guards/tool_approvals.hpp"
#include "mcp/runtime/store_runtime.hpp"
#include "mcp/server/render.hpp"
#include "mcp/tools/command_args.hpp"
#include "mcp/tools/secret_refs.hpp"
#include "mcp/tools/shaping.hpp"
#include "mcp/tools/vault_tools.hpp"

namespace quillbox::mcp {
namespace {

std::int64_t duration_ms(std::chrono::nanoseconds duration) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  return ms < 0 ? 0 : ms;
}

std::string mask(std::string_view text, const std::vector<std::string_view>& values) {
  return core::redact_secret_values(text, values, "***").text;
}

// The wrapped outputs and the timed-out or JSON answer shared by both tools.
ToolCallOutcome answer_run(StoreRuntime& runtime, const platform::ExecOutput& ran,
                           std::uint64_t timeout_seconds,
                           const std::vector<std::string_view>& mask_values) {
  auto out = wrap_data_block("command_output",
                             render_tool_output(mask(ran.stdout_text.view(), mask_values)),
                             *runtime.config().random);
  if (!out) return call_failure("embed command output: " + out.error());
  auto err = wrap_data_block("command_output",
                             render_tool_output(mask(ran.stderr_text.view(), mask_values)),
                             *runtime.config().random);
  if (!err) return call_failure("embed command output: " + err.error());
  if (ran.timed_out) {
    return ToolResult::error(
        "command timed out after " +
        format_go_duration(static_cast<std::int64_t>(timeout_seconds) * 1000000000) +
        "\nExit code: " + std::to_string(ran.exit_code) + "\nStdout: " + *out +
        "\nStderr: " + *err);
  }
  json::JsonObject answer;
  answer.append_unchecked("duration_ms",
                          json::JsonValue(json::JsonNumber::from_int(duration_ms(ran.duration))));
  answer.append_unchecked("exit_code", json::JsonValue(json::JsonNumber::from_int(ran.exit_code)));
  answer.append_unchecked("stderr", std::move(*err));
  answer.append_unchecked("stdout", std::move(*out));
  return json_tool_result(json::JsonValue(std::move(answer)));
}

std::vector<std::string_view> views_of(const std::vector<SecretString>& values) {
  std::vector<std::string_view> out;
  for (const SecretString& v : values) out.push_back(v.view());
  return out;
}

}  // namespace

std::optional<std::string> check_secret_ref_policy(StoreRuntime& runtime, std::string_view path) {
  if (!path_in_allowed_scope(runtime.config().facts.allowed_paths, path)) {
    runtime.audit_record("scope_denied", path, false);
    return "access denied: secret ref path " + quote_go_string(path) + " outside allowed scope";
  }
  const auto& rules = runtime.config().policy_rules;
  if (!rules) return std::nullopt;
  core::PolicyRequest request =
      git_branch_context({}, runtime.config().facts.agent_name, path, "run", {},
                         *runtime.config().git.commands, *runtime.config().git.env);
  core::PolicyDecision decision = core::evaluate_policy(*rules, request);
  if (decision.matched && decision.action.kind() == core::PolicyActionKind::kAllow) {
    return std::nullopt;
  }
  runtime.audit_record("policy_denied", path, false);
  if (!decision.matched) return std::string("policy: no matching rule (default deny)");
  return "policy denied by rule " + quote_go_string(decision.rule);
}

ToolCallOutcome report_command_arg_error(StoreRuntime& runtime, std::string_view tool,
                                         const CommandArgError& error) {
  if (error.audit_path) runtime.audit_record(tool, *error.audit_path, false);
  if (error.kind == CommandArgError::Kind::kInvalid) return ToolResult::error(error.message);
  return call_failure("command execution denied: executable " + quote_go_string(error.message) +
                      " not in agent allowlist");
}

ToolCallOutcome handle_run_command(StoreRuntime& runtime, const json::JsonValue& arguments,
                                   const ApprovedReadSet* approved) {
  constexpr std::string_view kTool = "run_command";
  const platform::CommandExecutor* executor = runtime.config().command_executor.get();
  if (!executor) return call_failure("run_command has no configured command executor");
  auto args = parse_run_command_args(kTool, arguments, runtime.config().allowed_executables);
  if (!args) return report_command_arg_error(runtime, kTool, args.error());
  if (!approved) return std::move(require_approved_call(nullptr, kTool).error());
  auto opened = runtime.adapter().open_unlocked_store();
  if (!opened) return call_failure(std::move(opened.error()));
  StoreAdapter& adapter = runtime.adapter();

  platform::ExecRequest run;
  std::map<std::string, std::string> resolved;
  for (const auto& [name, ref] : args->env_refs) {
    if (auto refused = check_secret_ref_policy(runtime, secret_ref_path_prefix(ref))) {
      return call_failure(std::move(*refused));
    }
    auto path = secret_ref_entry_path(adapter, **opened, *approved, ref);
    if (!path) {
      return call_failure("cannot resolve secret ref path " + quote_go_string(ref) + ": " +
                          path.error());
    }
    if (auto refused = check_secret_ref_policy(runtime, *path)) {
      return call_failure(std::move(*refused));
    }
    resolved[name] = std::move(*path);
  }
  for (const auto& [name, ref] : args->env_refs) {
    auto value = resolve_secret_ref(adapter, **opened, *approved, ref, resolved[name]);
    if (!value) {
      return ToolResult::error("cannot resolve secret ref " + quote_go_string(ref) + ": " +
                               value.error());
    }
    run.secret_vars.emplace(name, std::move(*value));
  }
  std::vector<std::string> labels;
  for (const CommandFileSpec& file : args->files) {
    if (auto refused = check_secret_ref_policy(runtime, secret_ref_path_prefix(file.ref))) {
      return call_failure(std::move(*refused));
    }
    auto path = secret_ref_entry_path(adapter, **opened, *approved, file.ref);
    if (!path) {
      return ToolResult::error("cannot resolve secret ref " + quote_go_string(file.ref) + ": " +
                               path.error());
    }
    if (auto refused = check_secret_ref_policy(runtime, *path)) {
      return call_failure(std::move(*refused));
    }
    auto value = resolve_secret_ref(adapter, **opened, *approved, file.ref, *path);
    if (!value) {
      return ToolResult::error("cannot resolve secret ref " + quote_go_string(file.ref) + ": " +
                               value.error());
    }
    SecretBytes content(as_bytes(value->view()));
    if (file.encoding == "base64") {
      auto decoded = base64_decode_secret(value->view());
      if (!decoded) {
        return ToolResult::error("files." + file.name + ": cannot base64-decode resolved value");
      }
      content = std::move(*decoded);
    }
    std::string_view content_text(reinterpret_cast<const char*>(content.data()), content.size());
    if (!value->view().empty()) run.mask_values.push_back(value->clone());
    if (!content_text.empty() && content_text != value->view()) {
      run.mask_values.emplace_back(content_text);
    }
    run.files.emplace(file.name, std::move(content));
    labels.push_back(file.name + ":" + file.ref);
  }
  std::sort(labels.begin(), labels.end());
  for (const auto& [name, value] : run.secret_vars) {
    if (!value.view().empty()) run.mask_values.push_back(value.clone());
  }
  std::string mode = runtime.approval_mode();
  bool person = approved->approval && approved->approval->method != core::ApprovalMethod::kNone;
  if (!person && (mode == "prompt" || mode == "deny")) {
    runtime.audit_record("approval_denied", "run_command", false);
    return call_failure("run_command denied: approval required but cannot be granted");
  }
  if (arguments.as_object().find("working_dir") &&
      arguments.as_object().find("working_dir")->is_string()) {
    run.working_dir = arguments.as_object().find("working_dir")->as_string();
  }
  run.argv = args->argv;
  run.timeout = std::chrono::seconds(args->timeout_seconds);
  auto ran = executor->run(run);
  if (!ran) {
    runtime.audit_record(kTool, "<execution-failed>", false);
    return ToolResult::error(ran.error());
  }
  std::string audit_path = "<command>";
  if (!labels.empty()) {
    std::string joined;
    for (const std::string& label : labels) joined += (joined.empty() ? "" : ", ") + label;
    audit_path += ", files=[" + joined + "]";
  }
  runtime.audit_record(kTool, audit_path, !ran->timed_out);
  return answer_run(runtime, *ran, args->timeout_seconds, views_of(run.mask_values));
}

ToolCallOutcome handle_execute_with_secret(StoreRuntime& runtime, const json::JsonValue& arguments,
                                           const ApprovedReadSet* approved) {
  constexpr std::string_view kTool = "execute_with_secret";
  const platform::CommandExecutor* executor = runtime.config().command_executor.get();
  if (!executor) return call_failure("execute_with_secret has no configured command executor");
  auto args = parse_run_command_args(kTool, arguments, runtime.config().allowed_executables);
  if (!args) return report_command_arg_error(runtime, kTool, args.error());
  if (!approved) return std::move(require_approved_call(nullptr, kTool).error());
  auto opened = runtime.adapter().open_unlocked_store();
  if (!opened) return call_failure(std::move(opened.error()));
  StoreAdapter& adapter = runtime.adapter();

  platform::ExecRequest run;
  std::vector<std::string> ref_texts;
  for (const CommandSecretRef& ref : args->secret_refs) {
    std::string name = derive_secret_env_name(ref.path, ref.field);
    if (auto refused = check_secret_ref_policy(runtime, ref.path)) {
      return call_failure(std::move(*refused));
    }
    std::string text = ref.field.empty() ? ref.path : ref.path + "." + ref.field;
    auto path = secret_ref_entry_path(adapter, **opened, *approved, text);
    if (!path) {
      return call_failure("cannot resolve secret ref " + quote_debug_string(ref.ref) + ": " +
                          path.error());
    }
    if (auto refused = check_secret_ref_policy(runtime, *path)) {
      return call_failure(std::move(*refused));
    }
    auto value = resolve_secret_ref(adapter, **opened, *approved, text, *path);
    if (!value) {
      runtime.audit_record(kTool, ref.ref, false);
      return ToolResult::error("cannot resolve secret ref " + quote_debug_string(ref.ref) + ": " +
                               value.error());
    }
    run.mask_values.push_back(value->clone());
    run.secret_vars.insert_or_assign(name, std::move(*value));
    ref_texts.push_back(std::move(text));
  }
  std::sort(ref_texts.begin(), ref_texts.end());
  std::map<std::string, SecretString> secret_env;
  for (const auto& [name, value] : run.secret_vars) secret_env.emplace(name, value.clone());
  for (const auto& [name, value] : args->env_values) {
    run.secret_vars.insert_or_assign(name, SecretString(std::string_view(value)));
  }
  bool person = approved->approval && approved->approval->method != core::ApprovalMethod::kNone;
  if (!person) {
    if (auto granted = approve_execute_with_secret(runtime, args->argv, secret_env); !granted) {
      runtime.audit_record(kTool, "<approval-denied>", false);
      return call_failure(std::move(granted.error()));
    }
  }
  if (const json::JsonValue* dir = arguments.as_object().find("working_dir");
      dir && dir->is_string()) {
    run.working_dir = dir->as_string();
  }
  run.argv = args->argv;
  run.timeout = std::chrono::seconds(args->timeout_seconds);
  std::vector<std::string_view> values = views_of(run.mask_values);
  auto ran = executor->run(run);
  if (!ran) {
    runtime.audit_record(kTool, "<execution-failed>", false);
    return ToolResult::error(mask(ran.error(), values));
  }
  std::string command;
  for (const std::string& arg : args->argv) {
    if (!command.empty()) command += ' ';
    command += redact_argument(arg, values);
  }
  std::string refs;
  for (const std::string& text : ref_texts) refs += (refs.empty() ? "" : " ") + text;
  runtime.audit_record(
      kTool,
      "command=[" + command + "], refs=[" + refs + "], exit=" + std::to_string(ran->exit_code),
      ran->exit_code == 0 && !ran->timed_out);
  return answer_run(runtime, *ran, args->timeout_seconds, values);
}

}  // namespace quillbox::mcp
