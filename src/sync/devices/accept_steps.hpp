// The steps of `device accept` and `device revoke` below their command bodies: finding and
// checking the joining device's response, the local git invitation, the entries an approval
// covers, committing and delivering the accept, and the texts the commands print.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/age/identities.hpp"
#include "store/vault/vault_store.hpp"
#include "sync/devices/git_pairing.hpp"
#include "sync/devices/pairing_file.hpp"
#include "sync/devices/reencrypt.hpp"
#include "sync/git/git_runner.hpp"

namespace quillbox::sync {

// A response found in the pairing directory: "{digest}-joined.json", "{digest}-response.json",
// "{token}-joined.json", "{token}-response.json", the first that reads. A response under a digest
// name must carry the digest; under a token name, the token.
struct JoinResponseCandidate {
  std::string path;
  SecretString bytes;
  bool named_by_digest = false;
};
std::optional<JoinResponseCandidate> find_join_response(std::string_view vault,
                                                        std::string_view token,
                                                        FileOps& ops = real_file_ops());

// The response read and checked: "invalid join response", "join response token does not match
// the pairing request", "invalid join response public key". The device name has the token
// redacted.
struct CheckedJoinResponse {
  JoinResponse response;
  std::string device_name;
};
Result<CheckedJoinResponse, std::string> check_join_response(std::string_view bytes,
                                                             std::string_view token,
                                                             bool expect_digest);

// "{digest}-invite.json" in the pairing directory (at most 64 KiB); nothing when missing.
// "could not read this device's Git pairing invitation".
Result<std::optional<SecretString>, std::string> read_local_git_invitation(
    std::string_view vault, std::string_view token, FileOps& ops = real_file_ops());

// The local invitation must be this device's: its token the digest, its key this device's own
// recipient. Gives its vault branch. "invalid local Git pairing invitation", "no Git pairing
// invitation was issued by this device", or parse_git_invitation's texts.
Result<std::string, std::string> check_local_git_invitation(std::string_view bytes,
                                                            std::string_view token,
                                                            std::string_view own_recipient);

// Whether the text parses as a hybrid (mlkem768x25519) recipient.
bool recipient_is_hybrid(std::string_view text);

// Every entry's name with its stored bytes. "list entries: {}", "read entry {}: {}",
// "read entry {}: no such entry".
Result<std::vector<std::pair<std::string, SecretBytes>>, std::string> read_all_entries(
    const store::VaultStore& store, const crypto::IdentityList& identity);

// Commits exactly the re-encrypted files as "Accept device join" and delivers them to the
// invited branch when auto_push is on; the texts begin "pairing was accepted locally; ..." when
// the entries stay local.
Result<void, std::string> commit_accepted_git_pairing(std::string_view vault,
                                                      const ReencryptReport& report,
                                                      std::string_view token,
                                                      const GitPairing& pairing,
                                                      std::string_view branch);

// Commits every change with the message and pushes to "origin" when auto_push is on; failures
// become warnings handed to warn ("Warning: could not auto-commit/push: {}\n", "Warning: could
// not auto-push: {}\n"), so the command still succeeds.
void commit_and_push_with_warning(std::string_view vault, std::string_view message,
                                  const GitRunner& runner,
                                  const std::function<void(std::string_view)>& warn);

// Standard output before the approval, unless quiet.
std::string accept_request_text(std::string_view device_name, std::string_view public_key);
// Standard error, also when quiet.
std::string accept_progress_line(std::string_view device_name, std::string_view public_key);
// Standard output at the end, unless quiet.
std::string accept_complete_text(bool git_transport, std::string_view device_name);
// "Re-encrypting all entries for {} recipient(s)...\n" on standard error.
std::string reencrypting_line(std::size_t recipients);

// `revoke`: the question on standard error, and whether the answer (trimmed, lower-cased) is "y".
std::string revoke_confirmation_prompt(std::string_view device_name);
bool is_revoke_confirmed(std::string_view answer);

}  // namespace quillbox::sync
