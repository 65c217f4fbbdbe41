// Secret references of the command tools: "path" or "path.field", where entry paths and field
// names may hold dots themselves, so the split is decided by what the approved entries hold. Only
// the last "." is ever considered. secret_ref_entry_path names the entry the tool checks against
// scope, policy and approval; resolve_secret_ref then yields the value and refuses when the
// reference would now name another entry.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "json/value.hpp"
#include "mcp/runtime/call.hpp"
#include "store/entries/entry.hpp"

namespace quillbox::mcp {

class StoreAdapter;
class CallStore;

Result<std::string, std::string> secret_ref_entry_path(StoreAdapter& adapter, CallStore& opened,
                                                       const ApprovedReadSet& approved,
                                                       std::string_view reference);

// "secret ref target changed during resolution" when the reference no longer names expected,
// "secret ref not found: {reference}" when the entry is gone.
Result<SecretString, std::string> resolve_secret_ref(StoreAdapter& adapter, CallStore& opened,
                                                     const ApprovedReadSet& approved,
                                                     std::string_view reference,
                                                     std::string_view expected);

// The only field of the entry; refused for an entry with none or several.
Result<SecretString, std::string> select_secret_ref_field(std::string_view reference,
                                                          std::string_view entry_path,
                                                          const store::EntryData& data);

// Go's %v of a JSON value: "<nil>", numbers as stored, strings bare, "[a b]", "map[k:v]".
SecretString render_go_value(const json::JsonValue& value);

}  // namespace quillbox::mcp
