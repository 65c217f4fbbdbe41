// set_auth_method: an agent that may manage configuration switches the vault's unlock method to
// the passphrase (never to Touch ID over MCP). The change needs the value gate's approval bound
// to the exact bytes of "config.yaml", an optional biometric check and a re-check that the file
// did not change meanwhile; only then is the file rewritten. get_auth_status reports the switch
// for the rest of the run.
#include "base/files.hpp"
#include "base/go_quote.hpp"
#include "core/config.hpp"
#include "core/config_read.hpp"
#include "core/config_writer.hpp"
#include "core/gate/approval_request.hpp"
#include "core/gate/manifest_subjects.hpp"
#include "json/writer.hpp"
#include "mcp/runtime/store_runtime.hpp"
#include "mcp/runtime/tool_authorize.hpp"
#include "mcp/tools/vault_tools.hpp"

namespace quillbox::mcp {
namespace {

constexpr std::string_view kConfigPath = "<config>";

// "config.yaml" as the approval reads it again.
class ConfigItemSource final : public core::ApprovalItemSource {
 public:
  explicit ConfigItemSource(std::string path) : path_(std::move(path)) {}
  std::optional<Bytes> entry_bytes(std::string_view) override { return std::nullopt; }
  std::optional<Bytes> item_bytes(std::string_view name) override {
    if (name != "config.yaml") return std::nullopt;
    auto text = read_file_bounded(path_, 16 * 1024 * 1024);
    if (!text || !*text) return std::nullopt;
    return Bytes((*text)->begin(), (*text)->end());
  }
  std::vector<std::string> entry_names() override { return {}; }

 private:
  std::string path_;
};

bool has_parent_component(std::string_view path) {
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    if (path.substr(pos, slash - pos) == "..") return true;
    pos = slash + 1;
  }
  return false;
}

}  // namespace

Result<core::Config, std::string> load_config_file(const std::string& path) {
  auto loaded = core::load_config(path);
  if (!loaded) return unexpected(loaded.error().message());
  return std::move(*loaded);
}

Result<void, std::string> save_config_file(const std::string& path, const core::Config& config) {
  if (has_parent_component(path)) {
    return unexpected(std::string("config file path escapes expected directory"));
  }
  std::string text = core::render_config_yaml(config);
  std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto made = ensure_private_dir(path.substr(0, slash)); !made) {
      return unexpected(made.error().text());
    }
  }
  if (auto written = write_file_atomic(path, text); !written) {
    return unexpected(written.error().text());
  }
  return {};
}

ToolCallOutcome handle_set_auth_method(StoreRuntime& runtime, const json::JsonValue& arguments) {
  const std::string& agent = runtime.config().facts.agent_name;
  if (!runtime.config().can_manage_config) {
    runtime.audit_record("auth_config_denied", kConfigPath, false);
    return call_failure("agent " + quote_go_string(agent) +
                        " cannot manage Orvanel Vault configuration");
  }
  auto method = read_string_argument(arguments, "method");
  if (!method) return std::move(method.error());
  auto parsed = core::parse_auth_method(*method);
  if (!parsed) return ToolResult::error(parsed.error().message());
  if (*parsed != core::AuthMethod::kPassphrase) {
    runtime.audit_record("auth_config_denied", kConfigPath, false);
    return ToolResult::error(
        "Touch ID cannot be enabled over MCP, and this platform has no Touch ID");
  }
  const std::string path = runtime.config().adapter->vault_dir() + "/config.yaml";
  std::string bytes;
  if (auto text = read_file_bounded(path, 16 * 1024 * 1024); text && *text) bytes = **text;
  std::optional<std::string> current;
  if (auto config = core::parse_config(bytes); config && !bytes.empty()) {
    bool touch = config->auth_method == core::AuthMethod::kTouchId ||
                 config->use_touch_id.value_or(false) ||
                 (config->vault && config->vault->use_touch_id);
    current = touch ? "touchid" : "passphrase";
  }
  const std::string requested = "passphrase";
  core::ConfigChange change{"authMethod", std::nullopt, as_bytes(requested)};
  if (current) change.current = as_bytes(*current);
  auto statement = core::auth_change_manifest_subject(as_bytes(bytes), change);
  if (!statement) {
    runtime.audit_record("auth_config_denied", kConfigPath, false);
    return ToolResult::error(
        "the config file cannot be bound for this auth change; run 'quillbox auth set' in a "
        "local terminal");
  }
  core::ValueGate* gate = runtime.config().value_gate.get();
  ConfigItemSource items(path);
  std::string description = "set the authentication method to " + requested;
  std::optional<core::ValueApproval> approval;
  GateRefusal refusal = GateRefusal::kApprovalUnavailable;
  if (gate) {
    core::ValueApprovalRequest request{core::AccessOperation::kAuthChange,
                                       *statement,
                                       core::AgentProfileCaller{agent},
                                       std::string_view(path),
                                       std::nullopt,
                                       description,
                                       {},
                                       nullptr,
                                       items};
    auto granted = core::obtain_value_approval(*gate, request);
    if (granted) {
      approval = std::move(*granted);
    } else {
      refusal = granted.error();
    }
  }
  if (!approval) {
    runtime.audit_record("auth_config_denied", kConfigPath, false);
    return ToolResult::error("auth change requires approval for this vault (" +
                             std::string(gate_refusal_code(refusal)) +
                             "); run 'quillbox auth set' in a local terminal");
  }
  if (BiometricAuthenticator* hook = runtime.config().biometric.get();
      hook && hook->is_available()) {
    auto verified = require_biometric_verification(
        hook, "set_auth_method", "Change Orvanel Vault auth method to " + requested);
    if (!verified) {
      runtime.audit_record("auth_method_biometric_failed", kConfigPath, false);
      return ToolResult::error("biometric verification required: " + verified.error());
    }
  }
  if (auto same = core::verify_gate_manifest(*statement, items); !same) {
    runtime.audit_record("auth_config_changed", kConfigPath, false);
    return ToolResult::error("config.yaml changed while the auth change was pending (" +
                             std::string(gate_refusal_code(same.error())) +
                             "); nothing was written");
  }
  if (TouchIdUnlockItems* touch = runtime.config().touch_id.get()) {
    if (auto cleared = touch->clear_item(runtime.config().vault_label); !cleared) {
      return call_failure("clear Touch ID unlock item: " + cleared.error());
    }
  }
  auto config = load_config_file(path);
  if (!config) return call_failure("load config: " + config.error());
  if (auto set = core::set_config_auth_method(*config, requested); !set) {
    return ToolResult::error(set.error().message());
  }
  if (auto saved = save_config_file(path, *config); !saved) {
    return call_failure("save config: " + saved.error());
  }
  {
    std::lock_guard lock(runtime.auth_override_mutex);
    runtime.auth_override = requested;
  }
  runtime.audit_record("auth_config", kConfigPath, true);
  return ToolResult::success("Auth method set to " + requested);
}

std::optional<ToolCallOutcome> auth_status_override(StoreRuntime& runtime) {
  std::optional<std::string> method;
  {
    std::lock_guard lock(runtime.auth_override_mutex);
    method = runtime.auth_override;
  }
  if (!method) return std::nullopt;
  return auth_status(runtime.config().facts, *method);
}

}  // namespace quillbox::mcp
