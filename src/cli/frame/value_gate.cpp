#include "cli/frame/value_gate.hpp"

#include <atomic>

#include "base/utf8.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/frame/gate_services.hpp"
#include "core/config_read.hpp"
#include "core/config_seal.hpp"
#include "core/gate/runtime_access_file.hpp"
#include "core/gate/setting_reports.hpp"
#include "core/session_cache.hpp"
#include "crypto/hash.hpp"
#include "platform/fallback_keyring.hpp"
#include "platform/prompt_lock.hpp"

namespace quillbox::cli {
namespace {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
// clang before 17 deduces no aggregate template arguments.
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

std::optional<core::SubjectKind> subject_kind_for(GateRefusal refusal) {
  switch (refusal) {
    case GateRefusal::kEntryChanged:
      return core::SubjectKind::kEntry;
    case GateRefusal::kConfigChanged:
      return core::SubjectKind::kConfig;
    case GateRefusal::kOauthFlowChanged:
      return core::SubjectKind::kOauth;
    default:
      return std::nullopt;
  }
}

// The attached files as subjects and the documents as facts of the statement; an attached file
// whose refusal has no subject kind cannot be bound.
Result<void, GateRefusal> bind_files(const ValueAccessRequest& request,
                                     core::ManifestStatement& manifest) {
  for (const AttachedFile& file : request.attached) {
    std::optional<core::SubjectKind> kind = subject_kind_for(file.refusal);
    if (!kind) return unexpected(GateRefusal::kInvalidManifest);
    manifest.subjects.push_back({*kind, file.name, crypto::sha256(file.content)});
  }
  for (const BoundDocument& document : request.documents) {
    manifest.statements.push_back({document.name, crypto::sha256(document.content)});
  }
  return {};
}

std::vector<std::pair<std::string, std::string>> attached_items(const ValueAccessRequest& request) {
  std::vector<std::pair<std::string, std::string>> items;
  for (const AttachedFile& file : request.attached) items.emplace_back(file.name, file.path);
  return items;
}

ApprovalOptions options_of(const ValueAccessRequest& request) {
  return ApprovalOptions{request.lines, request.entry_path, request.field, request.detail};
}

// The names the selector stands for; invalid_manifest when the vault cannot be listed.
Result<std::vector<std::string>, GateRefusal> selected_names(const CommandValueGate& gate,
                                                             const SubjectSelector& selector) {
  return std::visit(
      Overloaded{
          [](const NoEntries&) -> Result<std::vector<std::string>, GateRefusal> {
            return std::vector<std::string>{};
          },
          [](const OneEntry& one) -> Result<std::vector<std::string>, GateRefusal> {
            return std::vector<std::string>{one.name};
          },
          [](const ListedEntries& listed) -> Result<std::vector<std::string>, GateRefusal> {
            return listed.names;
          },
          [&gate](const AllEntries&) -> Result<std::vector<std::string>, GateRefusal> {
            if (gate.store() == nullptr || gate.identity() == nullptr) {
              return unexpected(GateRefusal::kInvalidManifest);
            }
            auto names = store::list_entry_references(*gate.store(), *gate.identity());
            if (!names) return unexpected(GateRefusal::kInvalidManifest);
            return std::move(*names);
          },
      },
      selector);
}

// The entry targets: each stored file's short digest, read now.
Result<std::vector<core::ManifestTarget>, GateRefusal> bind_entries(
    const CommandValueGate& gate, const SubjectSelector& selector,
    const std::vector<std::string>& names) {
  bool all = std::holds_alternative<AllEntries>(selector);
  bool listed = std::holds_alternative<ListedEntries>(selector);
  std::vector<core::ManifestTarget> targets;
  for (const std::string& name : names) {
    if (gate.store() == nullptr || gate.identity() == nullptr) {
      return unexpected(GateRefusal::kEntryChanged);
    }
    auto bytes = all ? store::read_entry_ciphertext_resolved(*gate.store(), name, *gate.identity())
                     : store::read_entry_ciphertext(*gate.store(), name, *gate.identity());
    bool missing = (bytes && !*bytes) ||
                   (!bytes && bytes.error().kind == store::StoreErrorKind::kEntryNotFound);
    if (bytes && *bytes) {
      targets.push_back({name, core::entry_short_digest((*bytes)->span())});
    } else if (missing && listed) {
      targets.push_back({name, std::nullopt});
    } else {
      return unexpected(GateRefusal::kEntryChanged);
    }
  }
  return targets;
}

}  // namespace

ValueGateMode probe_value_gate(std::string_view vault_dir, FileOps& ops) {
  auto text = core::read_config_text(std::string(vault_dir) + "/config.yaml", ops);
  if (!text) return {};
  std::vector<std::string> warnings;
  std::atomic<bool> once{false};
  auto config = core::parse_config_yaml(*text, warnings, once);
  if (!config) return {};
  return value_gate_mode(*config, vault_dir, ops);
}

ValueGateMode value_gate_mode(const core::Config& config, std::string_view vault_dir,
                              FileOps& ops) {
  ValueGateMode mode;
  if (!config.security) return mode;
  auto keyring = platform::open_fallback_keyring();
  core::ApprovalSettingsInForce settings =
      core::approval_settings_in_force(config, std::string(vault_dir), keyring.get(), ops);
  if (settings.seal_broken) core::warn_broken_seal_once();
  if (auto approval = settings.value_approval) {
    mode.setting_absent = false;
    mode.approval_not_required = *approval != core::ValueApprovalMode::kRequired;
  }
  if (auto fallback = settings.approval_fallback) {
    mode.fallback = static_cast<std::uint8_t>(*fallback);
  }
  return mode;
}

ValueAccessRequest new_value_request(AccessOperation operation, std::string_view entry_path) {
  ValueAccessRequest request;
  request.selector = OneEntry{std::string(entry_path)};
  request.operation = operation;
  return request;
}

void with_request_path(ValueAccessRequest& request, std::string_view path) {
  request.entry_path = std::string(path);
}

void with_request_field(ValueAccessRequest& request, std::string_view field) {
  request.field = std::string(field);
}

CommandValueGate::CommandValueGate(std::string vault_dir, ValueGateMode mode, ValueGateParts parts)
    : vault_dir_(std::move(vault_dir)), mode_(mode), parts_(std::move(parts)) {}

core::ValueGate CommandValueGate::core_gate() {
  core::ValueGate gate{.approver = *parts_.approver,
                       .audit = *parts_.audit,
                       .ledger = *parts_.ledger,
                       .clock = *parts_.clock,
                       .random = *parts_.random,
                       .approval_required = !mode_.approval_not_required,
                       .approval_fallback = std::nullopt,
                       .approval_timeout = time_limit_};
  if (mode_.fallback <= static_cast<std::uint8_t>(core::ApprovalFallback::kPassphraseTty)) {
    gate.approval_fallback = static_cast<core::ApprovalFallback>(mode_.fallback);
  }
  return gate;
}

Result<core::ValueApproval, GateRefusal> CommandValueGate::approve_entry_reads(
    const ValueAccessRequest& request) {
  return cli::approve_entry_reads(*this, request);
}

Result<void, GateRefusal> CommandValueGate::record_entry_release(
    const core::ValueApproval& approval) {
  return cli::record_entry_release(*this, approval);
}

CommandValueGate new_value_gate(std::string_view vault_dir, ValueGateMode mode,
                                std::shared_ptr<core::ValueApprover> approver,
                                std::shared_ptr<core::KeyringBackend> keyring) {
  auto log = std::make_shared<CommandAuditLog>(std::string(vault_dir), std::move(keyring));
  ValueGateParts parts{
      .approver = std::move(approver),
      .audit = std::make_shared<VaultAccessAudit>(log),
      .ledger = std::make_shared<core::FileRuntimeAccessLedger>(std::string(vault_dir)),
      .clock = core::system_session_clock(),
      .audit_log = log,
  };
  return CommandValueGate(std::string(vault_dir), mode, std::move(parts));
}

CommandValueGate open_value_gate(std::string_view vault_dir, const store::VaultStore& store,
                                 const crypto::IdentityList& identity, const GateOptions& options) {
  auto approver = make_value_approver(VaultStoreSource{&store, &identity}, options.destination);
  CommandValueGate gate =
      new_value_gate(vault_dir, options.mode ? *options.mode : probe_value_gate(vault_dir),
                     approver, options.keyring);
  if (options.time_limit) gate.set_time_limit(*options.time_limit);
  gate.hold_vault(store, identity);
  return gate;
}

CommandValueGate open_value_gate_for_run(std::string_view vault_dir, const store::VaultStore& store,
                                         const crypto::IdentityList& identity,
                                         std::shared_ptr<core::KeyringBackend> keyring) {
  GateOptions options;
  options.destination = PromptDestination::kStandardError;
  options.keyring = std::move(keyring);
  return open_value_gate(vault_dir, store, identity, options);
}

CommandValueGate open_value_gate_for_run(const sync::OpenedVault& vault,
                                         std::shared_ptr<core::KeyringBackend> keyring) {
  GateOptions options;
  options.destination = PromptDestination::kStandardError;
  options.keyring = std::move(keyring);
  options.mode = value_gate_mode(vault.config, vault.dir);
  return open_value_gate(vault.dir, vault.store, vault.identities, options);
}

CommandValueGate open_value_gate_for_directory(std::string_view vault_dir,
                                               std::shared_ptr<core::KeyringBackend> keyring) {
  auto approver = make_value_approver(std::string(vault_dir), PromptDestination::kStandardError);
  return new_value_gate(vault_dir, probe_value_gate(vault_dir), approver, std::move(keyring));
}

Result<core::ValueApproval, GateRefusal> request_value_approval(
    CommandValueGate& gate, const core::ManifestStatement& manifest,
    core::ApprovalItemSource& items, const ApprovalOptions& options) {
  if (manifest.empty()) return unexpected(GateRefusal::kInvalidManifest);
  platform::CallerProcess caller = platform::describe_parent_process();
  core::ValueGate core_gate = gate.core_gate();
  core::ValueApprovalRequest request{
      .operation = manifest.operation,
      .manifest = manifest,
      .caller = core::LocalProcessCaller{caller.name, caller.pid},
      .entry_path = options.entry_path,
      .field = options.field,
      .detail = options.detail,
      .lines = options.lines,
      .oauth = nullptr,
      .items = items,
  };
  return core::obtain_value_approval(core_gate, request);
}

Result<core::ValueApproval, GateRefusal> approve_entry_reads(CommandValueGate& gate,
                                                             const ValueAccessRequest& request) {
  std::vector<std::string> names = TRY(selected_names(gate, request.selector));
  core::ManifestStatement manifest;
  manifest.operation = request.operation;
  manifest.targets = TRY(bind_entries(gate, request.selector, names));
  TRY(bind_files(request, manifest));
  if (manifest.empty()) return unexpected(GateRefusal::kInvalidManifest);
  EntryReadItemSource items(std::move(names), std::holds_alternative<AllEntries>(request.selector),
                            attached_items(request), gate.store(), gate.identity());
  return request_value_approval(gate, manifest, items, options_of(request));
}

Result<core::ValueApproval, GateRefusal> approve_vault_operation(
    CommandValueGate& gate, const ValueAccessRequest& request) {
  core::ManifestStatement manifest;
  manifest.operation = request.operation;
  TRY(bind_files(request, manifest));
  if (manifest.empty()) return unexpected(GateRefusal::kInvalidManifest);
  EntryReadItemSource items({}, false, attached_items(request), nullptr, nullptr);
  return request_value_approval(gate, manifest, items, options_of(request));
}

Result<void, GateRefusal> record_entry_release(CommandValueGate& gate,
                                               const core::ValueApproval& approval) {
  core::ValueGate core_gate = gate.core_gate();
  return core::record_value_access(core_gate, approval);
}

std::vector<store::ApprovedEntry> approved_entries(const core::ValueApproval& approval) {
  std::vector<store::ApprovedEntry> entries;
  entries.reserve(approval.targets.size());
  for (const core::ManifestTarget& target : approval.targets) {
    entries.push_back({target.name, !target.version.has_value(), target.version.value_or(0)});
  }
  return entries;
}

std::string format_value_gate_refusal(GateRefusal refusal, std::string_view vault_dir) {
  if (refusal == GateRefusal::kApprovalUnavailable) {
    return core::approval_unavailable_message(utf8_lossy(vault_dir));
  }
  return std::string(gate_refusal_message(refusal));
}

CommandError report_gate_refusal(std::string_view vault_dir, GateRefusal refusal) {
  print_error_line(format_value_gate_refusal(refusal, vault_dir));
  return CommandError::already_reported(gate_refusal_exit_status(refusal));
}

Result<void, CommandError> check_value_gate(std::string_view vault_dir,
                                            core::ValueAccessAudit& audit,
                                            const core::ValueApproval& approval) {
  core::ValueAccessEvent event;
  event.manifest_digest = approval.manifest_digest;
  event.targets = approval.targets;
  event.request_id = approval.request_id;
  event.operation = approval.operation;
  event.method = approval.method;
  event.phase = core::ApprovalPhase::kReleased;
  if (auto recorded = audit.record(event); !recorded) {
    return unexpected(report_gate_refusal(vault_dir, recorded.error()));
  }
  return {};
}

CommandError new_gate_refusal_error(GateRefusal refusal, std::string_view vault_dir) {
  CommandError error = command_error_from_refusal(refusal);
  error.message = format_value_gate_refusal(refusal, vault_dir);
  return error;
}

}  // namespace quillbox::cli
