#include "mcp/server/settings.hpp"

#include <array>
#include <limits>
#include <utility>

#include "base/hex.hpp"
#include "core/config_read.hpp"
#include "core/config_seal.hpp"
#include "mcp/tools/tool_table.hpp"
#include "platform/fallback_keyring.hpp"
#include "platform/headless.hpp"

namespace quillbox::mcp {

McpServerSettings default_mcp_server_settings() { return McpServerSettings{}; }

std::string McpServerError::text() const {
  switch (kind) {
    case Kind::kIo:
      return "io: " + detail;
    case Kind::kSerialize:
      return "serialize: " + detail;
    case Kind::kToolCatalog:
      return "tool catalog: " + detail;
  }
  return detail;
}

std::string upstream_dns_error() { return "cannot configure upstream DNS"; }

std::optional<core::AccessOperation> sensitive_tool_kind(std::string_view tool) {
  const ToolRow* row = find_tool_row(tool);
  return row ? row->access : std::nullopt;
}

McpGateMode probe_mcp_gate_mode(std::string_view vault_dir, FileOps& ops) {
  auto config = core::load_config(std::string(vault_dir) + "/config.yaml", ops);
  if (!config) return {};
  return mcp_gate_mode(*config, vault_dir, ops);
}

McpGateMode mcp_gate_mode(const core::Config& config, std::string_view vault_dir, FileOps& ops) {
  McpGateMode mode;
  if (!config.security) return mode;
  auto keyring = platform::open_fallback_keyring();
  core::ApprovalSettingsInForce settings =
      core::approval_settings_in_force(config, std::string(vault_dir), keyring.get(), ops);
  if (settings.seal_broken) core::warn_broken_seal_once();
  if (auto approval = settings.value_approval) {
    mode.unset = 0;
    mode.approval_off = *approval == core::ValueApprovalMode::kRequired ? 0 : 1;
  }
  if (auto fallback = settings.approval_fallback) {
    mode.fallback = static_cast<std::uint8_t>(*fallback);
  }
  return mode;
}

McpValueGate::McpValueGate(std::string vault_dir, std::shared_ptr<core::ValueAccessAudit> audit,
                           McpGateMode mode)
    : mode_(mode),
      audit_(std::move(audit)),
      ledger_(std::move(vault_dir)),
      gate_{.approver = approver_,
            .audit = *audit_,
            .ledger = ledger_,
            .clock = system_clock(),
            .random = crypto::system_random(),
            .approval_required = mode.approval_off == 0,
            .approval_fallback = std::nullopt,
            .approval_timeout = std::chrono::seconds(60)} {
  if (mode.fallback <= static_cast<std::uint8_t>(core::ApprovalFallback::kPassphraseTty)) {
    gate_.approval_fallback = static_cast<core::ApprovalFallback>(mode.fallback);
  }
}

std::unique_ptr<McpValueGate> load_mcp_config(std::string vault_dir,
                                              std::shared_ptr<core::ValueAccessAudit> audit) {
  McpGateMode mode = probe_mcp_gate_mode(vault_dir);
  return std::make_unique<McpValueGate>(std::move(vault_dir), std::move(audit), mode);
}

std::unique_ptr<McpValueGate> load_mcp_config(std::string vault_dir,
                                              std::shared_ptr<core::ValueAccessAudit> audit,
                                              const core::Config& config) {
  McpGateMode mode = mcp_gate_mode(config, vault_dir);
  return std::make_unique<McpValueGate>(std::move(vault_dir), std::move(audit), mode);
}

bool keyring_test_mode() { return platform::detect_headless_environment(); }

std::string new_session_id(crypto::RandomSource& random) {
  std::array<std::uint8_t, 16> bytes{};
  if (!random.fill(bytes)) return {};
  return hex_encode(bytes);
}

std::int64_t EnrollCodeStore::clock_ms(const MonotonicClock& clock) const {
  std::chrono::nanoseconds elapsed = clock.now() - created;
  if (elapsed.count() < 0) return 0;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return ms < 0 ? std::numeric_limits<std::int64_t>::max() : ms;
}

std::unique_ptr<EnrollCodeStore> new_enroll_code_store(const MonotonicClock& clock) {
  auto store = std::make_unique<EnrollCodeStore>();
  store->created = clock.now();
  return store;
}

}  // namespace quillbox::mcp
