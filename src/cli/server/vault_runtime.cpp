#include "cli/server/vault_runtime.hpp"

#include "base/utf8.hpp"
#include "cli/server/agent_runtime.hpp"
#include "cli/server/biometric_override.hpp"
#include "mcp/api/payment_tracker.hpp"
#include "mcp/api/web_search.hpp"
#include "mcp/guards/audit_identity.hpp"
#include "mcp/runtime/store_runtime.hpp"
#include "mcp/server/settings.hpp"
#include "platform/approval_prompt.hpp"
#include "platform/secure_input.hpp"
#include "store/audit/audit_logger.hpp"
#include "store/registries/grant_signing.hpp"
#include "store/registries/share_store.hpp"
#include "store/vault/vault_open.hpp"
#include "sync/archive/pre_migration_backup.hpp"

namespace quillbox::cli {
namespace {

// The platform hooks hold no state of their own: one set serves every runtime of the process.
struct PlatformHooks {
  std::shared_ptr<platform::ApprovalDialog> approval_dialog =
      platform::new_terminal_approval_dialog();
  std::shared_ptr<platform::SecureInputDialog> secure_input_dialog =
      platform::new_terminal_secure_input_dialog();
  std::shared_ptr<platform::CommandExecutor> command_executor = platform::new_command_executor();
  std::shared_ptr<mcp::BiometricAuthenticator> biometric =
      new_unavailable_biometric_backends().biometric;
  std::vector<std::string> runtime_tools = mcp::always_registered_tools();
};

const PlatformHooks& platform_hooks() {
  static const PlatformHooks* hooks = new PlatformHooks();
  return *hooks;
}

std::chrono::nanoseconds duration_of(const core::ConfigDuration& d) {
  return std::chrono::seconds(d.seconds) + std::chrono::nanoseconds(d.nanos);
}

mcp::RuntimeFacts agent_facts(const AgentRuntimeRequest& request, const AgentToolPlan& plan) {
  const core::AgentProfile& profile = *request.profile;
  mcp::RuntimeFacts facts;
  facts.transport = request.transport;
  facts.agent_name = request.agent_name;
  facts.tier = profile.tier.value_or("");
  facts.allowed_paths = profile.allowed_paths;
  facts.approval_mode = profile.approval_mode.value_or("");
  facts.require_approval = profile.require_approval;
  facts.can_read_values = profile.can_read_values;
  facts.can_write = profile.can_write;
  facts.can_run_commands = profile.can_run_commands;
  facts.can_use_clipboard = profile.can_use_clipboard;
  facts.can_use_autotype = profile.can_use_autotype;
  if (!profile.redact_fields.empty()) facts.redact_fields = profile.redact_fields;
  facts.prompt_injection_mode = profile.prompt_injection_mode;
  facts.max_reads_per_hour = profile.max_reads_per_hour;
  facts.max_reads_per_day = profile.max_reads_per_day;
  facts.max_secrets_in_session = profile.max_secrets_in_session;
  facts.available_tools = plan.tools;
  facts.unavailable_tools = plan.unavailable;
  facts.vault_dir = utf8_lossy(request.vault_dir);
  facts.vault_unlocked = request.identities != nullptr;
  facts.auth_method = request.auth_method;
  facts.cache_backend = request.sessions.backend;
  facts.cache_message = request.sessions.notice;
  facts.cache_persistent = request.sessions.persistent;
  return facts;
}

}  // namespace

Result<std::shared_ptr<mcp::McpRuntime>, std::string> build_vault_runtime(
    const AgentRuntimeRequest& request) {
  if (request.profile == nullptr || !request.keyring) {
    return unexpected(std::string("create MCP runtime: agent profile or keyring missing"));
  }
  const core::AgentProfile& profile = *request.profile;
  const std::string& vault_dir = request.vault_dir;

  auto logger = store::open_audit_logger(request.agent_name, vault_dir, *request.keyring,
                                         store::AuditRotationPolicy{});
  if (!logger) return unexpected("open audit logger: " + logger.error().message);
  auto audit_logger = std::make_shared<mcp::SharedAuditLogger>(std::move(*logger));

  auto rules = TRY(load_agent_policies(vault_dir));
  const PlatformHooks& hooks = platform_hooks();
  AgentToolPlan plan =
      plan_agent_tools(hooks.runtime_tools, profile, secure_input_available(request.transport));

  mcp::StoreRuntimeConfig config;
  config.facts = agent_facts(request, plan);
  config.profile_name = request.agent_name;
  if (!profile.allowed_tools.empty()) config.allowed_tools = profile.allowed_tools;
  config.registered_tools = plan.tools;
  for (const mcp::UnavailableTool& tool : plan.unavailable) {
    config.availability_notes.push_back({tool.name, tool.code, tool.reason});
  }
  config.allowed_executables = profile.allowed_executables;
  config.approval_timeout = duration_of(profile.approval_timeout);
  config.can_manage_config = profile.can_manage_config;
  config.auto_unseal = profile.auto_unseal;
  config.expose_payment_values = profile.expose_payment_values;
  config.policy_rules = std::move(rules);
  config.audit_logger = audit_logger;
  config.approval_queue = request.approval_queue;
  config.vault_label = vault_dir;
  if (request.config != nullptr) {
    config.clipboard_clear_seconds =
        request.config->clipboard ? request.config->clipboard->auto_clear_duration : 30;
  }

  auto key = store::load_grant_signing_key(vault_dir, *request.keyring);
  if (!key) return unexpected("load grant signing key: " + key.error().display());
  config.grant_signing_key = std::move(*key);
  if (config.registered_tools.empty()) {
    return unexpected(std::string("create MCP runtime: MCP runtime tool registry is empty"));
  }

  sync::install_pre_migration_backup_hook();
  if (request.identities == nullptr) {
    return unexpected(std::string("create MCP runtime: ") + std::string(mcp::kVaultLockedText));
  }
  std::shared_ptr<const store::VaultStore> store;
  if (request.opened != nullptr) {
    // The server's open outlives every runtime it serves.
    store =
        std::shared_ptr<const store::VaultStore>(std::shared_ptr<void>(), &request.opened->store);
  } else {
    auto opened = store::open_vault_store_skip_legacy_migration(vault_dir, *request.identities);
    if (!opened) return unexpected("create MCP runtime: " + opened.error().display());
    store = std::make_shared<const store::VaultStore>(std::move(*opened));
  }
  mcp::VaultParts parts{std::move(store),
                        std::make_shared<const crypto::IdentityList>(request.identities->clone())};
  std::string shares = parts.store->root() + "/mcp-shares.json";
  if (auto loaded = store::load_share_store(shares); !loaded) {
    return unexpected("create MCP runtime: load share store: " + loaded.error().display());
  }
  config.adapter = std::make_shared<mcp::StoreAdapter>(vault_dir, std::move(parts));

  config.session_id = mcp::new_session_id();
  auto access_audit = std::make_shared<mcp::McpValueAccessAudit>(
      request.agent_name, request.transport, config.session_id, audit_logger);
  std::shared_ptr<mcp::McpValueGate> gate =
      request.opened != nullptr
          ? mcp::load_mcp_config(vault_dir, access_audit, request.opened->config)
          : mcp::load_mcp_config(vault_dir, access_audit);
  config.value_gate = std::shared_ptr<core::ValueGate>(gate, &gate->gate());
  config.adapter->install_release_sink(mcp::new_gate_release_sink(config.value_gate));

  config.approval_dialog = hooks.approval_dialog;
  config.secure_input_dialog = hooks.secure_input_dialog;
  config.clipboard = request.clipboard;
  config.command_executor = hooks.command_executor;
  config.biometric = hooks.biometric;
  if (const BiometricBackends* chosen = biometric_override()) {
    config.biometric = chosen->biometric;
    config.touch_id = chosen->touch_id;
  }
  if (request.opened != nullptr) {
    config.payment_tracker = mcp::payment_tracker_from_config_text(
        request.opened->raw_config, request.agent_name, config.facts.vault_dir);
    config.web_search = mcp::read_perplexity_settings(request.opened->raw_config);
  } else {
    config.payment_tracker = mcp::load_payment_tracker(vault_dir + "/config.yaml",
                                                       request.agent_name, config.facts.vault_dir);
    config.web_search = mcp::load_perplexity_settings(vault_dir + "/config.yaml");
  }

  auto runtime = mcp::new_store_runtime(std::move(config));
  if (!runtime) return unexpected("create MCP runtime: " + runtime.error());
  return std::shared_ptr<mcp::McpRuntime>(std::move(*runtime));
}

}  // namespace quillbox::cli
