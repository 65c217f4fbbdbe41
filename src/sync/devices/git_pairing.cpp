#include "sync/devices/git_pairing.hpp"

#include <sys/stat.h>

#include <charconv>

#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "crypto/age/identity_file.hpp"
#include "store/store_error.hpp"
#include "store/vault/data_safety_gate.hpp"
#include "sync/credential_paths.hpp"
#include "sync/devices/pairing_token.hpp"
#include "sync/git/git_repo.hpp"
#include "sync/git/git_text.hpp"
#include "sync/git/remote_url.hpp"
#include "sync/git/repo_guards.hpp"

namespace quillbox::sync {
namespace {

constexpr std::string_view kPairingRefPrefix = "refs/heads/quillbox-pairing/";
constexpr std::string_view kBranchPrefix = "refs/heads/";
// git's answer for a missing remote (remote get-url) and a missing ref (ls-remote --exit-code).
constexpr int kGitNotFoundStatus = 2;

constexpr std::string_view kCommandFailed = "Git pairing command failed";
constexpr std::string_view kInvalidBranch = "invalid invited vault branch";
constexpr std::string_view kBranchMissing = "invited vault branch is missing on origin";
constexpr std::string_view kUnsafePaths =
    "clone vault: remote contains unsafe or legacy tracked pairing paths";
constexpr std::string_view kDeliveryFailed =
    "could not verify delivery of accepted entries to the invited vault branch";

std::string text(std::string_view view) { return std::string(view); }

std::string_view out_text(const GitOutput& output) { return as_text(output.out.span()); }

std::string trim_line_ends(std::string_view value) {
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
  return std::string(value);
}

// A restricted run whatever its status; nothing when git could not be run at all.
Result<GitOutput, GitError> run_raw(const GitPairing& pairing, const std::vector<std::string>& args,
                                    std::optional<ByteView> input = std::nullopt) {
  return run_git_restricted(pairing.vault_dir(), args, input, pairing.runner());
}

// The single line of a ref or branch that git printed: UTF-8, one trailing line feed removed.
std::optional<std::string> single_line(const GitOutput& output) {
  std::string_view out = out_text(output);
  if (!is_valid_utf8(out) || !out.ends_with('\n')) return std::nullopt;
  out.remove_suffix(1);
  return std::string(out);
}

bool is_blob_description(std::string_view description) {
  for (std::string_view mode : {"100644 blob ", "100755 blob "}) {
    if (description.starts_with(mode)) return is_git_object_id(description.substr(mode.size()));
  }
  return false;
}

// Whether the joining device may write the path into its new vault.
Result<bool, std::string> is_importable_path(const GitPairing& pairing, std::string_view path,
                                             std::string_view blob) {
  if (path.find(pairing.token()) != std::string_view::npos) return false;
  if (is_credential_path(path) == CredentialPathClass::kVaultState) return false;
  std::optional<CredentialPathClass> cls = classify_credential_path(path);
  if (!cls) return true;
  switch (*cls) {
    case CredentialPathClass::kConfigPreMigration:
    case CredentialPathClass::kToken:
    case CredentialPathClass::kIdentityVariant:
    case CredentialPathClass::kConflictCopy:
    case CredentialPathClass::kServerSecret:
      return false;
    case CredentialPathClass::kConfigFile: {
      GitOutput content = TRY(run_pairing_git_command(pairing, {"cat-file", "blob", text(blob)}));
      auto keys = config_plaintext_secret_keys(out_text(content));
      return keys && keys->empty();
    }
    default:
      return true;
  }
}

// Every record of the tree is a plain file at a path the new vault may hold.
Result<void, std::string> check_invited_tree(const GitPairing& pairing, std::string_view commit) {
  GitOutput listing = TRY(run_pairing_git_command(pairing, {"ls-tree", "-rz", text(commit)}));
  std::string_view rest = out_text(listing);
  while (!rest.empty()) {
    std::size_t end = rest.find('\0');
    std::string_view record = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (record.empty()) continue;
    std::size_t tab = record.find('\t');
    if (!is_valid_utf8(record) || tab == std::string_view::npos) {
      return unexpected(text("invalid vault Git tree"));
    }
    std::string_view description = record.substr(0, tab);
    std::string_view path = record.substr(tab + 1);
    if (!is_blob_description(description)) {
      return unexpected(text("clone vault: remote contains unsafe Git objects"));
    }
    std::string_view blob = description.substr(description.rfind(' ') + 1);
    if (!TRY(is_importable_path(pairing, path, blob))) return unexpected(text(kUnsafePaths));
  }
  return {};
}

Result<std::string, std::string> publish_steps(const GitPairing& pairing, std::string_view ref,
                                               ByteView plaintext, crypto::RandomSource& random) {
  crypto::Passphrase passphrase(as_bytes(pairing.token()));
  auto sealed = crypto::encrypt_with_scrypt_passphrase(plaintext, passphrase,
                                                       crypto::kPairingScryptWorkFactor, random);
  if (!sealed) return unexpected(std::string(sealed.error().message()));
  if (sealed->size() > kMaxPairingArtifactBytes) return unexpected(text("artifact too large"));
  std::string blob =
      TRY(run_pairing_git_object_id(pairing, {"hash-object", "-w", "--stdin"}, *sealed));
  std::string entry = "100644 blob " + blob + "\t" + text(kPairingArtifactName) + "\n";
  std::string tree = TRY(run_pairing_git_object_id(pairing, {"mktree"}, as_bytes(entry)));
  std::string commit = TRY(run_pairing_git_object_id(
      pairing, {"-c", "user.name=" + text(kPairingCommitName), "-c",
                "user.email=" + text(kPairingCommitEmail), "commit-tree", tree, "--no-gpg-sign",
                "-m", text(kPairingCommitMessage)}));
  // The empty expected value: the ref must not exist yet.
  TRY(run_pairing_git_command(pairing, {"push", "--no-follow-tags", "--recurse-submodules=no",
                                        "--force-with-lease=" + text(ref) + ":", "--", "origin",
                                        commit + ":" + text(ref)}));
  std::optional<std::string> published = TRY(probe_pairing_ref(pairing, ref));
  if (published != commit) return unexpected(text("delivery not confirmed"));
  return commit;
}

Result<FetchedPairingArtifact, std::string> fetch_steps(const GitPairing& pairing,
                                                        std::string_view ref,
                                                        const std::string& commit) {
  TRY(run_pairing_git_command(
      pairing, {"fetch", "--no-tags", "--no-write-fetch-head", "--no-auto-maintenance",
                "--refmap=", "--", "origin", text(ref)}));
  std::optional<std::string> again = TRY(probe_pairing_ref(pairing, ref));
  if (again != commit) return unexpected(text("ref changed"));

  GitOutput tree = TRY(run_pairing_git_command(pairing, {"ls-tree", commit}));
  std::string_view listing = out_text(tree);
  constexpr std::string_view kMode = "100644 blob ";
  std::string suffix = "\t" + text(kPairingArtifactName) + "\n";
  if (!is_valid_utf8(listing) || !listing.starts_with(kMode) || !listing.ends_with(suffix)) {
    return unexpected(text("unexpected tree"));
  }
  std::string blob(listing.substr(kMode.size(), listing.size() - kMode.size() - suffix.size()));
  if (!is_git_object_id(blob)) return unexpected(text("unexpected tree"));

  GitOutput size_output = TRY(run_pairing_git_command(pairing, {"cat-file", "-s", blob}));
  std::string size_text = size_output.trimmed_out();
  std::size_t size = 0;
  auto [end, error] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size);
  if (error != std::errc() || end != size_text.data() + size_text.size() || size_text.empty() ||
      size > kMaxPairingArtifactBytes) {
    return unexpected(text("unexpected blob size"));
  }
  GitOutput blob_output = TRY(run_pairing_git_command(pairing, {"cat-file", "blob", blob}));
  if (blob_output.out.size() > kMaxPairingArtifactBytes) {
    return unexpected(text("unexpected blob size"));
  }
  crypto::Passphrase passphrase(as_bytes(pairing.token()));
  // An artifact asking for more scrypt work than the sealing uses is refused unopened.
  auto plaintext = crypto::decrypt_with_scrypt_passphrase(blob_output.out.span(), passphrase,
                                                          crypto::kPairingScryptWorkFactor);
  if (!plaintext) return unexpected(std::string(plaintext.error().message()));
  return FetchedPairingArtifact{std::move(*plaintext), text(ref), commit};
}

Result<void, std::string> delivery_steps(const GitPairing& pairing, std::string_view branch,
                                         const std::string& remote, const std::string& local) {
  auto repo = open_git_repo(pairing.vault_dir(), pairing.runner());
  if (!repo) return unexpected(repo.error().display());
  auto gate = store::run_data_safety_gate(pairing.vault_dir());
  if (!gate) return unexpected(gate.error().display());
  TRY(require_unstaged_index(pairing));
  TRY(run_pairing_git_command(pairing, {"merge-base", "--is-ancestor", remote, local}));
  auto findings = scan_range_for_credential_paths(*repo, remote + ".." + local);
  if (!findings) return unexpected(findings.error().display());
  if (!findings->empty()) return unexpected(format_push_blocked_finding(findings->front()));
  TRY(run_pairing_git_command(pairing, {"push", "--no-follow-tags", "--recurse-submodules=no",
                                        "--force-with-lease=" + text(branch) + ":" + remote, "--",
                                        "origin", local + ":" + text(branch)}));
  std::string pushed = TRY(require_pairing_ref(pairing, branch));
  if (pushed != local) return unexpected(text("delivery not confirmed"));
  return {};
}

}  // namespace

std::string_view pairing_artifact_kind_word(PairingArtifactKind kind) {
  return kind == PairingArtifactKind::kInvite ? "invite" : "response";
}

std::string pairing_ref_name(std::string_view token, PairingArtifactKind kind) {
  return text(kPairingRefPrefix) + pairing_token_digest(token) + "/" +
         text(pairing_artifact_kind_word(kind));
}

Result<GitOutput, std::string> run_pairing_git_command(const GitPairing& pairing,
                                                       const std::vector<std::string>& args,
                                                       std::optional<ByteView> input) {
  auto output = run_raw(pairing, args, input);
  if (!output || !output->success()) return unexpected(text(kCommandFailed));
  return std::move(*output);
}

Result<std::string, std::string> run_pairing_git_object_id(const GitPairing& pairing,
                                                           const std::vector<std::string>& args,
                                                           std::optional<ByteView> input) {
  GitOutput output = TRY(run_pairing_git_command(pairing, args, input));
  std::string_view out = out_text(output);
  std::string id(trim_unicode_space(out));
  if (!is_valid_utf8(out) || !is_git_object_id(id)) {
    return unexpected(text("invalid Git pairing object id"));
  }
  return id;
}

Result<std::optional<GitPairing>, std::string> check_pairing_origin(std::string_view vault_dir,
                                                                    std::string_view token,
                                                                    const GitRunner& runner) {
  struct stat st {};
  std::string git_dir = store::join_vault_path(vault_dir, ".git");
  if (::stat(git_dir.c_str(), &st) != 0) return std::optional<GitPairing>();
  GitPairing pairing(text(vault_dir), token, runner);

  auto fetch = run_raw(pairing, {"remote", "get-url", "--all", "origin"});
  if (!fetch) return unexpected(text("could not resolve Git pairing origin"));
  if (fetch->status.exited && fetch->status.exit_code == kGitNotFoundStatus) {
    return std::optional<GitPairing>();
  }
  if (!fetch->success()) return unexpected(text("could not resolve Git pairing origin"));
  if (!is_valid_utf8(out_text(*fetch))) return unexpected(text("invalid Git pairing origin"));
  std::string fetch_url = trim_line_ends(out_text(*fetch));

  GitOutput push =
      TRY(run_pairing_git_command(pairing, {"remote", "get-url", "--push", "--all", "origin"}));
  if (!is_valid_utf8(out_text(push))) return unexpected(text("invalid Git pairing origin"));
  std::string push_url = trim_line_ends(out_text(push));

  if (fetch_url.empty() || fetch_url.find_first_of("\r\n") != std::string::npos ||
      fetch_url != push_url) {
    return unexpected(text("Git pairing requires one origin with matching fetch and push URLs"));
  }
  TRY(check_pairing_origin_url(fetch_url, token));
  return std::optional<GitPairing>(std::move(pairing));
}

Result<GitPairing, std::string> clone_vault_for_join(std::string_view target_dir,
                                                     std::string_view remote_url,
                                                     std::string_view token,
                                                     const GitRunner& runner) {
  TRY(check_pairing_origin_url(remote_url, token));
  if (!is_valid_utf8(target_dir)) return unexpected(text("vault path must be UTF-8"));
  auto cloned = run_git_restricted({},
                                   {"clone", "--no-checkout", "--no-tags", "--single-branch",
                                    "--no-local", "--", text(remote_url), text(target_dir)},
                                   std::nullopt, runner);
  if (!cloned && cloned.error().is(GitErrorKind::kGitNotFound)) {
    return unexpected("clone vault: " + text(kGitNotFoundText));
  }
  if (!cloned || !cloned->success()) {
    return unexpected(text("clone vault: could not reach Git pairing remote"));
  }
  std::optional<GitPairing> pairing = TRY(check_pairing_origin(target_dir, token, runner));
  if (!pairing) return unexpected(text("clone vault: no Git pairing origin"));
  // As init does: the device's merges on pull need an identity even where git has none.
  auto repo = open_git_repo(target_dir, runner);
  if (!repo) return unexpected("clone vault: " + repo.error().display());
  if (auto identity = set_default_commit_identity(*repo); !identity) {
    return unexpected("clone vault: " + identity.error().display());
  }
  return std::move(*pairing);
}

Result<std::optional<std::string>, std::string> probe_pairing_ref(const GitPairing& pairing,
                                                                  std::string_view ref) {
  auto output = run_raw(pairing, {"ls-remote", "--exit-code", "--refs", "--", "origin", text(ref)});
  if (!output || !output->status.exited ||
      (output->status.exit_code != 0 && output->status.exit_code != kGitNotFoundStatus)) {
    return unexpected(text("could not inspect Git pairing ref"));
  }
  if (output->status.exit_code == kGitNotFoundStatus) return std::optional<std::string>();
  std::optional<std::string> line = single_line(*output);
  std::size_t tab = line ? line->find('\t') : std::string::npos;
  if (!line || tab == std::string::npos || std::string_view(*line).substr(tab + 1) != ref ||
      !is_git_object_id(std::string_view(*line).substr(0, tab))) {
    return unexpected(text("invalid Git pairing ref"));
  }
  return std::optional<std::string>(line->substr(0, tab));
}

Result<void, std::string> validate_invited_branch(const GitPairing& pairing,
                                                  std::string_view branch) {
  bool valid = branch.size() >= 11 && branch.starts_with(kBranchPrefix) &&
               !branch.starts_with(kPairingRefPrefix) &&
               branch.find(pairing.token()) == std::string_view::npos &&
               run_pairing_git_command(pairing, {"check-ref-format", text(branch)}).has_value();
  if (!valid) return unexpected(text(kInvalidBranch));
  return {};
}

Result<std::string, std::string> active_vault_branch(const GitPairing& pairing) {
  auto head = run_pairing_git_command(pairing, {"symbolic-ref", "--quiet", "HEAD"});
  if (!head) return unexpected(text("Git pairing requires an active vault branch"));
  std::optional<std::string> branch = single_line(*head);
  if (!branch) return unexpected(text(kInvalidBranch));
  TRY(validate_invited_branch(pairing, *branch));
  return std::move(*branch);
}

Result<std::string, std::string> invited_vault_branch(const GitPairing& pairing) {
  std::string branch = TRY(active_vault_branch(pairing));
  if (!TRY(probe_pairing_ref(pairing, branch))) return unexpected(text(kBranchMissing));
  return branch;
}

Result<void, std::string> import_invited_vault_branch(const GitPairing& pairing,
                                                      std::string_view branch) {
  TRY(validate_invited_branch(pairing, branch));
  std::optional<std::string> expected = TRY(probe_pairing_ref(pairing, branch));
  if (!expected) return unexpected(text(kBranchMissing));
  std::string short_name(branch.substr(kBranchPrefix.size()));
  std::string tracking = "refs/remotes/origin/" + short_name;
  std::string refspec = "+" + text(branch) + ":" + tracking;

  auto fetched = run_pairing_git_command(pairing, {"fetch", "--no-tags", "--no-recurse-submodules",
                                                   "--refmap=", "--", "origin", refspec});
  if (!fetched) return unexpected(text("could not fetch the invited vault branch"));
  std::string fetched_commit =
      TRY(run_pairing_git_object_id(pairing, {"rev-parse", "--verify", tracking}));
  if (fetched_commit != *expected) {
    return unexpected(text("invited vault branch changed while fetching; retry the join"));
  }
  // Nothing is written out before the whole tree passed.
  TRY(check_invited_tree(pairing, *expected));

  const std::vector<std::vector<std::string>> steps = {
      {"read-tree", "-m", "-u", *expected},
      {"update-ref", text(branch), *expected},
      {"symbolic-ref", "HEAD", text(branch)},
      {"config", "--local", "--replace-all", "remote.origin.fetch", refspec},
      {"config", "--local", "branch." + short_name + ".remote", "origin"},
      {"config", "--local", "branch." + short_name + ".merge", text(branch)},
  };
  for (const std::vector<std::string>& step : steps) TRY(run_pairing_git_command(pairing, step));
  return {};
}

Result<void, std::string> publish_pairing_artifact(const GitPairing& pairing,
                                                   PairingArtifactKind kind, ByteView plaintext,
                                                   crypto::RandomSource& random) {
  std::string ref = pairing_ref_name(pairing.token(), kind);
  if (publish_steps(pairing, ref, plaintext, random)) return {};
  if (kind == PairingArtifactKind::kInvite) {
    return unexpected(text("could not verify Git pairing invitation delivery; check origin"));
  }
  return unexpected(
      text("could not verify Git pairing response delivery; keep this vault and check origin "
           "before retrying with a new invitation"));
}

Result<std::optional<FetchedPairingArtifact>, std::string> fetch_pairing_artifact(
    const GitPairing& pairing, PairingArtifactKind kind) {
  std::string failure =
      "could not read verified Git pairing " + text(pairing_artifact_kind_word(kind)) + " artifact";
  std::string ref = pairing_ref_name(pairing.token(), kind);
  auto probed = probe_pairing_ref(pairing, ref);
  if (!probed) return unexpected(failure);
  if (!*probed) return std::optional<FetchedPairingArtifact>();
  auto fetched = fetch_steps(pairing, ref, **probed);
  if (!fetched) return unexpected(failure);
  return std::optional<FetchedPairingArtifact>(std::move(*fetched));
}

Result<void, std::string> require_unstaged_index(const GitPairing& pairing) {
  if (!run_pairing_git_command(pairing, {"diff", "--cached", "--quiet", "--"})) {
    return unexpected(text("Git pairing requires an unstaged vault index"));
  }
  return {};
}

Result<std::string, std::string> require_pairing_ref(const GitPairing& pairing,
                                                     std::string_view ref) {
  std::optional<std::string> id = TRY(probe_pairing_ref(pairing, ref));
  if (!id) return unexpected(text(kBranchMissing));
  return std::move(*id);
}

Result<void, std::string> require_invited_branch_active(const GitPairing& pairing,
                                                        std::string_view branch) {
  TRY(validate_invited_branch(pairing, branch));
  std::string active = TRY(active_vault_branch(pairing));
  if (active != branch) {
    return unexpected(text("invited vault branch does not match the active branch"));
  }
  if (!TRY(probe_pairing_ref(pairing, branch))) return unexpected(text(kBranchMissing));
  return {};
}

Result<void, std::string> require_branch_up_to_date(const GitPairing& pairing,
                                                    std::string_view branch) {
  std::optional<std::string> remote = TRY(probe_pairing_ref(pairing, branch));
  if (!remote) return unexpected(text(kBranchMissing));
  auto contained = run_raw(pairing, {"merge-base", "--is-ancestor", *remote, "HEAD"}, {});
  if (contained && contained->success()) return {};
  return unexpected(
      text("the vault branch moved on origin since this device last synced; run 'quillbox sync', "
           "then accept again"));
}

Result<void, std::string> deliver_accepted_entries(
    const GitPairing& pairing, std::string_view branch,
    std::optional<std::string_view> accepted_commit) {
  TRY(require_invited_branch_active(pairing, branch));
  std::string local =
      TRY(run_pairing_git_object_id(pairing, {"rev-parse", "--verify", text(branch)}));
  if (accepted_commit && *accepted_commit != local) {
    return unexpected(text("invited vault branch does not match the accepted commit"));
  }
  std::string remote = TRY(require_pairing_ref(pairing, branch));
  if (!delivery_steps(pairing, branch, remote, local)) return unexpected(text(kDeliveryFailed));
  return {};
}

Result<void, std::string> retire_pairing_refs(const GitPairing& pairing,
                                              const FetchedPairingArtifact& invite,
                                              const FetchedPairingArtifact& response) {
  if (invite.ref != pairing_ref_name(pairing.token(), PairingArtifactKind::kInvite) ||
      response.ref != pairing_ref_name(pairing.token(), PairingArtifactKind::kResponse)) {
    return unexpected(text("invalid pairing refs to retire"));
  }
  TRY(run_pairing_git_command(
      pairing, {"push", "--atomic", "--no-follow-tags", "--recurse-submodules=no",
                "--force-with-lease=" + invite.ref + ":" + invite.commit,
                "--force-with-lease=" + response.ref + ":" + response.commit, "--", "origin",
                ":" + invite.ref, ":" + response.ref}));
  return {};
}

}  // namespace quillbox::sync
