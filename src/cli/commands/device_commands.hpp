// The `device` commands that bring devices into a vault and take them out again: pair, join and
// add prepare a new device; accept shares every entry with it; revoke takes a device's access
// away; list shows the registry and the recipients no registered device accounts for. The steps
// are in sync/devices/; these bodies call them in order and print what they return.
#pragma once

#include <string_view>

#include "cli/frame/error_report.hpp"
#include "cli/tree/group_records.hpp"

namespace quillbox::cli {

// The registered devices and unmanaged recipients as text, JSON (--json or --output json) or
// YAML (--output yaml); nothing under --quiet.
CommandResult device_list(const std::string& vault, std::string_view output, bool json, bool quiet);

}  // namespace quillbox::cli
