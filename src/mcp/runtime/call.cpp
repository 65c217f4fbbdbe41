#include "mcp/runtime/call.hpp"

#include <cmath>
#include <limits>

#include "base/go_time.hpp"
#include "json/go_number.hpp"
#include "json/writer.hpp"
#include "mcp/runtime/value_release.hpp"
#include "mcp/tools/tool_table.hpp"

namespace quillbox::mcp {

ToolCallOutcome auth_status(const RuntimeFacts& facts, std::string_view method) {
  json::JsonWriter w(json::JsonEscaping::kStandard);
  w.begin_object();
  w.key("cache");
  w.begin_object();
  w.key("backend");
  w.string(facts.cache_backend);
  w.key("persistent");
  w.boolean(facts.cache_persistent);
  w.key("message");
  w.string(facts.cache_message);
  w.end_object();
  w.key("method");
  w.string(method);
  w.key("touchIDAvailable");
  w.boolean(facts.touch_id_available);
  w.end_object();
  return ToolResult::success(w.buffer());
}

std::string normalize_rfc3339_text(std::string_view text) {
  auto time = parse_rfc3339_time(text);
  if (!time || time->year < 0 || time->year > 9999 || time->offset % 60 != 0 ||
      std::abs(time->offset) / 3600 > 23) {
    return std::string(text);
  }
  return format_rfc3339_nano(*time);
}

std::int64_t truncate_to_int64(const json::JsonNumber& number) {
  auto value = json::parse_finite_double(number.text());
  if (!value)
    return number.text().starts_with('-') ? std::numeric_limits<std::int64_t>::min()
                                          : std::numeric_limits<std::int64_t>::max();
  double truncated = std::trunc(*value);
  if (truncated >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (truncated <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(truncated);
}

ToolResult ToolResult::success(std::string_view text) {
  ToolResult result;
  result.text = SecretString(text);
  return result;
}

ToolResult ToolResult::error(std::string_view text) {
  ToolResult result = success(text);
  result.is_error = true;
  return result;
}

ToolResult ToolResult::refused(Refusal kind, std::string_view text) {
  ToolResult result = error(text);
  result.refusal = kind;
  return result;
}

std::optional<ToolResult> McpRuntime::authorize(std::string_view tool,
                                                const json::JsonValue& arguments) {
  return authorize_with(tool, arguments, false, false);
}

std::optional<ToolResult> McpRuntime::authorize_flagged(std::string_view tool,
                                                        const json::JsonValue& arguments,
                                                        bool registry_drift) {
  return authorize_with(tool, arguments, false, registry_drift);
}

ToolCallOutcome McpRuntime::call(std::string_view tool, const json::JsonValue& arguments) {
  return call_with_cancel(tool, arguments, RequestContext::root());
}

Result<const ApprovedReadSet*, ToolResult> require_approved_call(const ApprovedReadSet* approved,
                                                                 std::string_view tool) {
  if (approved) return approved;
  return unexpected(ToolResult::error(
      std::string(tool) +
      " requires an approved call: value access on this vault needs an approval (design "
      "\u00a75.4)"));
}

std::string effective_approval_mode(const RuntimeFacts& facts) {
  if (!facts.approval_mode.empty()) return facts.approval_mode;
  return facts.require_approval ? "prompt" : "none";
}

Result<std::string, ToolResult> read_string_argument(const json::JsonValue& arguments,
                                                     std::string_view key) {
  const json::JsonValue* value = arguments.is_object() ? arguments.as_object().find(key) : nullptr;
  if (!value) {
    return unexpected(ToolResult::error("missing string argument \"" + std::string(key) + "\""));
  }
  if (!value->is_string()) {
    return unexpected(ToolResult::error("argument \"" + std::string(key) + "\" is not a string"));
  }
  return value->as_string();
}

ToolCallOutcome call_runtime_tool(ToolHost& host, std::string_view tool,
                                  const json::JsonValue& arguments, const ApprovedReadSet* approved,
                                  crypto::RandomSource& random) {
  const ToolRow* row = find_tool_row(tool);
  if (row && row->answer) {
    HostCall call{host, tool, arguments, approved, random};
    return row->answer(call);
  }
  if (row && row->entry) {
    if (auto outcome = host.handle_entry_tool(tool, arguments, approved)) {
      return std::move(*outcome);
    }
  }
  return call_failure("read-only runtime has no handler for " + std::string(tool));
}

ToolCallOutcome run_gated_runtime_tool(ToolHost& host, std::string_view tool,
                                       const json::JsonValue& arguments,
                                       const RequestContext& context) {
  if (auto checked = check_request_context(context); !checked) {
    return call_failure(std::move(checked.error()));
  }
  ValueGateOutcome gate = gate_value_access_tool(host, tool, arguments);
  if (auto* refusal = std::get_if<ToolCallOutcome>(&gate)) return std::move(*refusal);
  const ApprovedReadSet* approved = std::get_if<ApprovedReadSet>(&gate);
  return call_runtime_tool(host, tool, arguments, approved);
}

}  // namespace quillbox::mcp
