// The answer of the orvanel_search tool: the catalog tools whose name or description contains an
// intent, as names or as descriptions with their risk, lowest tier and the quillbox command
// a person would type to do the same.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quillbox::mcp {

// The command-line equivalent of a tool, or nothing.
std::optional<std::string_view> tool_cli_alternative(std::string_view tool);

// Compact JSON with the standard escapes: with return_mode exactly "names" an array of the
// matching names, otherwise an array of {"name", "description", "input_schema", "risk_level",
// "cli_alternative" (only where there is one), "tier_required"}. Matching lower-cases both sides
// one code point at a time; deprecated tools never match; an empty intent matches the rest.
// Fails with the catalog's load error text.
Result<std::string, std::string> cli_usage_hint(std::string_view intent,
                                                std::optional<std::string_view> return_mode);

}  // namespace quillbox::mcp
