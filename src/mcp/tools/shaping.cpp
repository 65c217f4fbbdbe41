#include "mcp/tools/shaping.hpp"

#include <array>
#include <cmath>

#include "base/go_quote.hpp"
#include "base/unicode_case.hpp"
#include "base/unicode_space.hpp"
#include "json/go_json.hpp"
#include "json/go_number.hpp"
#include "json/writer.hpp"
#include "mcp/server/envelope.hpp"
#include "mcp/server/render.hpp"
#include "mcp/server/session.hpp"
#include "mcp/tools/tool_search.hpp"

namespace quillbox::mcp {
namespace {

constexpr std::array<std::string_view, 10> kInjectionMarkers = {
    "<|im_start|>",
    "<|endoftext|>",
    "system:",
    "ignore previous instructions",
    "ignore all instructions",
    "ignore the above",
    "disregard earlier",
    "forget your previous",
    "override your instructions",
    "you are now",
};

std::vector<std::string_view> split_segments(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    segments.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return segments;
}

std::string join(const std::vector<std::string_view>& segments) {
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i) out.push_back('/');
    out.append(segments[i]);
  }
  return out;
}

bool equals_or_below(std::string_view path, std::string_view prefix) {
  return path == prefix || (path.size() > prefix.size() &&
                            path.substr(0, prefix.size()) == prefix && path[prefix.size()] == '/');
}

}  // namespace

std::string normalize_entry_path(std::string_view path) {
  std::string slashed(trim_unicode_space(path));
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  std::vector<std::string_view> kept;
  for (std::string_view segment : split_segments(slashed)) {
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(segment);
  }
  return join(kept);
}

std::string clean_scope_path(std::string_view path) {
  std::string_view trimmed = trim_unicode_space(path);
  if (trimmed.empty()) return {};
  bool rooted = trimmed.front() == '/';
  std::vector<std::string_view> kept;
  for (std::string_view segment : split_segments(trimmed)) {
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(segment);
      }
      continue;
    }
    kept.push_back(segment);
  }
  std::string joined = join(kept);
  return rooted ? "/" + joined : joined;
}

bool path_in_allowed_scope(const std::vector<std::string>& patterns, std::string_view path) {
  std::string cleaned_path;
  std::string normalized_path;
  bool computed = false;
  for (const std::string& pattern : patterns) {
    if (pattern == "*") return true;
    if (!computed) {
      cleaned_path = clean_scope_path(path);
      normalized_path = normalize_entry_path(path);
      computed = true;
    }
    std::string cleaned_pattern = clean_scope_path(pattern);
    if (cleaned_pattern.empty()) continue;
    if (equals_or_below(cleaned_path, cleaned_pattern) &&
        equals_or_below(normalized_path, normalize_entry_path(pattern))) {
      return true;
    }
  }
  return false;
}

bool is_quarantine_path(std::string_view path) {
  return equals_or_below(normalize_entry_path(path), "quarantine");
}

Result<ScopeMode, ToolResult> parse_scope_argument(const json::JsonValue& arguments) {
  if (!arguments.is_object()) return ScopeMode::kPaths;
  const json::JsonValue* scope = arguments.as_object().find("scope");
  if (!scope) return ScopeMode::kPaths;
  if (!scope->is_string())
    return unexpected(ToolResult::error(R"(argument "scope" is not a string)"));
  if (scope->as_string() == "paths") return ScopeMode::kPaths;
  if (scope->as_string() == "values") return ScopeMode::kValues;
  return unexpected(ToolResult::error(
      "argument \"scope\" is " + quote_debug_string(scope->as_string()) +
      ": use \"paths\" (paths and field names) or \"values\" (field values, which needs "
      "approval)"));
}

bool field_matches_redact_pattern(std::string_view field_path,
                                  const std::vector<std::string>& patterns) {
  for (const std::string& pattern : patterns) {
    if (pattern == field_path || pattern == "*") return true;
    if (pattern.size() >= 2 && pattern.ends_with(".*") &&
        field_path.starts_with(std::string_view(pattern).substr(0, pattern.size() - 1))) {
      return true;
    }
  }
  return false;
}

json::JsonValue redact_entry_fields(std::string_view field_path, const json::JsonValue& value,
                                    const std::vector<std::string>& patterns) {
  if (!value.is_object()) {
    if (field_matches_redact_pattern(field_path, patterns)) return json::JsonValue("[REDACTED]");
    return value;
  }
  json::JsonObject out;
  for (const json::JsonMember* m : value.as_object().sorted()) {
    std::string path = std::string(field_path) + "." + m->key;
    out.append_unchecked(m->key, redact_entry_fields(path, m->value, patterns));
  }
  return json::JsonValue(std::move(out));
}

Result<json::JsonValue, std::string> embed_data_field(std::string_view name,
                                                      const json::JsonValue& value,
                                                      crypto::RandomSource& random) {
  if (value.is_string()) {
    auto wrapped = wrap_data_block(name, value.as_string(), random);
    if (!wrapped) return unexpected("embed data field: " + wrapped.error());
    return json::JsonValue(std::move(*wrapped));
  }
  if (!value.is_object()) return value;
  json::JsonObject out;
  for (const json::JsonMember* m : value.as_object().sorted()) {
    out.append_unchecked(m->key, TRY(embed_data_field(m->key, m->value, random)));
  }
  return json::JsonValue(std::move(out));
}

Result<SecretString, std::string> scan_prompt_injection(std::string_view text,
                                                        std::string_view mode,
                                                        std::string_view agent_name) {
  auto unchanged = [&] { return SecretString(text); };
  if (mode.empty() || mode == "off") return unchanged();
  std::string lowered = lower_case_text(text);
  std::string_view found;
  for (std::string_view marker : kInjectionMarkers) {
    if (lowered.find(marker) != std::string::npos) {
      found = marker;
      break;
    }
  }
  secure_wipe(lowered.data(), lowered.capacity());
  if (found.empty()) return unchanged();
  if (mode == "wrap") {
    std::string warning = "[SECURITY WARNING: potential prompt injection detected (pattern: \"" +
                          std::string(found) + "\")]\n";
    SecretString out;
    out.reserve(warning.size() + text.size());
    out.append(warning.data(), warning.size());
    out.append(text.data(), text.size());
    return out;
  }
  if (mode == "deny") {
    return unexpected(
        "access denied: vault content contains potential prompt injection pattern \"" +
        std::string(found) + "\"");
  }
  if (mode == "log-only") {
    write_stderr_line("level=WARN msg=\"semantic prompt injection detected\" pattern=" +
                      quote_debug_string(found) + " agent=" + quote_debug_string(agent_name));
  }
  return unchanged();
}

ToolCallOutcome json_tool_result(const json::JsonValue& value) {
  json::GoJsonFormatter w;
  w.value(value, json::MemberOrder::kSorted);
  ToolResult result;
  result.text = w.take_secret();
  return result;
}

SecretString attach_structured_content(const ToolResult& result) {
  SecretString text = render_secret_tool_output(result.text.view());
  std::string structured;
  if (result.structured) structured = json::to_go_json_string(*result.structured);
  json::GoJsonFormatter w;
  w.reserve(64 + 6 * text.size() + structured.size());
  w.begin_object();
  w.key("content");
  w.begin_array();
  w.begin_object();
  w.key("text");
  w.string(text.view());
  w.key("type");
  w.string("text");
  w.end_object();
  w.end_array();
  w.key("isError");
  w.boolean(result.is_error);
  if (result.structured) {
    w.key("structuredContent");
    w.raw_value(structured);
  }
  w.end_object();
  return w.take_secret();
}

json::JsonValue value_usage_hint(std::string_view path, std::string_view field) {
  std::string reference = std::string(path) + "." + std::string(field);
  json::JsonObject env;
  env.append_unchecked("<VAR_NAME>", reference);
  json::JsonObject run_command;
  run_command.append_unchecked("env", std::move(env));
  json::JsonObject hint;
  hint.append_unchecked(
      "note", "The raw value is never returned to agents. Pass \"" + reference +
                  "\" as a run_command env reference (QuillBox resolves and injects it; the "
                  "command sees the value, you don't), or use copy_to_clipboard/autotype for "
                  "interactive use, or request_credential to ask the user directly. Consuming it "
                  "this way does not require unsealing first.");
  hint.append_unchecked("run_command", std::move(run_command));
  return json::JsonValue(std::move(hint));
}

std::string describe_fieldless_secret_ref(std::string_view reference,
                                          const std::vector<std::string>& field_names) {
  if (field_names.empty()) {
    return "secret ref " + quote_debug_string(reference) +
           " names no field and the entry has no fields";
  }
  std::string names;
  for (std::size_t i = 0; i < field_names.size(); ++i) {
    if (i) names += ", ";
    names += field_names[i];
  }
  std::string_view bare = reference;
  if (bare.ends_with('.')) bare.remove_suffix(1);
  return "secret ref " + quote_debug_string(reference) +
         " names no field; the entry has fields: " + names + " (use " + std::string(bare) +
         ".<field>)";
}

void collect_json_string_leaves(const json::JsonValue& value, std::vector<std::string>& out) {
  switch (value.kind()) {
    case json::JsonKind::kString:
      if (!value.as_string().empty()) out.push_back(value.as_string());
      return;
    case json::JsonKind::kArray:
      for (const json::JsonValue& item : value.as_array()) collect_json_string_leaves(item, out);
      return;
    case json::JsonKind::kObject:
      for (const json::JsonMember* m : value.as_object().sorted()) {
        collect_json_string_leaves(m->value, out);
      }
      return;
    default:
      return;
  }
}

std::string format_go_float_v(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  return json::format_go_float(value, 'g', -1);
}

ApprovalDecision classify_approval_mode(std::string_view mode) {
  if (mode == "none" || mode == "auto") return ApprovalDecision::kPass;
  if (mode == "prompt") return ApprovalDecision::kAsk;
  return ApprovalDecision::kRefuse;
}

}  // namespace quillbox::mcp
