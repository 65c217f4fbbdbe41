// `device pair` and `device accept`: the inviting device's side of a pairing.
#include <algorithm>
#include <optional>
#include <string>

#include "base/environment.hpp"
#include "base/files.hpp"
#include "base/go_time.hpp"
#include "cli/commands/device_commands.hpp"
#include "cli/commands/session.hpp"
#include "cli/frame/value_gate.hpp"
#include "crypto/age/identities.hpp"
#include "sync/devices/accept_steps.hpp"
#include "sync/devices/device_registry.hpp"
#include "sync/devices/git_pairing.hpp"
#include "sync/devices/pairing_steps.hpp"
#include "sync/devices/pairing_token.hpp"
#include "sync/devices/recipients_file.hpp"
#include "sync/devices/reencrypt.hpp"
#include "sync/git/device_identity.hpp"
#include "sync/git/git_repo.hpp"
#include "sync/git/vault_git_files.hpp"

namespace quillbox::cli {
namespace {

Bytes bytes_of(std::string_view text) {
  std::span<const std::uint8_t> bytes = as_bytes(text);
  return Bytes(bytes.begin(), bytes.end());
}

// The gate over the vault the device command opened, whose configuration is not read again.
CommandValueGate open_device_gate(const CommandVault& opened) {
  GateOptions options;
  options.destination = PromptDestination::kStandardError;
  options.keyring = opened.keyring.handle;
  options.mode = value_gate_mode(opened.config, opened.dir);
  return open_value_gate(opened.dir, opened.store, opened.identities, options);
}

// Where a pairing's invitation travels: through origin when the vault has a usable one whose
// active branch exists there, else only as the pairing file.
struct PairingTransport {
  std::optional<sync::GitPairing> pairing;
  std::optional<std::string> branch;
};

PairingTransport choose_pairing_transport(const std::string& vault, std::string_view token) {
  PairingTransport transport;
  auto origin = sync::check_pairing_origin(vault, token, sync::system_git_runner());
  if (!origin) {
    (void)write_stderr("Warning: Git pairing is unavailable; use the pairing file\n");
    return transport;
  }
  if (!*origin) return transport;
  auto branch = sync::invited_vault_branch(**origin);
  if (!branch) {
    (void)write_stderr("Warning: " + branch.error() + "; use the pairing file\n");
    return transport;
  }
  transport.pairing.emplace(std::move(**origin));
  transport.branch = std::move(*branch);
  return transport;
}

}  // namespace

CommandResult device_pair(const std::string& vault, bool quiet) {
  CommandVault opened = TRY(open_command_vault_at(vault));
  auto token = sync::generate_random_token();
  if (!token) return unexpected("generate token: " + token.error().display());
  std::string own = crypto::identity_to_recipient(opened.identities);
  CommandValueGate gate = open_device_gate(opened);
  ValueAccessRequest request;
  request.operation = AccessOperation::kAccessGrant;
  request.detail = "pair a new device with this vault";
  request.entry_path = ".quillbox/pairing";
  request.documents.push_back({"pairing_token", bytes_of(token->view())});
  request.documents.push_back({"public_key", bytes_of(own)});
  auto approval = approve_vault_operation(gate, request);
  if (!approval) return unexpected(report_gate_refusal(vault, approval.error()));

  PairingTransport transport = choose_pairing_transport(vault, token->view());
  std::optional<std::string_view> branch;
  if (transport.branch) branch = *transport.branch;
  sync::WrittenInvitation invitation =
      TRY(sync::write_pairing_invitation(vault, token->view(), own, branch, now_utc_timestamp()));
  TRY(check_value_gate(vault, gate.audit(), *approval));

  bool delivered = false;
  if (transport.pairing) {
    auto published = sync::publish_pairing_artifact(
        *transport.pairing, sync::PairingArtifactKind::kInvite, as_bytes(invitation.bytes.view()));
    if (published) {
      delivered = true;
    } else {
      (void)write_stderr("Warning: " + published.error() + "; use the pairing file\n");
    }
  }
  if (!quiet) {
    (void)write_stdout(
        sync::pair_instructions_text(token->view(), own, invitation.file_name, delivered));
  }
  return {};
}

namespace {

// A joining device's answer: a response file, or over git the response artifact that follows
// this device's own invitation.
struct FoundResponse {
  SecretString bytes;
  bool expect_digest = false;
  std::optional<std::string> file;  // the response file of the file transport
  // The git transport: its handle, the invited branch, and the two artifacts to retire.
  std::optional<sync::GitPairing> pairing;
  std::string branch;
  std::optional<sync::FetchedPairingArtifact> invite;
  std::optional<sync::FetchedPairingArtifact> response;
};

Result<std::optional<FoundResponse>, std::string> find_git_response(const std::string& vault,
                                                                    std::string_view token,
                                                                    std::string_view own) {
  auto local = TRY(sync::read_local_git_invitation(vault, token));
  if (!local) return std::nullopt;
  std::string branch = TRY(sync::check_local_git_invitation(local->view(), token, own));
  auto pairing = TRY(sync::check_pairing_origin(vault, token, sync::system_git_runner()));
  if (!pairing) return std::nullopt;
  auto invite = TRY(sync::fetch_pairing_artifact(*pairing, sync::PairingArtifactKind::kInvite));
  if (!invite) return std::nullopt;
  if (as_text(invite->plaintext.span()) != local->view()) {
    return unexpected(
        std::string("Git pairing invitation does not match the one issued by this device"));
  }
  TRY(sync::require_invited_branch_active(*pairing, branch));
  auto response = TRY(sync::fetch_pairing_artifact(*pairing, sync::PairingArtifactKind::kResponse));
  if (response) TRY(sync::require_branch_up_to_date(*pairing, branch));
  if (!response) return std::nullopt;
  TRY(sync::require_unstaged_index(*pairing));
  FoundResponse found;
  found.bytes = SecretString(as_text(response->plaintext.span()));
  found.expect_digest = true;
  found.pairing.emplace(std::move(*pairing));
  found.branch = std::move(branch);
  found.invite = std::move(*invite);
  found.response = std::move(*response);
  return found;
}

// The approval of an accept binds the joining key, every entry's stored bytes, the recipients
// file and the device name.
Result<core::ValueApproval, CommandError> approve_device_accept(const std::string& vault,
                                                                CommandValueGate& gate,
                                                                std::string_view key,
                                                                std::string_view device_name) {
  std::string recipients_path = vault + "/recipients.txt";
  auto recipients = read_file_bounded(recipients_path, std::numeric_limits<std::uint64_t>::max());
  if (!recipients) return unexpected("read recipients: " + recipients.error().text());
  ValueAccessRequest request;
  request.selector = AllEntries{};
  request.operation = AccessOperation::kAccessGrant;
  request.entry_path = "recipients.txt";
  request.detail = "accept a joining device and share every entry with it";
  request.lines.push_back("Device: " + std::string(device_name));
  request.attached.push_back({"recipients.txt", recipients_path,
                              bytes_of(recipients->value_or(std::string())),
                              GateRefusal::kEntryChanged});
  request.documents.push_back({"public_key", bytes_of(key)});
  request.documents.push_back({"device_name", bytes_of(device_name)});
  auto approval = approve_entry_reads(gate, request);
  if (!approval) return unexpected(report_gate_refusal(vault, approval.error()));
  return std::move(*approval);
}

// The recipients file lists every device, this one included, since it travels to the others;
// the registry names the device let in (and this one, the first time), so that revoke finds it.
Result<std::string, std::string> register_accepted_device(const std::string& vault,
                                                          std::string_view own,
                                                          crypto::KeyKind kind,
                                                          std::string_view name,
                                                          std::string_view key) {
  if (auto added = sync::add_recipient_line(vault, own, kind);
      !added && added.error().kind != sync::RecipientsFileErrorKind::kAlreadyExists) {
    return unexpected("add recipient: " + added.error().display());
  }
  auto devices = sync::load_device_registry(vault);
  if (!devices) return unexpected("register device: " + devices.error().display());
  auto now = now_utc_timestamp();
  if (std::ranges::none_of(*devices, [&](const sync::Device& d) { return d.public_key == own; })) {
    std::string self = sync::read_device_id(vault, process_environment());
    if (auto saved = sync::register_device(vault, self, own, now); !saved) {
      return unexpected("register device: " + saved.error().display());
    }
  }
  auto saved = sync::register_device(vault, name, key, now);
  if (!saved) return unexpected("register device: " + saved.error().display());
  return std::move(*saved);
}

}  // namespace

CommandResult device_accept(const std::string& vault, std::string_view token, bool quiet) {
  TRY(sync::check_typed_pairing_token(token));
  CommandVault opened = TRY(open_command_vault_at(vault));
  TRY(sync::check_entries_root(vault));
  std::string own = crypto::identity_to_recipient(opened.identities);

  std::optional<FoundResponse> found;
  if (auto file = sync::find_join_response(vault, token)) {
    found.emplace();
    found->bytes = std::move(file->bytes);
    found->expect_digest = file->named_by_digest;
    found->file = std::move(file->path);
  }
  if (!found) found = TRY(find_git_response(vault, token, own));
  if (!found) {
    return unexpected(std::string(
        "no join request found for the supplied token; deliver the joining device's response "
        "artifact"));
  }
  bool git_transport = found->pairing.has_value();
  sync::CheckedJoinResponse checked =
      TRY(sync::check_join_response(found->bytes.view(), token, found->expect_digest));
  const std::string& key = checked.response.public_key;
  if (!quiet) (void)write_stdout(sync::accept_request_text(checked.device_name, key));
  (void)write_stderr(sync::accept_progress_line(checked.device_name, key));

  CommandValueGate gate = open_device_gate(opened);
  core::ValueApproval approval = TRY(approve_device_accept(vault, gate, key, checked.device_name));
  if (git_transport) TRY(sync::require_invited_branch_active(*found->pairing, found->branch));

  auto kind = opened.identities.primary().kind();
  if (auto added = sync::add_recipient_line(vault, key, kind); !added) {
    return unexpected("add recipient: " + added.error().display());
  }
  std::string registered = TRY(register_accepted_device(vault, own, kind, checked.device_name, key));
  std::vector<crypto::Recipient> recipients =
      TRY(sync::load_vault_recipients(vault, opened.identities));
  (void)write_stderr(sync::reencrypting_line(recipients.size()));
  sync::ReencryptReport report =
      TRY(sync::reencrypt_store_entries(opened.store, opened.identities, recipients));
  TRY(check_value_gate(vault, gate.audit(), approval));

  auto warn = [](std::string_view line) { (void)write_stderr(line); };
  if (git_transport) {
    TRY(sync::commit_accepted_git_pairing(vault, report, token, *found->pairing, found->branch));
    // Retiring the invitation is tidying: the accept itself is done.
    bool retired =
        real_file_ops()
            .unlink(vault + "/.quillbox/pairing/" + sync::pairing_token_digest(token) +
                    "-invite.json")
            .has_value() &&
        sync::retire_pairing_refs(*found->pairing, *found->invite, *found->response).has_value();
    if (!retired) {
      (void)write_stderr(
          "Warning: could not fully retire the Git pairing invitation and response\n");
    }
  } else {
    (void)real_file_ops().unlink(*found->file);
    if (auto repo = sync::open_git_repo(vault, sync::system_git_runner())) {
      if (auto kept = sync::keep_own_identity(*repo); !kept) {
        warn("Warning: could not auto-commit/push: " + kept.error().display() + "\n");
      }
    }
    sync::commit_and_push_with_warning(vault, "Accept device join: " + checked.device_name,
                                       sync::system_git_runner(), warn);
  }
  if (!quiet) (void)write_stdout(sync::accept_complete_text(git_transport, registered));
  return {};
}

}  // namespace quillbox::cli
