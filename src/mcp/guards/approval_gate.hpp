// The tool approval gate: whether one write or value-releasing action of an agent may go on,
// by the agent's approval mode. "none" and "auto" pass, "deny" refuses, "prompt" asks on the
// server's own terminal (and may remember a clipboard approval for the runtime's life); any other
// mode is refused. Each step is written to the agent's audit log as "approval.{tool}.{step}".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "mcp/guards/runtime_guards.hpp"

namespace quillbox::mcp {

// Success, or the refusal text the tool call answers with: "{tool} denied: approval mode is
// 'deny'", "{tool} denied: unknown approval mode \"{mode}\"", "{tool} requires approval but no
// TTY or GUI dialog available", "{tool} approval failed: {}", "{tool} denied: user did not
// approve". field is set_entry_field's field name.
Result<void, std::string> gate_tool_approval(RuntimeGuards& guards, std::string_view tool,
                                             std::string_view entry_path,
                                             std::optional<std::string_view> field,
                                             std::string_view approval_mode);

// The remember key of a copy_to_clipboard action: "{agent}:{tool}:{normalised path}".
std::string remember_key(std::string_view agent, std::string_view tool, std::string_view path);

// What the prompt shows of the action, from its tool, path and field.
std::string approval_details(std::string_view tool, std::string_view entry_path,
                             std::optional<std::string_view> field);

// The text without CSI sequences (ESC "[" parameters and a final byte), OSC sequences (ESC "]"
// up to BEL or ESC "\") and control characters other than tab, line feed and carriage return.
// Bytes from 0x80 on stay.
std::string strip_terminal_controls(std::string_view text);

}  // namespace quillbox::mcp
