#include "sync/devices/accept_steps.hpp"

#include <limits>

#include "base/files.hpp"
#include "base/go_quote.hpp"
#include "base/unicode_space.hpp"
#include "core/config_read.hpp"
#include "crypto/mac.hpp"
#include "store/entries/entry_read.hpp"
#include "store/identity/recipients.hpp"
#include "store/store_error.hpp"
#include "store/vault/read_budget.hpp"
#include "sync/devices/pairing_steps.hpp"
#include "sync/devices/pairing_token.hpp"
#include "sync/git/device_identity.hpp"
#include "sync/git/git_repo.hpp"
#include "sync/git/pull_push.hpp"
#include "sync/git/vault_commit.hpp"

namespace quillbox::sync {
namespace {

constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kInvitationLimit = 65536;

std::string text(std::string_view view) { return std::string(view); }

std::string pairing_path(std::string_view vault, std::string_view name) {
  return store::join_vault_path(store::join_vault_path(vault, kPairingDirName), name);
}

}  // namespace

std::optional<JoinResponseCandidate> find_join_response(std::string_view vault,
                                                        std::string_view token, FileOps& ops) {
  std::string digest = pairing_token_digest(token);
  auto [digest_joined, digest_response] = join_response_file_names(digest);
  auto [token_joined, token_response] = join_response_file_names(token);
  const std::pair<std::string, bool> names[] = {{digest_joined, true},
                                                {digest_response, true},
                                                {token_joined, false},
                                                {token_response, false}};
  for (const auto& [name, by_digest] : names) {
    std::string path = pairing_path(vault, name);
    auto bytes = read_file_bounded(path, kNoLimit, ops);
    if (!bytes || !*bytes) continue;  // unreadable counts as absent
    SecretString secret{std::string_view(**bytes)};
    secure_wipe((*bytes)->data(), (*bytes)->size());
    return JoinResponseCandidate{std::move(path), std::move(secret), by_digest};
  }
  return std::nullopt;
}

Result<CheckedJoinResponse, std::string> check_join_response(std::string_view bytes,
                                                             std::string_view token,
                                                             bool expect_digest) {
  auto response = read_join_response(bytes);
  if (!response) return unexpected(text("invalid join response"));
  std::string expected = expect_digest ? pairing_token_digest(token) : text(token);
  if (!crypto::constant_time_equal(as_bytes(response->token.view()), as_bytes(expected))) {
    return unexpected(text("join response token does not match the pairing request"));
  }
  if (response->public_key.find(token) != std::string::npos ||
      !crypto::parse_recipient(response->public_key)) {
    return unexpected(text("invalid join response public key"));
  }
  std::string name = redact_pairing_token(response->name, token);
  return CheckedJoinResponse{std::move(*response), std::move(name)};
}

Result<std::optional<SecretString>, std::string> read_local_git_invitation(std::string_view vault,
                                                                           std::string_view token,
                                                                           FileOps& ops) {
  std::string path = pairing_path(vault, pairing_token_digest(token) + "-invite.json");
  auto bytes = read_file_bounded(path, kInvitationLimit, ops);
  if (!bytes) return unexpected(text("could not read this device's Git pairing invitation"));
  if (!*bytes) return std::optional<SecretString>();
  return std::optional<SecretString>(SecretString(std::string_view(**bytes)));
}

Result<std::string, std::string> check_local_git_invitation(std::string_view bytes,
                                                            std::string_view token,
                                                            std::string_view own_recipient) {
  auto file = read_pairing_file(bytes);
  if (!file) return unexpected(text("invalid local Git pairing invitation"));
  if (!crypto::constant_time_equal(as_bytes(file->token.view()),
                                   as_bytes(pairing_token_digest(token))) ||
      file->public_key != own_recipient) {
    return unexpected(text("no Git pairing invitation was issued by this device"));
  }
  return parse_git_invitation(bytes);
}

bool recipient_is_hybrid(std::string_view text) {
  auto recipient = crypto::parse_recipient(text);
  return recipient && recipient->kind() == crypto::KeyKind::kHybrid;
}

Result<std::vector<std::pair<std::string, SecretBytes>>, std::string> read_all_entries(
    const store::VaultStore& store, const crypto::IdentityList& identity) {
  store::SharedReadBudget budget;
  auto names = store::list_entry_names(store, identity, budget);
  if (!names) return unexpected("list entries: " + names.error().display());
  std::vector<std::pair<std::string, SecretBytes>> entries;
  for (const std::string& name : *names) {
    auto bytes = store::read_entry_ciphertext(store, name, identity);
    if (!bytes) return unexpected("read entry " + name + ": " + bytes.error().display());
    if (!*bytes) return unexpected("read entry " + name + ": no such entry");
    entries.emplace_back(name, std::move(**bytes));
  }
  return entries;
}

Result<void, std::string> commit_accepted_git_pairing(std::string_view vault,
                                                      const ReencryptReport& report,
                                                      std::string_view token,
                                                      const GitPairing& pairing,
                                                      std::string_view branch) {
  TRY(require_invited_branch_active(pairing, branch));
  TRY(require_unstaged_index(pairing));
  for (const std::string& path : report.paths) {
    if (path.find(token) != std::string::npos) {
      return unexpected(
          text("pairing was accepted locally; could not safely commit the re-encrypted entries"));
    }
  }
  auto repo = open_git_repo(vault, pairing.runner());
  if (!repo) return unexpected(text("could not open the accepted vault repository"));
  // Each paired device keeps its own key; the recipients travel so that every device's writes
  // reach every other.
  if (!keep_own_identity(*repo)) {
    return unexpected(
        text("pairing was accepted locally; could not commit the re-encrypted entries"));
  }
  std::vector<std::string> paths = report.paths;
  paths.emplace_back(store::kRecipientsFileName);
  std::optional<std::string> accepted;
  {
    auto commit = commit_vault_changes(*repo, {"Accept device join", paths, {}, {}});
    if (!commit) {
      return unexpected(
          text("pairing was accepted locally; could not commit the re-encrypted entries"));
    }
    if (!*commit) {
      return unexpected(
          text("pairing was accepted locally; no Git commit was made for the re-encrypted "
               "entries"));
    }
    accepted = (*commit)->hash;
  }
  auto config = core::load_config(store::join_vault_path(vault, "config.yaml"));
  if (config && config->git && config->git->auto_push) {
    return deliver_accepted_entries(
        pairing, branch, accepted ? std::optional<std::string_view>(*accepted) : std::nullopt);
  }
  return unexpected(
      text("pairing was accepted locally; automatic push is disabled. Push the invited vault "
           "branch to origin before the joining device pulls"));
}

void commit_and_push_with_warning(std::string_view vault, std::string_view message,
                                  const GitRunner& runner,
                                  const std::function<void(std::string_view)>& warn) {
  auto repo = open_git_repo(vault, runner);
  if (!repo) return;
  auto commit = commit_vault_changes(*repo, {text(message), {}, {}, {}});
  if (!commit) {
    warn("Warning: could not auto-commit/push: " + commit.error().display() + "\n");
    return;
  }
  auto bytes = read_file_bounded(store::join_vault_path(vault, "config.yaml"), kNoLimit);
  if (!bytes || !*bytes) return;
  auto config = core::parse_config(**bytes);
  if (!config || !config->git || !config->git->auto_push) return;
  PushOutcome pushed = push_vault(*repo, "origin");
  if (!pushed.pushed && !pushed.up_to_date) {
    warn("Warning: could not auto-push: " + pushed.message.value_or("") + "\n");
  }
}

std::string accept_request_text(std::string_view device_name, std::string_view public_key) {
  std::string out = "\n=== Joining Device Request ===\n";
  out += "Device name:     " + text(device_name) + "\n";
  out += std::string("Key type:        ") +
         (recipient_is_hybrid(public_key) ? "age mlkem768x25519 (hybrid)" : "age X25519") + "\n";
  out += "Public key:      " + text(public_key) + "\n";
  out += "Key fingerprint: " + crypto::recipient_fingerprint(public_key) + " (SHA-256)\n\n";
  return out;
}

std::string accept_progress_line(std::string_view device_name, std::string_view public_key) {
  return "Accepting join from device: " + text(device_name) +
         " (public key: " + shorten_for_display(public_key) + ")\n";
}

std::string accept_complete_text(bool git_transport, std::string_view device_name) {
  std::string out = "\n=== Pairing Complete ===\n";
  if (git_transport) {
    return out +
           "Delivery verified on origin. Run 'quillbox git pull' on the joining device to access "
           "the re-encrypted entries.\n";
  }
  out += "Device " + quote_debug_string(device_name) + " can now access all vault entries.\n\n";
  out +=
      "Transfer the re-encrypted entries to the joining vault without replacing its identity.age "
      "or config.yaml.\n";
  return out;
}

std::string reencrypting_line(std::size_t recipients) {
  return "Re-encrypting all entries for " + std::to_string(recipients) + " recipient(s)...\n";
}

std::string revoke_confirmation_prompt(std::string_view device_name) {
  return "This will revoke device " + quote_debug_string(device_name) +
         " and re-encrypt all entries.\nContinue? [y/N]: ";
}

bool is_revoke_confirmed(std::string_view answer) {
  std::string_view trimmed = trim_unicode_space(answer);
  return trimmed == "y" || trimmed == "Y";
}

}  // namespace quillbox::sync
