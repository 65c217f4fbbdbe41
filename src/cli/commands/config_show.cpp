#include "cli/commands/config_show.hpp"

#include <string>

#include "base/utf8.hpp"
#include "cli/commands/config_document.hpp"
#include "cli/commands/config_migrate.hpp"
#include "cli/frame/value_gate.hpp"
#include "core/config_secret_edit.hpp"
#include "core/config_secrets.hpp"
#include "core/secret_ref.hpp"
#include "store/config_secrets/config_secret_migration.hpp"
#include "store/config_secrets/config_secret_reference.hpp"
#include "store/entries/entry_read.hpp"
#include "yaml/go_yaml_document.hpp"
#include "yaml/syntax_tree.hpp"

namespace quillbox::cli {
namespace {

constexpr std::string_view kReferencePrefix = "quillbox://";

bool is_secret_reference(std::string_view value) {
  return value.size() > 10 && value.starts_with(kReferencePrefix);
}

CommandError lookup_failure(std::string_view key, ConfigLookupError error) {
  if (error.not_found) {
    return config_failure(kConfigLoadFailure,
                          "key " + std::string(key) + " not found: " + error.message);
  }
  return config_failure(kConfigFailure, std::move(error.message));
}

// The read of a secret-bearing value or a reference: approved by the value gate and recorded
// before anything is printed.
ConfigCommandResult gated_config_read(const ConfigGetRequest& request, const std::string& text,
                                      const std::string& value, std::FILE* out);

}  // namespace

ConfigCommandResult run_config_get_command(const ConfigGetRequest& request, std::FILE* out) {
  std::string text = TRY(read_config_file(request.path, true));
  if (auto error = yaml::parse_go_yaml(text)) {
    std::string inner = "cannot parse config file: " + *error;
    return unexpected(config_failure(kConfigLoadFailure, "cannot load config: " + inner));
  }
  if (!is_valid_utf8(text)) {
    return unexpected(config_failure(
        kConfigFailure, "cannot load config: invalid UTF-8: invalid utf-8 sequence from index " +
                            std::to_string(valid_utf8_prefix(text))));
  }
  for (std::size_t begin = 0;;) {
    std::size_t dot = request.key.find('.', begin);
    std::size_t end = dot == std::string::npos ? request.key.size() : dot;
    if (end == begin) {
      return unexpected(lookup_failure(
          request.key, ConfigLookupError{"key " + request.key + " not found", true}));
    }
    if (dot == std::string::npos) break;
    begin = dot + 1;
  }
  auto tree = yaml::parse_syntax_tree(text);
  if (!tree) {
    return unexpected(config_failure(
        kConfigFailure, "cannot load config: " + core::describe_syntax_error(tree.error())));
  }
  if (tree->documents.empty()) {
    return unexpected(config_failure(kConfigFailure, "cannot load config: missing YAML document"));
  }
  auto found = lookup_config_node(*tree, request.key);
  if (!found) return unexpected(lookup_failure(request.key, std::move(found).error()));
  if (request.quiet) return {};
  const std::string& value = found->text;
  bool reference = found->scalar && is_secret_reference(value);
  auto print = [&](std::string_view shown) -> ConfigCommandResult {
    if (auto printed = print_config_value(shown, request.key, request.format, out); !printed) {
      return unexpected(config_failure(kConfigFailure, printed.error()));
    }
    return {};
  };
  if (reference && !request.reveal) return print(value);
  auto secret = core::lookup_config_key(text, request.key);
  if (!secret) {
    return unexpected(config_failure(
        kConfigFailure, "cannot read config: " + secret.error() +
                            "; no value is printed when the document cannot be analysed for "
                            "secret-bearing keys"));
  }
  if (!reference && !*secret) return print(value);
  return gated_config_read(request, text, value, out);
}

namespace {

ConfigCommandResult gated_config_read(const ConfigGetRequest& request, const std::string& text,
                                      const std::string& value, std::FILE* out) {
  std::string vault_dir = config_vault_dir(request.path);
  bool reference = is_secret_reference(value);
  ValueAccessRequest access;
  access.operation = core::AccessOperation::kConfigReveal;
  access.attached.push_back(AttachedFile{
      "config.yaml", request.path, Bytes(text.begin(), text.end()), GateRefusal::kConfigChanged});
  access.lines = {"key: " + request.key};

  // A reference's entry is opened without a prompt and the approval bound to it; when any step
  // fails, the read is approved as an operation on the whole vault.
  std::optional<PromptlessCommandVault> source;
  Result<store::UnlockedVault*, std::string> vault = static_cast<store::UnlockedVault*>(nullptr);
  std::optional<CommandValueGate> gate;
  if (reference) {
    source.emplace(vault_dir);
    vault = source->open_unlocked();
    auto parsed = core::parse_secret_ref(value);
    if (vault && *vault != nullptr && parsed) {
      auto stored =
          store::read_entry_ciphertext((*vault)->store(), parsed->path, (*vault)->identity());
      if (stored && stored->has_value()) {
        gate.emplace(open_value_gate_for_run(vault_dir, (*vault)->store(), (*vault)->identity()));
        access.selector = OneEntry{parsed->path};
        access.entry_path = parsed->path;
        access.field = parsed->field;
      }
    }
  }
  Result<core::ValueApproval, GateRefusal> approval = unexpected(GateRefusal::kInvalidManifest);
  if (gate) {
    approval = approve_entry_reads(*gate, access);
  } else {
    gate.emplace(open_value_gate_for_directory(vault_dir));
    approval = approve_vault_operation(*gate, access);
  }
  if (!approval) {
    return unexpected(report_gate_refusal(vault_dir, approval.error()));
  }
  SecretString shown{std::string_view(value)};
  if (reference) {
    std::vector<store::ApprovedEntry> approved = approved_entries(*approval);
    store::ConfigReferenceResolution resolved =
        store::resolve_config_secret_reference(value, vault, approved);
    if (resolved.kind == store::ConfigReferenceResolution::Kind::kLocked) {
      return unexpected(config_failure(kConfigLockedFailure, resolved.message));
    }
    if (resolved.kind == store::ConfigReferenceResolution::Kind::kUnresolved) {
      return unexpected(config_failure(kConfigGeneralFailure, resolved.message));
    }
    shown = std::move(resolved.value);
  }
  if (auto recorded = record_entry_release(*gate, *approval); !recorded) {
    return unexpected(report_gate_refusal(vault_dir, recorded.error()));
  }
  if (auto printed = print_config_value(shown.view(), request.key, request.format, out); !printed) {
    return unexpected(config_failure(kConfigFailure, printed.error()));
  }
  return {};
}

}  // namespace

ConfigCommandResult run_config_list_command(const std::string& path, bool quiet, std::FILE* out) {
  std::string text = TRY(read_config_file(path, false));
  if (quiet) return {};
  auto masked = core::mask_config_secrets(text);
  if (!masked) {
    return unexpected(config_failure(
        kConfigFailure, "cannot list config: " + masked.error() +
                            "; no value is printed when the document cannot be analysed for "
                            "secret-bearing keys"));
  }
  const std::string& shown = *masked ? **masked : text;
  // A failed write leaves the result as it is: nothing more can be said on this stream.
  if (std::fwrite(shown.data(), 1, shown.size(), out) == shown.size()) (void)std::fflush(out);
  return {};
}

}  // namespace quillbox::cli
