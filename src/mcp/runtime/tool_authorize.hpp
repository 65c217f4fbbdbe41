// Tool authorisation (StoreRuntime::authorize_with) and the two steps it shares with other tools:
// the refusal that leaves a "tool_denied" record, and the biometric check some policies and the
// auth-method change ask for.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "json/value.hpp"
#include "mcp/runtime/call.hpp"
#include "mcp/runtime/tool_hooks.hpp"

namespace quillbox::mcp {

class StoreRuntime;

// Writes ("tool_denied", subject) unless the tool is exempt, and returns the refusal.
ToolResult refuse_with_denial_audit(const StoreRuntime& runtime, std::string_view tool,
                                    const json::JsonValue& arguments, ToolResult refusal);

// Asks the hook (120 s); the failure texts "biometric challenger not initialized", "{}:
// biometric authentication is not available on this platform" and "biometric verification for
// {subject} failed: {touch id not available | touch id authentication failed}".
Result<void, std::string> require_biometric_verification(BiometricAuthenticator* hook,
                                                         std::string_view subject,
                                                         std::string_view reason);

}  // namespace quillbox::mcp
