#include "core/gate/approval_request.hpp"

#include <initializer_list>

#include "core/gate/prompt_text.hpp"
#include "crypto/random_id.hpp"

namespace quillbox::core {
namespace {

constexpr std::size_t kPathChars = 120;
constexpr std::size_t kFieldChars = 64;
constexpr std::size_t kLineChars = 200;
constexpr std::size_t kCallerNameChars = 64;

enum class Needs : std::uint8_t { kNothing, kPath, kPathAndField };

struct Action {
  std::string_view text;  // "{}" placeholders: the field first, then the path
  Needs needs;
};

// Indexed by the operation's number.
constexpr Action kActions[kAccessOperationCount] = {
    {"reveal {} of {}", Needs::kPathAndField},                   // reveal
    {"reveal every field of {}", Needs::kPath},                  // reveal_entry
    {"copy {} of {}", Needs::kPathAndField},                     // copy
    {"read the one-time code of {}", Needs::kPath},              // totp
    {"run a command with {}", Needs::kPath},                     // run
    {"export entries from this vault", Needs::kNothing},         // export
    {"edit {} of {}", Needs::kPathAndField},                     // edit
    {"export the file of {}", Needs::kPath},                     // file_export
    {"use the file of {}", Needs::kPath},                        // file_use
    {"search the values in this vault", Needs::kNothing},        // search_values
    {"send a request with {}", Needs::kPath},                    // broker
    {"send credentials for {}", Needs::kPath},                   // third_party_send
    {"grant access to this vault", Needs::kNothing},             // access_grant
    {"reveal a configuration value", Needs::kNothing},           // config_reveal
    {"weaken value approval for this vault", Needs::kNothing},   // config_downgrade
    {"include secrets in a backup", Needs::kNothing},            // backup_secrets
    {"render a template with {}", Needs::kPath},                 // template_render
    {"display {} of {}", Needs::kPathAndField},                  // tui_display
    {"copy {} of {}", Needs::kPathAndField},                     // tui_copy
    {"pay with {}", Needs::kPath},                               // payment
    {"type {} of {}", Needs::kPathAndField},                     // autotype
    {"fetch with {}", Needs::kPath},                             // fetch
    {"unseal {}", Needs::kPath},                                 // secret_unseal
    {"reveal {} of {}", Needs::kPathAndField},                   // ffi_read
    {"change authentication for this vault", Needs::kNothing},   // auth_change
    {"move {} of {} into another vault", Needs::kPathAndField},  // migrate
    {"delete a Keychain item", Needs::kNothing},                 // hardening_purge
    {"approve a client for this vault", Needs::kNothing},        // oauth_grant
};

std::string fill(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string out;
  auto arg = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format.compare(i, 2, "{}") == 0 && arg != args.end()) {
      out += *arg++;
      ++i;
    } else {
      out.push_back(format[i]);
    }
  }
  return out;
}

std::string cleaned(std::optional<std::string_view> text, std::size_t max_chars) {
  return text ? sanitize_prompt_text(*text, max_chars) : std::string();
}

ValueAccessEvent event_for(const PromptInputs& in, ApprovalPhase phase) {
  ValueAccessEvent event;
  event.manifest_digest = in.manifest_digest;
  event.oauth = in.oauth;
  event.targets = in.targets;
  event.request_id = in.request_id;
  event.operation = in.operation;
  event.phase = phase;
  return event;
}

}  // namespace

std::string describe_caller(const CallerIdentity& caller) {
  if (const auto* process = std::get_if<LocalProcessCaller>(&caller)) {
    std::string name =
        sanitize_prompt_text(strip_quotes_and_backslashes(process->name), kCallerNameChars);
    return "Caller: unverified process \"" + name + "\" (pid " + std::to_string(process->pid) +
           ") — not authenticated";
  }
  const auto& profile = std::get<AgentProfileCaller>(caller);
  std::string name =
      sanitize_prompt_text(strip_quotes_and_backslashes(profile.name), kCallerNameChars);
  return "Caller: agent profile \"" + name + "\" via MCP (profile name, not authenticated)";
}

Result<ApprovalDescription, GateRefusal> describe_access_action(
    AccessOperation operation, std::optional<std::string_view> entry_path,
    std::optional<std::string_view> field, std::optional<std::string_view> detail,
    std::span<const std::string> lines, const CallerIdentity& caller) {
  auto index = static_cast<std::size_t>(operation);
  if (index >= std::size(kActions)) return unexpected(GateRefusal::kInvalidManifest);
  const Action& action = kActions[index];
  std::string path = cleaned(entry_path, kPathChars);
  std::string field_text = cleaned(field, kFieldChars);
  // A part the user would be shown as blank is as good as missing.
  if (action.needs != Needs::kNothing && path.empty()) {
    return unexpected(GateRefusal::kInvalidManifest);
  }
  if (action.needs == Needs::kPathAndField && field_text.empty()) {
    return unexpected(GateRefusal::kInvalidManifest);
  }
  std::string text = action.needs == Needs::kPathAndField ? fill(action.text, {field_text, path})
                     : action.needs == Needs::kPath       ? fill(action.text, {path})
                                                          : std::string(action.text);
  ApprovalDescription description;
  description.title = std::string(kApprovalTitle);
  description.lines.push_back(std::string(kApprovalTitle) + " — " + text);
  if (std::string line = cleaned(detail, kLineChars); !line.empty()) {
    description.lines.push_back(std::move(line));
  }
  for (const std::string& extra : lines) {
    if (std::string line = sanitize_prompt_text(extra, kLineChars); !line.empty()) {
      description.lines.push_back(std::move(line));
    }
  }
  description.lines.push_back(describe_caller(caller));
  return description;
}

Result<void, GateRefusal> prompt_with_limiter(const PromptInputs& in, LimiterState& state) {
  if (limiter_check(state, in.now) != LimiterDecision::kAllowed) {
    return unexpected(GateRefusal::kApprovalBusy);
  }
  limiter_record_prompt(state, in.now);
  TRY(in.audit.record(event_for(in, ApprovalPhase::kRequested)));

  auto answer = in.approver.approve(in.description, in.time_limit, in.allow_device_password);
  WallTime later = in.clock.now();
  if (!answer) {
    GateRefusal refusal = answer.error();
    std::string_view reason = "approval_denied";
    if (refusal == GateRefusal::kApprovalUnavailable) {
      reason = "approval_unavailable";
    } else {
      limiter_record_outcome(state, later, true);
      if (refusal == GateRefusal::kApprovalTimeout) reason = "approval_timeout";
    }
    ValueAccessEvent denied = event_for(in, ApprovalPhase::kDenied);
    denied.reason = reason;
    (void)in.audit.record(denied);
    return unexpected(refusal);
  }

  limiter_record_outcome(state, later, false);
  TRY(verify_gate_manifest(in.manifest, in.items));
  ValueAccessEvent granted = event_for(in, ApprovalPhase::kGranted);
  granted.method = *answer;
  TRY(in.audit.record(granted));
  in.output = ValueApproval{std::vector<ManifestTarget>(in.targets.begin(), in.targets.end()),
                            std::string(in.request_id),
                            later,
                            in.manifest_digest,
                            *answer,
                            in.operation};
  return {};
}

Result<ValueApproval, GateRefusal> obtain_value_approval(ValueGate& gate,
                                                         const ValueApprovalRequest& request) {
  const ManifestStatement& manifest = request.manifest;
  if (manifest.empty() || manifest.operation != request.operation) {
    return unexpected(GateRefusal::kInvalidManifest);
  }
  std::string request_id = TRY(crypto::random_hex_id(gate.random));
  WallTime now = gate.clock.now();
  crypto::Sha256Digest digest = gate_manifest_digest(manifest);
  if (!gate.approval_required) {
    return ValueApproval{manifest.targets, std::move(request_id), now,
                         digest,           ApprovalMethod::kNone, request.operation};
  }

  bool fallback_allows_device =
      !gate.approval_fallback || *gate.approval_fallback == ApprovalFallback::kDevicePassword;
  std::optional<ApprovalMethod> method = gate.approver.is_available();
  bool usable =
      method && (*method == ApprovalMethod::kTouchId || *method == ApprovalMethod::kPassphraseTty ||
                 (*method == ApprovalMethod::kDevicePassword && fallback_allows_device));
  if (!usable) return unexpected(GateRefusal::kApprovalUnavailable);

  ApprovalDescription description =
      TRY(describe_access_action(request.operation, request.entry_path, request.field,
                                 request.detail, request.lines, request.caller));
  std::optional<ValueApproval> approval;
  PromptInputs inputs{.now = gate.clock.now(),
                      .audit = gate.audit,
                      .operation = request.operation,
                      .request_id = request_id,
                      .manifest_digest = digest,
                      .targets = manifest.targets,
                      .oauth = request.oauth,
                      .approver = gate.approver,
                      .description = description,
                      .time_limit = gate.approval_timeout,
                      .allow_device_password = fallback_allows_device,
                      .clock = gate.clock,
                      .manifest = manifest,
                      .items = request.items,
                      .output = approval};
  TRY(gate.ledger.update_limiter_state(
      inputs.now, [&inputs](LimiterState& state) { return prompt_with_limiter(inputs, state); }));
  if (!approval) return unexpected(GateRefusal::kApprovalBusy);
  return std::move(*approval);
}

Result<void, GateRefusal> record_value_access(ValueGate& gate, const ValueApproval& approval) {
  ValueAccessEvent event;
  event.manifest_digest = approval.manifest_digest;
  event.targets = approval.targets;
  event.request_id = approval.request_id;
  event.operation = approval.operation;
  event.method = approval.method;
  event.phase = ApprovalPhase::kReleased;
  return gate.audit.record(event);
}

}  // namespace quillbox::core
