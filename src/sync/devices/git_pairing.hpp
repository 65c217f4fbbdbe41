// Device pairing through the vault's git origin: the invitation and the joining device's answer
// travel as sealed artifacts on branches of their own (pairing refs), the joining device clones
// the origin and checks out the vault's branch, and after acceptance the re-encrypted entries are
// pushed to that branch and both pairing refs deleted.
//
// The pairing token is the shared secret: artifacts are sealed with it as an scrypt passphrase
// (work factor 14), refs are named by its digest, and it never reaches the origin. Nothing
// fetched is taken on faith: refs are probed before and after a transfer, artifact trees and
// blobs must have the expected shape and size before anything is decrypted, and an imported
// branch is scanned for links, submodules and deny-listed paths before a file is written out.
// Every push carries "--force-with-lease" with the exact expected state and is confirmed by a
// probe. Failures of publishing, fetching and delivery are one fixed text per operation.
//
// Every git run goes through run_git_restricted (git_runner.hpp).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/random.hpp"
#include "sync/git/git_runner.hpp"

namespace quillbox::sync {

enum class PairingArtifactKind { kInvite, kResponse };

// "invite" or "response".
std::string_view pairing_artifact_kind_word(PairingArtifactKind kind);

// The largest sealed artifact a pairing ref may hold.
inline constexpr std::size_t kMaxPairingArtifactBytes = 65536;
inline constexpr std::string_view kPairingArtifactName = "artifact.age";
inline constexpr std::string_view kPairingCommitName = "Orvanel Vault";
// Any fixed address that can never reach anyone.
inline constexpr std::string_view kPairingCommitEmail = "pairing@quillbox.invalid";
inline constexpr std::string_view kPairingCommitMessage = "Orvanel Vault pairing artifact";

// The handle of this transport: the vault directory and the token (kept in a wiped buffer).
class GitPairing {
 public:
  GitPairing(std::string vault_dir, std::string_view token, GitRunner runner)
      : vault_dir_(std::move(vault_dir)), token_(token), runner_(std::move(runner)) {}
  GitPairing(GitPairing&&) = default;
  GitPairing& operator=(GitPairing&&) = default;

  const std::string& vault_dir() const { return vault_dir_; }
  std::string_view token() const { return token_.view(); }
  const GitRunner& runner() const { return runner_; }

 private:
  std::string vault_dir_;
  SecretString token_;
  GitRunner runner_;
};

// An artifact read from origin: its opened plaintext, and the ref and commit it came from, which
// retire_pairing_refs needs.
struct FetchedPairingArtifact {
  SecretBytes plaintext;
  std::string ref;
  std::string commit;
};

// "refs/heads/quillbox-pairing/{token digest}/{invite|response}".
std::string pairing_ref_name(std::string_view token, PairingArtifactKind kind);

// The handle for a vault with one usable origin; nothing without ".git" or without a remote
// "origin". "could not resolve Git pairing origin", "invalid Git pairing origin", "Git pairing
// requires one origin with matching fetch and push URLs", or the origin URL check's refusals.
Result<std::optional<GitPairing>, std::string> check_pairing_origin(std::string_view vault_dir,
                                                                    std::string_view token,
                                                                    const GitRunner& runner);

// Clones the origin without checking anything out and gives the clone's handle.
Result<GitPairing, std::string> clone_vault_for_join(std::string_view target_dir,
                                                     std::string_view remote_url,
                                                     std::string_view token,
                                                     const GitRunner& runner);

// The object id the ref has on origin, or nothing when it does not exist.
Result<std::optional<std::string>, std::string> probe_pairing_ref(const GitPairing& pairing,
                                                                  std::string_view ref);

// The checked-out branch ("refs/heads/..."), validated.
Result<std::string, std::string> active_vault_branch(const GitPairing& pairing);
// A full branch name outside the pairing refs, without the token, that git accepts; else
// "invalid invited vault branch".
Result<void, std::string> validate_invited_branch(const GitPairing& pairing,
                                                  std::string_view branch);
// The active branch, which must exist on origin.
Result<std::string, std::string> invited_vault_branch(const GitPairing& pairing);

// In the fresh clone of the joining device: fetches the branch, checks its whole tree (only
// plain files; no state, token, identity variant, conflict copy or secret-bearing
// configuration), checks it out and makes it the current, tracking branch.
Result<void, std::string> import_invited_vault_branch(const GitPairing& pairing,
                                                      std::string_view branch);

// Seals the plaintext with the token and publishes it on its pairing ref, which must not exist
// yet. One fixed text for every failure.
Result<void, std::string> publish_pairing_artifact(
    const GitPairing& pairing, PairingArtifactKind kind, ByteView plaintext,
    crypto::RandomSource& random = crypto::system_random());

// The artifact of the kind, opened with the token; nothing when its ref does not exist. One
// fixed text for every failure: "could not read verified Git pairing {kind} artifact".
Result<std::optional<FetchedPairingArtifact>, std::string> fetch_pairing_artifact(
    const GitPairing& pairing, PairingArtifactKind kind);

// The accepted entries reach origin only as a fast-forward of the branch there: before an accept
// changes anything, origin's commit must already be in this device's history.
Result<void, std::string> require_branch_up_to_date(const GitPairing& pairing,
                                                    std::string_view branch);

// "Git pairing requires an unstaged vault index" unless nothing is staged.
Result<void, std::string> require_unstaged_index(const GitPairing& pairing);
// probe_pairing_ref that insists: "invited vault branch is missing on origin".
Result<std::string, std::string> require_pairing_ref(const GitPairing& pairing,
                                                     std::string_view ref);
// The branch is valid, checked out, and present on origin.
Result<void, std::string> require_invited_branch_active(const GitPairing& pairing,
                                                        std::string_view branch);

// Pushes the accepted (re-encrypted and committed) entries to the invited branch as a
// fast-forward, after the data-safety gate and the deny-list scan of the pushed commits.
Result<void, std::string> deliver_accepted_entries(const GitPairing& pairing,
                                                   std::string_view branch,
                                                   std::optional<std::string_view> accepted_commit);

// Deletes both pairing refs in one atomic push, each only while it still holds the commit that
// was fetched.
Result<void, std::string> retire_pairing_refs(const GitPairing& pairing,
                                              const FetchedPairingArtifact& invite,
                                              const FetchedPairingArtifact& response);

// One git run in the vault: its output, or "Git pairing command failed" when it cannot run or
// exits with another status than 0.
Result<GitOutput, std::string> run_pairing_git_command(
    const GitPairing& pairing, const std::vector<std::string>& args,
    std::optional<ByteView> input = std::nullopt);
// The same, and the output, trimmed, must be a git object id ("invalid Git pairing object id").
Result<std::string, std::string> run_pairing_git_object_id(
    const GitPairing& pairing, const std::vector<std::string>& args,
    std::optional<ByteView> input = std::nullopt);

}  // namespace quillbox::sync
