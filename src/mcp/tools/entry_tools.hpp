// The entry tools both tool runtimes share: finding entries (find_entries, search, fetch),
// reading values (get_entry_value with its value handle), cleaning text (sanitize_output),
// writing and removing (set_entry_field, delete_entry), template previews (generate_template),
// one-time codes (generate_totp) and the storing step of secure input.
//
// Value reads go only through the call's approved set; without one the tools tell "not found"
// from "needs an approval" and release nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "mcp/runtime/call.hpp"
#include "store/entries/entry.hpp"

namespace quillbox::mcp {

class StoreRuntime;

// A write tool's approval through the runtime's guards; gate_refused tells the caller whether
// the gate refused (so that it does not record the call a second time).
struct WriteApprovalContext {
  bool gate_refused = false;
};

ToolCallOutcome handle_delete_entry(StoreRuntime& runtime, const json::JsonValue& arguments,
                                    WriteApprovalContext* approval);
ToolCallOutcome handle_fetch(StoreRuntime& runtime, const json::JsonValue& arguments,
                             const ApprovedReadSet* approved);
ToolCallOutcome handle_find_entries(StoreRuntime& runtime, const json::JsonValue& arguments,
                                    const ApprovedReadSet* approved);
ToolCallOutcome handle_search(StoreRuntime& runtime, const json::JsonValue& arguments,
                              const ApprovedReadSet* approved);

// An entry whose path or content matched: ["path"], or the matched field paths.
struct SearchMatch {
  std::string path;
  std::vector<std::string> fields;
};

// The search over the contents of the approved entries (empty without a set); fails with the
// no-allowed-paths refusal or "find entries: {}".
Result<std::vector<SearchMatch>, std::string> find_entries_in_scope(
    StoreRuntime& runtime, std::string_view query, const ApprovedReadSet* approved);

// Appends the field paths below field_path ("a.b", "tokens[1]") whose value's text contains the
// lower-cased query; redacted fields and what lies below them are skipped.
void collect_matching_field_paths(std::vector<std::string>& out, const std::string& field_path,
                                  const json::JsonValue& value, std::string_view query,
                                  const std::vector<std::string>& redact_patterns);

ToolCallOutcome handle_get_entry_value(StoreRuntime& runtime, const json::JsonValue& arguments,
                                       const ApprovedReadSet* approved);
// {"classification", "handle": "op://{path}/{first field}", "note", "usage"}.
ToolCallOutcome build_value_handle(std::string_view path, const store::Entry& entry);
ToolCallOutcome handle_sanitize_output(const json::JsonValue& arguments);
ToolCallOutcome handle_set_entry_field(StoreRuntime& runtime, const json::JsonValue& arguments,
                                       WriteApprovalContext* approval);
ToolCallOutcome handle_generate_template(const json::JsonValue& arguments);
// with_clipboard: the dispatcher's call, which may copy the code to the runtime's clipboard.
ToolCallOutcome handle_generate_totp(StoreRuntime& runtime, const json::JsonValue& arguments,
                                     bool with_clipboard, const ApprovedReadSet* approved);
// Stores a typed value as a string field: "Securely stored {path}.{field} = *** (value hidden
// from agent)".
ToolCallOutcome store_secure_input_value(StoreRuntime& runtime, std::string_view path,
                                         std::string_view field, std::string_view value);

// Nothing, or "invalid TOTP algorithm ...", "invalid TOTP digits ...", "invalid TOTP period ...".
std::optional<std::string> validate_totp_json_params(std::string_view algorithm,
                                                     std::int64_t digits, std::int64_t period);
// Whether the effective approval mode is "prompt" or "deny".
bool approval_mode_requires_approval(const RuntimeFacts& facts);
// JSON true and false, and the exact strings "true" and "false"; nothing for anything else.
std::optional<bool> json_value_as_bool(const json::JsonValue& value);
// "entry path {Go-quoted path}: invalid path: path contains empty segment (double slash)".
std::string format_empty_segment_refusal(std::string_view path);
// "public", "internal", "confidential", "secret", "restricted", else "unknown".
std::string_view classification_name(std::int32_t level);
// Whether the call's set holds an approval a person gave.
bool approved_by_person(const ApprovedReadSet* approved);

}  // namespace quillbox::mcp
