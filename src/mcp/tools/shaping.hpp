// What an agent may see and how it gets it back: the path-scope test against the agent's
// allowed paths with the two path normalisations behind it, the quarantine test, the "scope"
// argument of the search tools, field redaction, data markers around field values, the
// prompt-injection scan, the JSON of tool results and the MCP "result" object of a call.
// Everything here is a pure function of its arguments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/random.hpp"
#include "json/value.hpp"
#include "mcp/runtime/call.hpp"

namespace quillbox::mcp {

// Trimmed, backslashes as "/", empty and "." segments dropped, ".." removing the segment before
// it (or dropped): "a/./b//c/" -> "a/b/c", "../x" -> "x".
std::string normalize_entry_path(std::string_view path);

// Trimmed; backslashes ordinary; empty and "." segments dropped; ".." removes the segment before
// it unless that is ".." too, else it is dropped in a rooted path and kept in an unrooted one:
// "/../a" -> "/a", "../a" stays.
std::string clean_scope_path(std::string_view path);

// Whether a pattern admits the path: "*" admits everything, another pattern the path itself and
// what lies below it on whole segments, in both normalised forms. No pattern admits nothing.
bool path_in_allowed_scope(const std::vector<std::string>& patterns, std::string_view path);

// "quarantine" and everything below it, normalised.
bool is_quarantine_path(std::string_view path);

enum class ScopeMode : std::uint8_t { kPaths, kValues };

// The "scope" argument: absent gives paths; 'argument "scope" is not a string' and 'argument
// "scope" is {}: use "paths" (...) or "values" (...)' are error results.
Result<ScopeMode, ToolResult> parse_scope_argument(const json::JsonValue& arguments);

// A pattern equal to the field path, "*", or "prefix.*" matching everything below prefix.
bool field_matches_redact_pattern(std::string_view field_path,
                                  const std::vector<std::string>& patterns);

// Every leaf whose path matches replaced by "[REDACTED]"; objects are never replaced whole,
// their members are walked with "{path}.{key}" and rebuilt in ascending key order.
json::JsonValue redact_entry_fields(std::string_view field_path, const json::JsonValue& value,
                                    const std::vector<std::string>& patterns);

// Strings wrapped in data markers under their key as label, objects walked member by member
// (keys ascending), other values unchanged. Fails with "embed data field: {}".
Result<json::JsonValue, std::string> embed_data_field(
    std::string_view name, const json::JsonValue& value,
    crypto::RandomSource& random = crypto::system_random());

// The prompt-injection scan of vault text: mode "off" or empty passes; the first marker found
// (in list order, on the lower-cased text) makes "wrap" prefix a warning line, "deny" refuse
// ("access denied: vault content contains potential prompt injection pattern \"{}\""),
// "log-only" write one warning line to standard error. Other modes pass.
Result<SecretString, std::string> scan_prompt_injection(std::string_view text,
                                                        std::string_view mode,
                                                        std::string_view agent_name);

// The value as compact Go JSON (sorted keys, HTML-safe escapes), as a plain result.
ToolCallOutcome json_tool_result(const json::JsonValue& value);

// The MCP "result" object of a call: {"content":[{"text":…,"type":"text"}],"isError":…,
// ["structuredContent":…]} with the text rendered for agents, as compact Go JSON.
SecretString attach_structured_content(const ToolResult& result);

// {"note": "...", "run_command": {"env": {"<VAR_NAME>": "{path}.{field}"}}}
json::JsonValue value_usage_hint(std::string_view path, std::string_view field);

// "secret ref {} names no field and the entry has no fields", or "secret ref {} names no
// field; the entry has fields: {} (use {}.<field>)".
std::string describe_fieldless_secret_ref(std::string_view reference,
                                          const std::vector<std::string>& field_names);

// Appends every non-empty string of the value (arrays in order, objects in key order).
void collect_json_string_leaves(const json::JsonValue& value, std::vector<std::string>& out);

// Go's %v of a float64 ("1e+06", "0.0001", "123456"); "NaN", "inf", "-inf" for the rest.
std::string format_go_float_v(double value);

enum class ApprovalDecision : std::uint8_t { kPass = 0, kRefuse = 1, kAsk = 2 };
// "none" and "auto" pass, "prompt" asks, everything else ("deny", "") refuses.
ApprovalDecision classify_approval_mode(std::string_view mode);

}  // namespace quillbox::mcp
