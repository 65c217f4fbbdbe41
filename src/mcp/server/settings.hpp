// The MCP server's settings: the defaults the runtime builder starts from, the server's own
// error texts, the value gate every value-releasing tool call passes (with its gate mode read
// from the vault's "config.yaml"), the access operation of each tool, the memory-only keyring
// switch, session identifiers and the enrolment code store of the HTTP server.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/clock.hpp"
#include "base/file_ops.hpp"
#include "core/gate/manifest.hpp"
#include "core/gate/runtime_access_file.hpp"
#include "core/gate/value_gate.hpp"
#include "crypto/random.hpp"

namespace quillbox::mcp {

// The settings record the runtime builder starts from; it replaces what the command line and
// the configuration give.
struct McpServerSettings {
  std::string server_name = "Orvanel Vault MCP";
  std::string server_version = "1.0.0";
  std::string transport = "stdio";
  std::string profile = "default";
  std::vector<std::string> allowed_paths = {"*"};
  std::string prompt_injection_mode = "off";
  std::string auth_method = "passphrase";
  std::string session_store_kind = "memory";
  std::string session_store_notice =
      "OS keyring unavailable. Sessions are stored in process memory only.";
  std::int64_t clipboard_clear_seconds = 30;
};
McpServerSettings default_mcp_server_settings();

// The error of the server's catalog and serialisation layer: "io: {}", "serialize: {}",
// "tool catalog: {}".
struct McpServerError {
  enum class Kind : std::uint8_t { kIo, kSerialize, kToolCatalog };
  Kind kind = Kind::kIo;
  std::string detail;

  std::string text() const;
};

// What outbound requests fail with when the resolver for upstream names cannot be set up.
std::string upstream_dns_error();

// The "expected ..." texts the server's records use in decoding errors (the general ones are in
// base/shared_errors.hpp).
namespace expected_text {
inline constexpr std::string_view kToolsCallParams = "tools/call parameter object or null";
inline constexpr std::string_view kPromptParams = "prompt parameter object or null";
inline constexpr std::string_view kOption = "option";
inline constexpr std::string_view kMap = "a map";
inline constexpr std::string_view kRawValue = "raw value";
inline constexpr std::string_view kNumber = "a number";
inline constexpr std::string_view kAnyValue = "any value";
inline constexpr std::string_view kJsonObject = "a JSON object";
inline constexpr std::string_view kJsonObjectOrNull = "a JSON object or null";
inline constexpr std::string_view kFieldIdentifier = "field identifier";
inline constexpr std::string_view kNumberInString = "string containing a number";
inline constexpr std::string_view kAuditEntry = "an audit entry object or null";
inline constexpr std::string_view kAnyValidJson = "any valid JSON value";
inline constexpr std::string_view kRawPerplexity = "struct RawPerplexity";
inline constexpr std::string_view kRawConfig = "struct RawConfig";
inline constexpr std::string_view kRawMcp = "struct RawMcp";
inline constexpr std::string_view kTokenRegistry = "struct TokenRegistry";
inline constexpr std::string_view kRegistrationRequest = "struct RegistrationRequest";
inline constexpr std::string_view kApprovalPost = "struct ApprovalPost";
inline constexpr std::string_view kToolDefinition = "struct ToolDefinition";
inline constexpr std::string_view kApiTemplateDefinition = "struct ApiTemplateDefinition";
inline constexpr std::string_view kApiSubstitution = "struct ApiSubstitution";
inline constexpr std::string_view kPaymentMaxAmount = "struct PaymentMaxAmount";
inline constexpr std::string_view kRawAgent = "struct RawAgent";
inline constexpr std::string_view kRawPaymentConfig = "struct RawPaymentConfig";
inline constexpr std::string_view kDailyTotalsFile = "struct DailyTotalsFile";
inline constexpr std::string_view kPaymentPolicy = "struct PaymentPolicy";
inline constexpr std::string_view kTokenRecord = "struct TokenRecord";
}  // namespace expected_text

// The access operation a tool performs when it releases values, by exact name; nothing for
// every other tool.
std::optional<core::AccessOperation> sensitive_tool_kind(std::string_view tool);

// The five values of a vault's value gate state, as the command frame's gate probe yields them.
struct McpGateMode {
  std::uint8_t approval_off = 1;  // 0 only when security.value_approval is "required"
  std::uint8_t unset = 1;         // 1 when value_approval is absent or not recognised
  std::uint8_t constant = 1;
  std::uint8_t fallback = 255;  // approval_fallback: 0 device_password, 1 none,
                                // 2 passphrase_tty, 255 none given
  std::uint8_t keyring_state = 0;

  friend bool operator==(const McpGateMode&, const McpGateMode&) = default;
};

// From the vault's "config.yaml"; (1, 1, 1, 255, 0) when it cannot be read or parsed.
McpGateMode probe_mcp_gate_mode(std::string_view vault_dir, FileOps& ops = real_file_ops());
// The same from a configuration already read.
McpGateMode mcp_gate_mode(const core::Config& config, std::string_view vault_dir,
                          FileOps& ops = real_file_ops());

// The server's value gate: an approver that is never available and refuses every request, the
// agent's value-access audit, the vault's runtime-access ledger, the real-time clock and a 60 s
// time limit, with the vault's gate mode.
class McpValueGate {
 public:
  McpValueGate(std::string vault_dir, std::shared_ptr<core::ValueAccessAudit> audit,
               McpGateMode mode);
  McpValueGate(const McpValueGate&) = delete;
  McpValueGate& operator=(const McpValueGate&) = delete;

  core::ValueGate& gate() { return gate_; }
  const McpGateMode& mode() const { return mode_; }

 private:
  class NeverApprover final : public core::ValueApprover {
   public:
    std::optional<core::ApprovalMethod> is_available() override { return std::nullopt; }
    Result<core::ApprovalMethod, GateRefusal> approve(const core::ApprovalDescription&,
                                                      std::chrono::nanoseconds, bool) override {
      return unexpected(GateRefusal::kApprovalUnavailable);
    }
  };

  McpGateMode mode_;
  NeverApprover approver_;
  std::shared_ptr<core::ValueAccessAudit> audit_;
  core::FileRuntimeAccessLedger ledger_;
  core::ValueGate gate_;
};

// Probes the gate mode, then assembles the gate; no input or output of its own beyond the probe.
std::unique_ptr<McpValueGate> load_mcp_config(std::string vault_dir,
                                              std::shared_ptr<core::ValueAccessAudit> audit);
// The same with the mode taken from the configuration the server's open read.
std::unique_ptr<McpValueGate> load_mcp_config(std::string vault_dir,
                                              std::shared_ptr<core::ValueAccessAudit> audit,
                                              const core::Config& config);

// Whether keyring items must stay in process memory: CI, GITHUB_ACTIONS or HEADLESS set to a
// non-empty value, or QUILLBOX_TEST_KEYRING exactly "memory".
bool keyring_test_mode();

// 16 random bytes as 32 lower-case hexadecimal digits; empty when the source fails.
std::string new_session_id(crypto::RandomSource& random = crypto::system_random());

// The pairing codes the device-enrolment routes of the HTTP server issue and redeem. Codes,
// lockout end and failed attempts are read and changed only with the lock held.
struct EnrollCodeStore {
  struct Code {
    std::vector<std::uint8_t> stored;
    std::int64_t expiry_ms = 0;  // on the store's clock
  };

  std::mutex lock;
  std::unordered_map<std::string, Code> codes;
  std::int64_t code_lifetime_ms = 300'000;
  std::optional<std::int64_t> lockout_end_ms;
  std::uint32_t failed_attempts = 0;
  std::chrono::nanoseconds created;  // on the monotonic clock
  std::chrono::seconds reported_lifetime{300};

  // Milliseconds since creation, saturating; 0 when the clock reads earlier than the creation.
  std::int64_t clock_ms(const MonotonicClock& clock = monotonic_clock()) const;
};
std::unique_ptr<EnrollCodeStore> new_enroll_code_store(
    const MonotonicClock& clock = monotonic_clock());

}  // namespace quillbox::mcp
