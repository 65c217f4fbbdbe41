// `device join` and `device add`: the joining device's side of a pairing.
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "base/file_ops.hpp"
#include "base/files.hpp"
#include "base/go_time.hpp"
#include "cli/commands/device_commands.hpp"
#include "cli/frame/input.hpp"
#include "crypto/age/identities.hpp"
#include "store/identity/recipients.hpp"
#include "sync/archive/staged_replace.hpp"
#include "sync/devices/git_pairing.hpp"
#include "sync/devices/pairing_file.hpp"
#include "sync/devices/pairing_steps.hpp"
#include "sync/devices/pairing_token.hpp"
#include "sync/git/device_identity.hpp"
#include "sync/git/git_repo.hpp"
#include "sync/git/vault_commit.hpp"
#include "sync/vault_opening.hpp"

namespace quillbox::cli {
namespace {

constexpr std::string_view kPassphrasePrompt =
    "Enter passphrase for this device (minimum 12 characters): ";

CommandResult print_out(std::string_view text) {
  if (!write_stdout(text)) return unexpected(std::string("write standard output failed"));
  return {};
}

// The passphrase of the new identity, read before anything is written.
Result<SecretString, std::string> read_device_passphrase() {
  SecretString passphrase = TRY(read_prompt_line(kPassphrasePrompt, true));
  TRY(sync::check_device_passphrase(passphrase.view()));
  return passphrase;
}

Result<crypto::IdentityList, std::string> create_vault(const std::string& vault,
                                                       const SecretString& passphrase,
                                                       std::string_view inviting_key,
                                                       sync::NewDeviceOrigin origin) {
  crypto::Passphrase key(as_bytes(passphrase.view()));
  return sync::create_device_vault(vault, key, inviting_key, origin);
}

// The invitation's bytes over git: the clone of origin and its invite artifact.
Result<SecretString, std::string> fetch_invitation(const std::string& vault,
                                                   std::string_view remote_url,
                                                   std::string_view token,
                                                   std::optional<sync::GitPairing>& pairing) {
  TRY(sync::check_join_vault_path(vault, token));
  pairing.emplace(
      TRY(sync::clone_vault_for_join(vault, remote_url, token, sync::system_git_runner())));
  auto invite = TRY(sync::fetch_pairing_artifact(*pairing, sync::PairingArtifactKind::kInvite));
  if (!invite) {
    return unexpected(std::string(
        "no verified Git pairing invitation; run device pair on the inviting device and use the "
        "new token"));
  }
  return SecretString(as_text(invite->plaintext.span()));
}

// The answer over the file transport: the response file, then a local commit when the vault
// is a repository (best effort: the file is what the inviting device needs).
CommandResult write_response_file(const std::string& vault, const sync::JoinResponse& response) {
  std::string name = std::string(response.token.view()) + "-response.json";
  std::string path = TRY(sync::write_join_response_file(vault, name, response));
  TRY(print_out("\nResponse artifact written to: " + path + "\n\n"));
  if (auto repo = sync::open_git_repo(vault, sync::system_git_runner())) {
    sync::CommitRequest request;
    request.message = "Device join";
    (void)sync::commit_vault_changes(*repo, request);
  }
  return {};
}

// The clone carries the inviting device's "identity.age": this device's own key replaces it in
// the working tree and must never travel, and the recipients this device added must, so that a
// later pull merges them with the accepting device's list (best effort, as the file transport's
// commit).
void keep_identity_on_this_device(const std::string& vault) {
  auto repo = sync::open_git_repo(vault, sync::system_git_runner());
  if (!repo || !sync::keep_own_identity(*repo)) return;
  sync::CommitRequest request;
  request.message = "Device join";
  request.paths = {std::string(store::kRecipientsFileName)};
  (void)sync::commit_vault_changes(*repo, request);
}

CommandResult publish_response(const sync::GitPairing& pairing,
                               const sync::JoinResponse& response) {
  auto encoded = sync::encode_join_response(response);
  if (!encoded) return unexpected("save joined file: " + encoded.error().display());
  TRY(sync::publish_pairing_artifact(pairing, sync::PairingArtifactKind::kResponse,
                                     as_bytes(encoded->view())));
  return {};
}

// The first directory on the way to the vault that does not exist yet; nothing when the vault
// directory is already there.
std::optional<std::string> first_missing_directory(const std::string& vault) {
  std::optional<std::string> missing;
  std::string path = clean_path_lexically(vault);
  struct stat info {};
  while (path != "." && path != "/") {
    auto found = real_file_ops().lstat(path, info);
    if (found || found.error().code != ENOENT) break;
    missing = path;
    path = parent_directory(path);
  }
  return missing;
}

// A join that fails before its answer is sent removes the directories it created (the clone,
// the new vault), so that a retry starts clean.
class JoinCleanup {
 public:
  explicit JoinCleanup(const std::string& vault) : created_(first_missing_directory(vault)) {}
  JoinCleanup(const JoinCleanup&) = delete;
  JoinCleanup& operator=(const JoinCleanup&) = delete;
  ~JoinCleanup() {
    if (created_) (void)sync::remove_tree(*created_);
  }
  void keep() { created_.reset(); }

 private:
  std::optional<std::string> created_;
};

}  // namespace

CommandResult device_join(const std::string& vault, const tree::Device::Join& record, bool quiet) {
  sync::JoinArguments args =
      TRY(sync::parse_join_arguments(record.args, record.pairing_file.has_value()));
  std::string_view token = args.token.view();
  bool git_transport = args.remote_url.has_value();

  JoinCleanup cleanup(vault);
  std::optional<sync::GitPairing> pairing;
  SecretString bytes = git_transport
                           ? TRY(fetch_invitation(vault, *args.remote_url, token, pairing))
                           : TRY(sync::read_pairing_file_for_join(*record.pairing_file));
  sync::CheckedInvitation invitation =
      TRY(sync::check_join_invitation(bytes.view(), token, git_transport));
  if (git_transport) {
    TRY(sync::import_invited_vault_branch(*pairing, *invitation.vault_branch));
  } else {
    TRY(sync::check_join_vault_path(vault, token));
    (void)write_stderr("Pairing without git transport using the supplied pairing file\n");
  }
  (void)write_stderr("Pairing with device (public key: " +
                     sync::shorten_for_display(invitation.file.public_key) + ")\n");

  SecretString passphrase = TRY(read_device_passphrase());
  crypto::IdentityList identity = TRY(
      create_vault(vault, passphrase, invitation.file.public_key, sync::NewDeviceOrigin::kJoin));
  std::string own = crypto::identity_to_recipient(identity);
  std::optional<std::string_view> name;
  if (record.name) name = *record.name;
  sync::JoinResponse response{
      .token = SecretString(std::string_view(sync::pairing_token_digest(token))),
      .name = sync::derive_join_device_name(name, own, token),
      .public_key = own,
      .created_at = now_utc_timestamp()};
  // Past this point the answer may have reached the inviting device: the vault stays.
  cleanup.keep();
  if (git_transport) {
    keep_identity_on_this_device(vault);
    TRY(publish_response(*pairing, response));
  } else {
    TRY(write_response_file(vault, response));
  }
  (void)write_stderr("=== Join Successful ===\n");
  if (!quiet) TRY(print_out(sync::join_summary_text(response.name, own, git_transport)));
  return {};
}

CommandResult device_add(const std::string& vault, const tree::Device::Add& record) {
  std::optional<std::string_view> value;
  if (!record.args.empty()) value = record.args.front();
  sync::DeviceAddPairing pairing = TRY(sync::parse_device_add_pairing(record.pair, value));
  std::string_view token = pairing.token.view();
  if (sync::vault_is_initialized(vault)) {
    return unexpected("vault already initialized at " + vault +
                      ". Use a different --vault or remove the existing vault first");
  }
  SecretString passphrase = TRY(read_device_passphrase());
  crypto::IdentityList identity =
      TRY(create_vault(vault, passphrase, pairing.public_key, sync::NewDeviceOrigin::kAdd));
  std::string own = crypto::identity_to_recipient(identity);
  sync::JoinResponse response{.token = SecretString(token),
                              .name = record.name ? *record.name : "device-" + std::string(token),
                              .public_key = own,
                              .created_at = now_utc_timestamp()};
  std::string name = sync::join_response_file_names(token).first;
  TRY(sync::write_join_response_file(vault, name, response));
  (void)write_stderr(sync::add_summary_text(response.name, own, token));
  return {};
}

}  // namespace quillbox::cli
