#include "cli/commands/config_set.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "base/utf8.hpp"
#include "cli/commands/config_document.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/frame/value_gate.hpp"
#include "core/config_keys.hpp"
#include "core/config_read.hpp"
#include "core/config_seal.hpp"
#include "core/config_secret_edit.hpp"
#include "core/config_secrets.hpp"
#include "core/config_typed.hpp"
#include "core/gate/approval_key.hpp"
#include "core/gate/gate_mac.hpp"
#include "core/gate/state_seal.hpp"
#include "core/session_cache.hpp"
#include "platform/fallback_keyring.hpp"
#include "store/hk/state_record.hpp"
#include "store/identity/identity_loading.hpp"
#include "store/store_error.hpp"
#include "store/vault/vault_lock.hpp"
#include "yaml/go_yaml_document.hpp"
#include "yaml/syntax_edit.hpp"
#include "yaml/syntax_tree.hpp"

namespace quillbox::cli {
namespace {

constexpr std::string_view kValueApprovalKey = core::config_key_row("security.value_approval").path;
constexpr std::string_view kApprovalFallbackKey =
    core::config_key_row("security.approval_fallback").path;
constexpr const core::ConfigKey& kGateKey = core::config_key_row("security.gate");
constexpr std::string_view kGateCounterKey = core::config_key_row("security.gate.counter").path;
constexpr std::string_view kGateMacKey = core::config_key_row("security.gate.mac").path;

std::string cannot_set(std::string_view key, const std::string& error) {
  return "cannot set " + std::string(key) + ": " + error;
}

// A reserved row's key, or a key beneath one.
bool is_reserved_key(std::string_view key) {
  for (std::size_t end = key.size(); end != std::string_view::npos && end > 0;
       end = key.rfind('.', end - 1)) {
    const core::ConfigKey* row = core::find_config_key(key.substr(0, end));
    if (row != nullptr && row->has(core::kKeyReserved)) return true;
  }
  return false;
}

CommandError failure(std::string text) { return config_failure(kConfigFailure, std::move(text)); }

std::optional<core::ValueApprovalMode> current_mode(const core::Config& config) {
  return config.security ? config.security->value_approval : std::nullopt;
}

std::optional<core::ApprovalFallback> current_fallback(const core::Config& config) {
  return config.security ? config.security->approval_fallback : std::nullopt;
}

std::string fallback_name(core::ApprovalFallback fallback) {
  switch (fallback) {
    case core::ApprovalFallback::kDevicePassword:
      return "device_password";
    case core::ApprovalFallback::kNone:
      return "none";
    case core::ApprovalFallback::kPassphraseTty:
      return "passphrase_tty";
  }
  return {};
}

// The edited text: non-mappings on the way replaced, then the node set.
Result<std::string, std::string> set_at(const std::string& text, std::string_view key,
                                        const yaml::NodeWriter& write) {
  std::string prepared = TRY(prepare_parent_mappings(text, key));
  auto tree = yaml::parse_syntax_tree(prepared);
  if (!tree) return unexpected(core::describe_syntax_error(tree.error()));
  std::string edited = TRY(yaml::set_node_at_key_path(*tree, key, write));
  return edited;
}

// security.value_approval: off belongs to an agent vault, never to the main one.
std::optional<CommandError> refuse_off_on_main_vault(const std::string& vault_dir,
                                                     const Environment& env) {
  bool main_vault = false;
  if (auto state = store::hk::read_hk_state(vault_dir); state && state->has_value()) {
    main_vault = (*state)->vault_kind != store::hk::VaultKind::kAgent;
  }
  std::optional<std::string> home = env.get("HOME");
  if (!main_vault && home && !home->empty()) {
    main_vault = canonicalize_existing_prefix(clean_path_lexically(vault_dir)) ==
                 canonicalize_existing_prefix(clean_path_lexically(*home + "/.quillbox"));
  }
  if (!main_vault) return std::nullopt;
  return failure(
      "security.value_approval: off is allowed only on an agent vault; use a separate vault "
      "created with `quillbox init ~/.quillbox-agent`");
}

// The value gate's approval of a weakening change, bound to the text of config.yaml just read.
Result<core::ValueApproval, CommandError> approve_weakening(
    const std::string& vault_dir, const std::string& path, const std::string& text,
    std::string_view key, const std::pair<std::string, std::string>& details) {
  CommandValueGate gate = open_value_gate_for_directory(vault_dir);
  ValueAccessRequest request;
  request.operation = core::AccessOperation::kConfigDowngrade;
  request.attached.push_back(AttachedFile{"config.yaml", path, Bytes(text.begin(), text.end()),
                                          GateRefusal::kConfigChanged});
  request.lines = {"key: " + std::string(key), "old: " + details.first, "new: " + details.second};
  request.detail = std::string(key) + ": " + details.first + " -> " + details.second;
  auto approval = approve_vault_operation(gate, request);
  if (!approval) {
    return unexpected(report_gate_refusal(vault_dir, approval.error()));
  }
  return std::move(*approval);
}

}  // namespace

std::optional<std::string> gate_change_field(std::string_view key, std::string_view value,
                                             const core::Config& config) {
  if (key == kApprovalFallbackKey) {
    std::optional<core::ApprovalFallback> wanted = core::parse_approval_fallback(value);
    if (!config.security) {
      if (wanted) return "approval_fallback";
      return std::nullopt;
    }
    if (wanted != current_fallback(config)) return "approval_fallback";
    return std::nullopt;
  }
  if (key == kValueApprovalKey) {
    std::optional<core::ValueApprovalMode> wanted = core::parse_value_approval_mode(value);
    if (!config.security) {
      if (wanted) return "value_approval";
      return std::nullopt;
    }
    if (wanted == current_mode(config)) return std::nullopt;
    return "value_approval";
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> gate_change_details(std::string_view key,
                                                                       std::string_view value,
                                                                       const core::Config& config) {
  // A word neither setting knows unsets it, which weakens it as much as the weakest word.
  if (key == kApprovalFallbackKey && config.security) {
    auto without_device = [](std::optional<core::ApprovalFallback> fallback) {
      return fallback == core::ApprovalFallback::kNone ||
             fallback == core::ApprovalFallback::kPassphraseTty;
    };
    std::optional<core::ApprovalFallback> old = current_fallback(config);
    std::optional<core::ApprovalFallback> wanted = core::parse_approval_fallback(value);
    if (without_device(old) && !without_device(wanted)) {
      return std::pair{fallback_name(*old), wanted ? fallback_name(*wanted) : "absent"};
    }
    return std::nullopt;
  }
  if (key == kValueApprovalKey) {
    std::optional<core::ValueApprovalMode> old = current_mode(config);
    std::optional<core::ValueApprovalMode> wanted = core::parse_value_approval_mode(value);
    if (wanted == core::ValueApprovalMode::kOff) {
      if (old == core::ValueApprovalMode::kOff) return std::nullopt;
      if (old == core::ValueApprovalMode::kRequired) return std::pair{"required", "off"};
      return std::pair{std::string("absent"), std::string("off")};
    }
    if (!wanted && old == core::ValueApprovalMode::kRequired) {
      return std::pair{std::string("required"), std::string("absent")};
    }
  }
  return std::nullopt;
}

ConfigCommandResult run_config_set_command(const ConfigSetRequest& request) {
  const std::string& key = request.key;
  std::string vault_dir = config_vault_dir(request.path);
  std::shared_ptr<platform::FallbackKeyring> keyring = platform::open_fallback_keyring();
  std::string canonical_vault = store::canonicalize_or_keep(vault_dir);

  if (key == kValueApprovalKey &&
      core::parse_value_approval_mode(request.value) == core::ValueApprovalMode::kOff) {
    if (auto refused = refuse_off_on_main_vault(vault_dir, process_environment())) {
      return unexpected(std::move(*refused));
    }
  }
  const core::ConfigKey* row = core::find_config_key(key);
  std::optional<store::VaultLock> lock;
  if (row != nullptr && row->has(core::kKeySealed)) {
    auto locked = store::acquire_vault_lock_at(vault_dir);
    if (!locked) {
      std::string text;
      store::fmt_store_error(locked.error(), text);
      return unexpected(failure("cannot acquire the vault write lock: " + text));
    }
    lock = std::move(locked->second);
  }
  if (is_reserved_key(key)) {
    return unexpected(
        failure("security.gate is written only by a gated config set or the migration cutover"));
  }

  std::string text = TRY(read_config_file(request.path, true));
  if (auto error = yaml::parse_go_yaml(text)) {
    std::string inner = "cannot parse config file: " + *error;
    return unexpected(config_failure(kConfigLoadFailure, "cannot load config: " + inner));
  }
  if (!is_valid_utf8(text)) {
    return unexpected(
        failure("cannot load config: invalid UTF-8: invalid utf-8 sequence from index " +
                std::to_string(valid_utf8_prefix(text))));
  }
  std::optional<core::Config> current;
  if (auto parsed = core::parse_config(text)) current = std::move(*parsed);

  std::optional<std::string> field;
  std::optional<std::pair<std::string, std::string>> details;
  if (current) {
    field = gate_change_field(key, request.value, *current);
    details = gate_change_details(key, request.value, *current);
  }
  std::string counter_item = core::session_item_name(canonical_vault, core::kGateCounterItem);
  std::uint64_t counter = 0;
  std::optional<core::ValueApproval> approval;
  std::optional<SecretBytes> gate_key;
  if (field) {
    counter = core::read_gate_counter(keyring.get(), counter_item);
    if (current->security && current->security->gate) {
      counter = std::max(counter, current->security->gate->counter);
    }
    if (counter == std::numeric_limits<std::uint64_t>::max()) {
      return unexpected(failure("the gate counter is exhausted"));
    }
    if (details) {
      approval = TRY(approve_weakening(vault_dir, request.path, text, key, *details));
      std::string again = TRY(read_config_file(request.path, true));
      if (again != text) {
        return unexpected(failure(
            "config_changed: config.yaml changed during approval; no gate state was written"));
      }
      if (!keyring) {
        return unexpected(failure("the gate key is unavailable in this process; the " + *field +
                                  " change was refused"));
      }
      auto loaded = core::load_or_create_approval_key(
          *keyring, core::session_item_name(canonical_vault, core::kGateKeyItem));
      if (!loaded) return unexpected(failure("the vault's gate key could not be read or created"));
      gate_key = std::move(*loaded);
    }
  }

  auto tree = yaml::parse_syntax_tree(text);
  if (!tree) {
    return unexpected(failure("cannot load config: " + core::describe_syntax_error(tree.error())));
  }
  if (tree->documents.empty())
    return unexpected(failure("cannot load config: missing YAML document"));
  if (is_scalar_root_document(*tree, text)) {
    std::string reason = "root node is a scalar, not a mapping";
    return unexpected(
        config_failure(kConfigLoadFailure, "cannot set " + key + ": " + reason + ": " + reason));
  }
  std::optional<std::size_t> scalar_line = scalar_line_at(*tree, key);
  std::string prepared = TRY_MAP(prepare_parent_mappings(text, key), failure);
  ConfigNode node = TRY_MAP(parse_config_value(request.value), failure);
  auto prepared_tree = yaml::parse_syntax_tree(prepared);
  if (!prepared_tree) {
    return unexpected(
        failure("cannot set " + key + ": " + core::describe_syntax_error(prepared_tree.error())));
  }
  auto edited = yaml::set_node_at_key_path(
      *prepared_tree, key, [&](std::size_t column) { return node.write_after_key(column); });
  if (!edited) return unexpected(failure("cannot set " + key + ": " + edited.error()));
  std::string document = std::move(*edited);

  std::optional<std::uint64_t> persisted_counter;
  if (field && approval) {
    auto updated = core::parse_config(document);
    if (!updated)
      return unexpected(failure("cannot seal gate state: " + updated.error().message()));
    std::string gate_id = core::vault_gate_id(vault_dir);
    if (current->security && current_mode(*current) == core::ValueApprovalMode::kOff) {
      const auto& old_gate = current->security->gate;
      bool verified = old_gate && old_gate->mac &&
                      core::verify_gate_state_mac({gate_id, current_mode(*current),
                                                   current_fallback(*current), old_gate->counter},
                                                  gate_key->span(), *old_gate->mac, counter);
      if (!verified) {
        return unexpected(
            failure("cannot seal an unauthenticated state: the previous off was not verified"));
      }
    }
    bool other_equal = *field == "value_approval"
                           ? current_fallback(*current) == current_fallback(*updated)
                           : current_mode(*current) == current_mode(*updated);
    if (!other_equal) {
      return unexpected(
          failure("cannot seal an unapproved gate field: only the approved key may change"));
    }
    auto sealed = core::compute_gate_state_mac(
        *approval, {gate_id, current_mode(*updated), current_fallback(*updated), counter},
        gate_key->span());
    if (!sealed) return unexpected(failure("the approval does not permit this gate state"));
    std::string new_counter = std::to_string(sealed->state.counter);
    document =
        TRY_MAP(set_at(document, kGateCounterKey, [&](std::size_t) { return " " + new_counter; }),
                [](const std::string& e) { return failure(cannot_set(kGateCounterKey, e)); });
    std::string mac = " \"" + sealed->mac + "\"";
    document = TRY_MAP(set_at(document, kGateMacKey, [&](std::size_t) { return mac; }),
                       [](const std::string& e) { return failure(cannot_set(kGateMacKey, e)); });
    persisted_counter = sealed->state.counter;
  } else if (field) {
    std::string next = std::to_string(counter + 1);
    document =
        TRY_MAP(set_at(document, kGateCounterKey, [&](std::size_t) { return " " + next; }),
                [](const std::string& e) { return failure(cannot_set(kGateCounterKey, e)); });
    if (auto gate_tree = yaml::parse_syntax_tree(document)) {
      if (auto removed = yaml::remove_mapping_entry(
              *gate_tree, kGateKey.path, core::config_key_row("security.gate.mac").name())) {
        document = std::move(*removed);
      }
    }
    persisted_counter = counter + 1;
  }

  if (scalar_line) document = strip_line_comment(document, *scalar_line + 1);
  if (!document.ends_with('\n')) document += '\n';
  document = core::tag_yaml_merge_keys(normalize_yaml_indentation(document));
  // An edit that no longer parses would leave a broken file behind; it is refused instead.
  if (auto broken = yaml::parse_go_yaml(document)) {
    return unexpected(
        failure("cannot set " + key + ": the edited document does not parse: " + *broken));
  }

  // The edited document is checked as every later command will load it before it replaces
  // config.yaml: a value the loader refuses would otherwise lock every command out of the vault.
  if (path_has_parent_component(request.path)) {
    return unexpected(
        failure("config is invalid after update: config file path escapes expected directory"));
  }
  if (auto decode = core::unmarshal_config_yaml(document)) {
    return unexpected(
        config_failure(kConfigInvalidAfterUpdate, "config is invalid after update: " + *decode));
  }
  if (auto loaded = core::parse_config(document); !loaded) {
    return unexpected(failure("config is invalid after update: " + loaded.error().message()));
  }

  if (persisted_counter) {
    if (approval) {
      if (!keyring || !core::write_gate_counter(*keyring, counter_item, *persisted_counter)) {
        return unexpected(
            failure("the gate counter could not be persisted; the gate now fails closed"));
      }
    } else if (keyring) {
      (void)core::write_gate_counter(*keyring, counter_item, *persisted_counter);
    }
  }
  if (auto written = write_config_atomic(request.path, document); !written) {
    return unexpected(failure(written.error()));
  }
  if (!request.quiet) (void)write_stdout("Set " + key + " = " + request.value + "\n");
  return {};
}

}  // namespace quillbox::cli
