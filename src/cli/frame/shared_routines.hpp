// Small routines that the dispatcher and several command bodies share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/frame/error_report.hpp"
#include "json/writer.hpp"

namespace quillbox::cli {

inline constexpr std::string_view kToolName = "quillbox";
inline constexpr std::string_view kToolVersion = "0.28.0";

// The `version` body: "quillbox 0.28.0" for every format but JSON (--json, or --output json),
// which is {"tool":"quillbox","version":"0.28.0","schema_version":1}. Fails only when standard
// output cannot be written.
CommandResult run_version_command(std::string_view output_format, bool json);

// Whether an environment switch's value leaves the switch off: empty, or exactly "0".
bool env_flag_is_off(std::string_view value);

// "write zell marker: {}": a failed write of the vault's ".quillbox-zell" marker.
std::string wrap_marker_write_error(std::string_view store_error_text);

// The "count" member of list outputs, written into an object the writer has open.
void write_count_json(json::JsonWriter& writer, std::uint64_t count);

}  // namespace quillbox::cli
