// The two vault changes agents make through the tools: one field of an entry set (set_entry_field
// and the values typed for secure_input and request_credential) and an entry deleted. Both hold
// the vault lock for the change, report store failures as their display text, and then commit
// the change to the vault's git repository; a failed commit only warns, the change stays.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "json/value.hpp"

namespace quillbox::mcp {

class StoreRuntime;

inline constexpr std::size_t kMaxFieldValueBytes = 4096;

// "field {} exceeds maximum length of {} characters" for the first string longer than 4096
// bytes: the value itself, or a member of an object under its own key (not nested further).
std::optional<std::string> check_field_value_lengths(std::string_view name,
                                                     const json::JsonValue& value);

// Each member of source into target: objects on both sides merge, anything else replaces.
void merge_json_objects(json::JsonObject& target, const json::JsonObject& source);

// Sets the field (merging objects into objects), keeps the "weak-password" tag in step with a
// "password" string, writes the entry with the write time (RFC 3339) and auto-commits "Update".
// A missing entry is created.
Result<void, std::string> write_entry_field_with_commit(StoreRuntime& runtime,
                                                        std::string_view path,
                                                        std::string_view field,
                                                        json::JsonValue value,
                                                        std::string_view write_time);

// A delete's failure: a missing entry is the caller's error ("entry not found: {}"), anything
// else a failed vault operation.
struct ToolDeleteError {
  ToolDeleteError() = default;
  ToolDeleteError(std::string message)  // NOLINT: implicit
      : message(std::move(message)) {}

  bool entry_not_found = false;
  std::string message;
};

// Removes the entry under the vault lock and auto-commits "Delete".
Result<void, ToolDeleteError> commit_tool_delete(StoreRuntime& runtime, std::string_view path);

}  // namespace quillbox::mcp
