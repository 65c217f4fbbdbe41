// Pairing through a real git origin (a bare repository in a temporary directory): the whole
// road from invitation to retired refs, and the refusals of what origin may not be trusted with.
#include "sync/devices/git_pairing.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "crypto/age/identity_file.hpp"
#include "sync/devices/accept_steps.hpp"
#include "sync/devices/pairing_token.hpp"
#include "sync/git/pull_push.hpp"
#include "sync/git/vault_commit.hpp"
#include "testing/git_sandbox.hpp"
#include "testing/testing.hpp"

namespace quillbox::sync {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

constexpr std::string_view kToken = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
constexpr std::string_view kBranch = "refs/heads/master";

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string as_string(const SecretBytes& bytes) { return std::string(as_text(bytes.span())); }

// An inviting vault ("laptop") pushed to a bare origin.
struct PairingOrigin {
  PairingOrigin() {
    sandbox.git(dir.path(), {"init", "-q", "--bare", "-b", "master", "origin.git"});
    write_file(laptop / ".device-id", "laptop");
    write(laptop, "entries/github.age", "sealed github");
    write(laptop, "recipients.txt", "# recipients\n");
    EXPECT_TRUE(commit_vault_changes(repo, {"start", {}, {}, {}}).has_value());
    EXPECT_TRUE(git_remote_add(repo, "origin", origin.string()).has_value());
    PushOutcome pushed = push_vault(repo, "origin");
    EXPECT_TRUE(pushed.pushed) << pushed.message.value_or("");
  }

  static void write(const fs::path& root, const std::string& rel, const std::string& content) {
    fs::create_directories((root / rel).parent_path());
    write_file(root / rel, content);
  }
  GitPairing laptop_pairing() const {
    auto pairing = check_pairing_origin(laptop.string(), kToken, sandbox.runner);
    EXPECT_TRUE(pairing && *pairing) << (pairing ? "no origin" : pairing.error());
    return std::move(**pairing);
  }
  // A commit on origin's ref, made by plain git from the given files (and links), as someone
  // with write access to origin could make it.
  std::string push_crafted(const std::string& ref, const std::map<std::string, std::string>& files,
                           const std::map<std::string, std::string>& links = {}) {
    fs::path work = dir / ("craft-" + std::to_string(crafted++));
    sandbox.git(dir.path(), {"init", "-q", work.string()});
    for (const auto& [path, content] : files) write(work, path, content);
    for (const auto& [path, target] : links) {
      fs::create_directories((work / path).parent_path());
      fs::create_symlink(target, work / path);
    }
    sandbox.git(work, {"add", "-A", "-f"});
    sandbox.git(work, {"commit", "-q", "-m", "crafted"});
    sandbox.git(work, {"push", "-q", "-f", origin.string(), "HEAD:" + ref});
    return trimmed(sandbox.git(work, {"rev-parse", "HEAD"}));
  }

  test::GitSandbox sandbox;
  test::TempDir dir;
  fs::path origin = dir / "origin.git";
  fs::path laptop = dir / "laptop";
  GitRepo repo = sandbox.init_vault(laptop);
  int crafted = 0;
};

TEST(GitPairing, InvitationJoinAcceptDeliveryAndRetirement) {
  PairingOrigin o;
  GitPairing laptop = o.laptop_pairing();
  std::string branch = invited_vault_branch(laptop).value();
  EXPECT_EQ(branch, kBranch);

  const std::string invitation = R"({"token":"digest","vault_branch":"refs/heads/master"})";
  ASSERT_TRUE(publish_pairing_artifact(laptop, PairingArtifactKind::kInvite, as_bytes(invitation)));
  auto again = publish_pairing_artifact(laptop, PairingArtifactKind::kInvite, as_bytes("x"));
  ASSERT_FALSE(again) << "a pairing ref is written once";
  EXPECT_EQ(again.error(), "could not verify Git pairing invitation delivery; check origin");
  std::string refs = o.sandbox.git(o.origin, {"for-each-ref", "--format=%(refname)"});
  EXPECT_EQ(refs.find(kToken), std::string::npos) << "the token never reaches origin";
  EXPECT_NE(refs.find(pairing_ref_name(kToken, PairingArtifactKind::kInvite)), std::string::npos);

  // The joining device.
  fs::path phone_dir = o.dir / "phone";
  auto phone =
      clone_vault_for_join(phone_dir.string(), o.origin.string(), kToken, o.sandbox.runner);
  ASSERT_TRUE(phone) << phone.error();
  auto invite = fetch_pairing_artifact(*phone, PairingArtifactKind::kInvite);
  ASSERT_TRUE(invite && *invite) << (invite ? "none" : invite.error());
  EXPECT_EQ(as_string((*invite)->plaintext), invitation);
  EXPECT_FALSE(fs::exists(phone_dir / "entries/github.age")) << "nothing checked out yet";
  auto imported = import_invited_vault_branch(*phone, branch);
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(read_file(phone_dir / "entries/github.age"), "sealed github");
  EXPECT_EQ(active_vault_branch(*phone).value(), kBranch);
  EXPECT_EQ(trimmed(o.sandbox.git(phone_dir, {"config", "branch.master.remote"})), "origin");
  EXPECT_EQ(fetch_pairing_artifact(*phone, PairingArtifactKind::kResponse).value(), std::nullopt);
  ASSERT_TRUE(publish_pairing_artifact(*phone, PairingArtifactKind::kResponse,
                                       as_bytes(std::string_view("response"))));

  // Back on the inviting device: the accepted entries go to the invited branch.
  auto response = fetch_pairing_artifact(laptop, PairingArtifactKind::kResponse);
  ASSERT_TRUE(response && *response);
  EXPECT_EQ(as_string((*response)->plaintext), "response");
  ASSERT_TRUE(require_unstaged_index(laptop));
  PairingOrigin::write(o.laptop, "entries/github.age", "sealed for two");
  auto commit =
      commit_vault_changes(o.repo, {"Accept device join", {"entries/github.age"}, {}, {}});
  ASSERT_TRUE(commit && *commit);
  auto delivered = deliver_accepted_entries(laptop, branch, (*commit)->hash);
  ASSERT_TRUE(delivered) << delivered.error();
  EXPECT_EQ(require_pairing_ref(laptop, branch).value(), (*commit)->hash);

  auto retired = retire_pairing_refs(laptop, **invite, **response);
  ASSERT_TRUE(retired) << retired.error();
  EXPECT_EQ(probe_pairing_ref(laptop, (*invite)->ref).value(), std::nullopt);
  EXPECT_EQ(probe_pairing_ref(laptop, (*response)->ref).value(), std::nullopt);
}

TEST(GitPairing, OriginChecks) {
  PairingOrigin o;
  fs::path plain = o.dir / "plain";
  fs::create_directories(plain);
  EXPECT_EQ(check_pairing_origin(plain.string(), kToken, o.sandbox.runner).value(), std::nullopt)
      << "no repository";
  o.sandbox.git(o.laptop, {"remote", "rename", "origin", "upstream"});
  EXPECT_EQ(check_pairing_origin(o.laptop.string(), kToken, o.sandbox.runner).value(), std::nullopt)
      << "no origin";
  o.sandbox.git(o.laptop, {"remote", "rename", "upstream", "origin"});

  const std::string mismatch = "Git pairing requires one origin with matching fetch and push URLs";
  o.sandbox.git(o.laptop,
                {"remote", "set-url", "--push", "origin", (o.dir / "other.git").string()});
  auto push_differs = check_pairing_origin(o.laptop.string(), kToken, o.sandbox.runner);
  ASSERT_FALSE(push_differs);
  EXPECT_EQ(push_differs.error(), mismatch);
  o.sandbox.git(o.laptop, {"config", "--unset", "remote.origin.pushurl"});
  o.sandbox.git(o.laptop,
                {"remote", "set-url", "--add", "origin", (o.dir / "second.git").string()});
  auto two_urls = check_pairing_origin(o.laptop.string(), kToken, o.sandbox.runner);
  ASSERT_FALSE(two_urls);
  EXPECT_EQ(two_urls.error(), mismatch);

  fs::path target = o.dir / "never";
  auto with_token = clone_vault_for_join(target.string(),
                                         "https://example.invalid/" + std::string(kToken) + ".git",
                                         kToken, o.sandbox.runner);
  ASSERT_FALSE(with_token);
  EXPECT_EQ(with_token.error().find(kToken), std::string::npos) << with_token.error();
  EXPECT_FALSE(fs::exists(target)) << "refused before anything is cloned";
  auto unreachable = clone_vault_for_join(target.string(), (o.dir / "missing.git").string(), kToken,
                                          o.sandbox.runner);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error(), "clone vault: could not reach Git pairing remote");
}

TEST(GitPairing, RefsAndBranchesThatAreRefused) {
  PairingOrigin o;
  GitPairing laptop = o.laptop_pairing();
  EXPECT_EQ(probe_pairing_ref(laptop, "refs/heads/absent").value(), std::nullopt);
  const std::string branches[] = {"master", "refs/heads/quillbox-pairing/x",
                                  "refs/heads/x" + std::string(kToken), "refs/heads/a..b",
                                  "refs/heads/"};
  for (const std::string& branch : branches) {
    auto valid = validate_invited_branch(laptop, branch);
    ASSERT_FALSE(valid) << branch;
    EXPECT_EQ(valid.error(), "invalid invited vault branch") << branch;
  }
  auto missing = require_invited_branch_active(laptop, "refs/heads/other");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "invited vault branch does not match the active branch");
}

TEST(GitPairing, ArtifactsOfTheWrongShapeAreNotOpened) {
  std::string invite_ref = pairing_ref_name(kToken, PairingArtifactKind::kInvite);
  crypto::Passphrase other(as_bytes(std::string_view("ANOTHERTOKEN")));
  crypto::Passphrase token(as_bytes(kToken));
  std::string foreign = std::string(
      as_text(crypto::encrypt_with_scrypt_passphrase(as_bytes("x"), other, 14).value()));
  std::string costly = std::string(
      as_text(crypto::encrypt_with_scrypt_passphrase(as_bytes("x"), token, 15).value()));
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
  };
  const Case cases[] = {
      {"a second file", {{"artifact.age", foreign}, {"extra", "x"}}},
      {"another name", {{"other.age", foreign}}},
      {"a blob of 65537 bytes", {{"artifact.age", std::string(65537, 'a')}}},
      {"sealed with another token", {{"artifact.age", foreign}}},
      {"more scrypt work than pairing uses", {{"artifact.age", costly}}},
  };
  for (const Case& c : cases) {
    PairingOrigin o;
    GitPairing laptop = o.laptop_pairing();
    o.push_crafted(invite_ref, c.files);
    auto fetched = fetch_pairing_artifact(laptop, PairingArtifactKind::kInvite);
    ASSERT_FALSE(fetched) << c.name;
    EXPECT_EQ(fetched.error(), "could not read verified Git pairing invite artifact") << c.name;
  }
}

TEST(GitPairing, ImportRefusesUnsafeTrees) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    std::map<std::string, std::string> links;
    const char* error;  // nullptr: imported
  };
  const char* unsafe_paths = "clone vault: remote contains unsafe or legacy tracked pairing paths";
  const Case cases[] = {
      {"a link",
       {{"entries/a.age", "a"}},
       {{"entries/b.age", "a.age"}},
       "clone vault: remote contains unsafe Git objects"},
      {"state directory",
       {{"entries/a.age", "a"}, {".quillbox/pairing/x.json", "{}"}},
       {},
       unsafe_paths},
      {"identity variant", {{"identity.age.new", "x"}}, {}, unsafe_paths},
      {"token file", {{"agent.token", "x"}}, {}, unsafe_paths},
      {"plaintext secret in config.yaml",
       {{"config.yaml", "github_token: ghp_plain\n"}},
       {},
       unsafe_paths},
      {"the token in a path", {{"entries/" + std::string(kToken) + ".age", "x"}}, {}, unsafe_paths},
      {"config.yaml with references only",
       {{"config.yaml", "github_token: quillbox://_config/github_token#credential\n"},
        {"entries/a.age", "a"}},
       {},
       nullptr},
  };
  for (const Case& c : cases) {
    PairingOrigin o;
    o.push_crafted("refs/heads/vault", c.files, c.links);
    fs::path phone_dir = o.dir / "phone";
    auto phone =
        clone_vault_for_join(phone_dir.string(), o.origin.string(), kToken, o.sandbox.runner);
    ASSERT_TRUE(phone) << c.name << ": " << phone.error();
    auto imported = import_invited_vault_branch(*phone, "refs/heads/vault");
    if (c.error == nullptr) {
      ASSERT_TRUE(imported) << c.name << ": " << imported.error();
      EXPECT_TRUE(fs::exists(phone_dir / "entries/a.age")) << c.name;
      continue;
    }
    ASSERT_FALSE(imported) << c.name;
    EXPECT_EQ(imported.error(), c.error) << c.name;
    for (const auto& [path, content] : c.files) {
      EXPECT_FALSE(fs::exists(phone_dir / path)) << c.name << ": nothing is written out";
    }
  }
}

TEST(GitPairing, DeliveryAndRetirementRespectWhatOriginHolds) {
  PairingOrigin o;
  GitPairing laptop = o.laptop_pairing();
  // Another device moved the invited branch: the accepted entries are no fast-forward.
  std::string before = o.push_crafted("refs/heads/master", {{"entries/other.age", "o"}});
  PairingOrigin::write(o.laptop, "entries/github.age", "sealed for two");
  auto commit =
      commit_vault_changes(o.repo, {"Accept device join", {"entries/github.age"}, {}, {}});
  ASSERT_TRUE(commit && *commit);
  auto delivered = deliver_accepted_entries(laptop, kBranch, (*commit)->hash);
  ASSERT_FALSE(delivered);
  EXPECT_EQ(delivered.error(),
            "could not verify delivery of accepted entries to the invited vault branch");
  EXPECT_EQ(require_pairing_ref(laptop, kBranch).value(), before) << "nothing pushed";
  auto other_commit = deliver_accepted_entries(laptop, kBranch, std::string(40, 'a'));
  ASSERT_FALSE(other_commit);
  EXPECT_EQ(other_commit.error(), "invited vault branch does not match the accepted commit");

  ASSERT_TRUE(publish_pairing_artifact(laptop, PairingArtifactKind::kInvite, as_bytes("i")));
  ASSERT_TRUE(publish_pairing_artifact(laptop, PairingArtifactKind::kResponse, as_bytes("r")));
  auto invite = fetch_pairing_artifact(laptop, PairingArtifactKind::kInvite).value().value();
  auto response = fetch_pairing_artifact(laptop, PairingArtifactKind::kResponse).value().value();
  std::string moved = o.push_crafted(response.ref, {{"artifact.age", "moved"}});
  EXPECT_FALSE(retire_pairing_refs(laptop, invite, response));
  EXPECT_EQ(probe_pairing_ref(laptop, invite.ref).value(), invite.commit) << "neither deleted";
  EXPECT_EQ(probe_pairing_ref(laptop, response.ref).value(), moved);
  FetchedPairingArtifact swapped{SecretBytes(), response.ref, response.commit};
  auto wrong = retire_pairing_refs(laptop, swapped, invite);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "invalid pairing refs to retire");
}

TEST(GitPairing, AcceptCommitsOnlyTheReencryptedFilesAndPushesOnlyWhenAsked) {
  PairingOrigin o;
  GitPairing laptop = o.laptop_pairing();
  PairingOrigin::write(o.laptop, "entries/github.age", "sealed for two");
  PairingOrigin::write(o.laptop, "entries/unrelated.age", "not part of the accept");
  ReencryptReport report{{"entries/github.age"}};
  auto local_only = commit_accepted_git_pairing(o.laptop.string(), report, kToken, laptop, kBranch);
  ASSERT_FALSE(local_only);
  EXPECT_EQ(local_only.error(),
            "pairing was accepted locally; automatic push is disabled. Push the invited vault "
            "branch to origin before the joining device pulls");
  EXPECT_EQ(trimmed(o.sandbox.git(o.laptop, {"log", "-1", "--format=%s"})), "Accept device join");
  // The accepted entries, and this device's identity leaving the repository: from now on each
  // device keeps a key of its own, which never travels.
  EXPECT_EQ(trimmed(o.sandbox.git(o.laptop, {"show", "--name-status", "--format=", "HEAD"})),
            "M\tentries/github.age\nD\tidentity.age");
  EXPECT_TRUE(fs::exists(o.laptop / "identity.age"));
  EXPECT_EQ(trimmed(o.sandbox.git(o.laptop, {"config", "quillbox.ownIdentity"})), "true");

  write_file(o.laptop / "config.yaml", "git:\n  auto_push: true\n");
  PairingOrigin::write(o.laptop, "entries/github.age", "sealed again");
  auto delivered = commit_accepted_git_pairing(o.laptop.string(), report, kToken, laptop, kBranch);
  ASSERT_TRUE(delivered) << delivered.error();
  EXPECT_EQ(require_pairing_ref(laptop, kBranch).value(),
            trimmed(o.sandbox.git(o.laptop, {"rev-parse", "HEAD"})));
}

}  // namespace
}  // namespace quillbox::sync
