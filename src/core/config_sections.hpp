// The readers of the sections of "config.yaml", each from its normalized value: a section starts
// from its defaults and takes the keys the file writes. Used by the configuration reader.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "core/config.hpp"
#include "core/config_error.hpp"
#include "yaml/value.hpp"

namespace quillbox::core {

Result<VaultConfig, ConfigError> parse_vault_section(const yaml::Value& value);
Result<GitConfig, ConfigError> parse_git_section(const yaml::Value& value);
Result<MCPConfig, ConfigError> parse_mcp_section(const yaml::Value& value,
                                                 std::vector<std::string>& warnings);
Result<UpdateConfig, ConfigError> parse_update_section(const yaml::Value& value);
Result<ClipboardConfig, ConfigError> parse_clipboard_section(const yaml::Value& value,
                                                             std::vector<std::string>& warnings,
                                                             std::atomic<bool>& once);
Result<AuditConfig, ConfigError> parse_audit_section(const yaml::Value& value);
Result<LoggingConfig, ConfigError> parse_logging_section(const yaml::Value& value);
// Only the two booleans: the approval settings and the seal come from the raw readers.
Result<SecurityConfig, ConfigError> parse_security_section(const yaml::Value& value);
Result<std::vector<CustomPattern>, ConfigError> parse_scan_patterns(const yaml::Value& value);

// "security.value_approval" and "security.approval_fallback" are not fields of the record the
// typed decoding knows, so they are read from the generic value of the whole text. An
// unrecognised value is left unset and warned about once per reading.
struct RawApprovalSettings {
  std::optional<ValueApprovalMode> value_approval;
  std::optional<ApprovalFallback> approval_fallback;
};
RawApprovalSettings read_raw_approval_settings(const yaml::Value* document,
                                               std::vector<std::string>& warnings);
// "security.gate": present only with a non-negative integer "counter"; the "mac" only when it is
// exactly 64 hexadecimal digits.
std::optional<GateSeal> read_raw_gate_seal(const yaml::Value* document);

}  // namespace quillbox::core
