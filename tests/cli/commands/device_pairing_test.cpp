// A pairing from end to end over the file transport, and revocation, through the built binary:
// `device pair` on the vault, `device join` on a second one, the response carried back,
// `device accept`, and the joining device's identity opening the re-encrypted entries.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "crypto/age/identity_file.hpp"
#include "store/entries/entry_read.hpp"
#include "store/vault/vault_open.hpp"
#include "sync/devices/pairing_token.hpp"
#include "testing/age_keys.hpp"
#include "testing/cli_vault.hpp"
#include "testing/git_sandbox.hpp"
#include "testing/quillbox_home.hpp"
#include "testing/testing.hpp"

namespace quillbox::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kJoinPassphrase = "joining device passphrase";

std::string token_of(const std::string& pair_output) {
  std::size_t at = pair_output.find("Token: ");
  if (at == std::string::npos) return {};
  at += 7;
  return pair_output.substr(at, pair_output.find('\n', at) - at);
}

// The entry's password as the identity sealed in that identity file reads it.
std::string password_with(const fs::path& vault, const fs::path& identity_file,
                          std::string_view passphrase, std::string_view name) {
  auto identity = crypto::unlock_identity(as_bytes(read_file(identity_file)),
                                          crypto::Passphrase(as_bytes(passphrase)));
  if (!identity) return "identity does not open";
  auto store = store::open_vault_store_read_only(vault.string());
  if (!store) return store.error().display();
  store::SharedReadBudget budget;
  auto entry = store::load_entry(*store, name, *identity, budget);
  if (!entry) return entry.error().display();
  const json::JsonValue* password = entry->data.find("password");
  return password != nullptr && password->is_string() ? password->as_string() : "?";
}

// A vault of either key kind: the joining device gets a key of the vault's kind, which accept
// takes (a vault made by plain init is hybrid).
class DevicePairing : public ::testing::TestWithParam<bool> {};

TEST_P(DevicePairing, PairJoinAcceptOverTheFileTransport) {
  bool hybrid = GetParam();
  CliVault vault(hybrid ? std::vector<std::string>{}
                        : std::vector<std::string>{"--recipient-type", "x25519"});
  vault.write_entry("work/aws", R"({"data":{"password":"shared"}})");

  RunResult paired = vault.run_unlocked({"device", "pair"});
  ASSERT_EQ(paired.exit_status, 0) << paired.err;
  std::string token = token_of(paired.out);
  ASSERT_EQ(token.size(), 32u) << paired.out;
  fs::path invitation = vault.at(".quillbox/pairing/" + token + ".json");
  ASSERT_TRUE(fs::exists(invitation)) << paired.out;
  EXPECT_NE(paired.out.find("Share .quillbox/pairing/" + token + ".json with the joining device"),
            std::string::npos)
      << paired.out;
  EXPECT_EQ(paired.out.find("Git invitation delivered"), std::string::npos);

  fs::path joined = vault.home().home() / "joined";
  RunResult join =
      vault.home().run({"--vault", joined.string(), "device", "join", "--name", "desk",
                        "--pairing-file", invitation.string(), token},
                       {"QUILLBOX_NO_PIPE_WARNING=1"}, std::string(kJoinPassphrase) + "\n");
  ASSERT_EQ(join.exit_status, 0) << join.err;
  std::string key_type = hybrid ? "age mlkem768x25519 (hybrid)" : "age X25519";
  EXPECT_NE(join.out.find("Key type:        " + key_type + "\n"), std::string::npos) << join.out;
  std::string joined_key = read_file(joined / ".quillbox/pairing" /
                                     (sync::pairing_token_digest(token) + "-response.json"));
  EXPECT_EQ(joined_key.find("\"age1pq1") != std::string::npos, hybrid) << joined_key;
  std::string response_name = sync::pairing_token_digest(token) + "-response.json";
  fs::copy_file(joined / ".quillbox/pairing" / response_name,
                vault.at(".quillbox/pairing/" + response_name));

  // Before the accept the joining device cannot read anything.
  EXPECT_NE(password_with(vault.dir(), joined / "identity.age", kJoinPassphrase, "work/aws"),
            "shared");
  RunResult accepted = vault.run_unlocked({"device", "accept", token});
  ASSERT_EQ(accepted.exit_status, 0) << accepted.err;
  EXPECT_NE(accepted.out.find("=== Joining Device Request ===\nDevice name:     desk\nKey type:        " +
                              key_type + "\n"),
            std::string::npos)
      << accepted.out;
  EXPECT_NE(accepted.err.find("Re-encrypting all entries for 2 recipient(s)...\n"),
            std::string::npos)
      << accepted.err;
  EXPECT_NE(accepted.out.find("Device \"desk\" can now access all vault entries."),
            std::string::npos)
      << accepted.out;
  EXPECT_FALSE(fs::exists(vault.at(".quillbox/pairing/" + response_name)));
  EXPECT_EQ(password_with(vault.dir(), joined / "identity.age", kJoinPassphrase, "work/aws"),
            "shared");
  EXPECT_EQ(vault.password_of("work/aws", vault.identity()), "shared");

  // The response is used up: a second accept finds nothing.
  RunResult again = vault.run_unlocked({"device", "accept", token});
  EXPECT_EQ(again.exit_status, 1);
  EXPECT_NE(again.err.find("no join request found for the supplied token"), std::string::npos)
      << again.err;
}

INSTANTIATE_TEST_SUITE_P(KeyKinds, DevicePairing, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Hybrid" : "X25519"; });

TEST(DeviceAccept, Refusals) {
  CliVault vault({"--recipient-type", "x25519"});
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string err;
  };
  const Case cases[] = {
      {"hyphen in the token",
       {"device", "accept", "AB-CD"},
       "invalid pairing token: invalid pairing token format"},
      {"two words", {"device", "accept", "AB", "CD"}, "accepts 1 arg(s), received 2"},
      {"no response", {"device", "accept", "ABCD"}, "no join request found for the supplied token"},
  };
  for (const Case& c : cases) {
    RunResult result = vault.run_unlocked(c.words);
    EXPECT_EQ(result.exit_status, 1) << c.name << "\n" << result.err;
    EXPECT_NE(result.err.find(c.err), std::string::npos) << c.name << "\n" << result.err;
  }
}

// A vault on a bare origin, and a joining device on a machine with no git identity of its own.
class GitTransportPairing : public ::testing::Test {
 protected:
  void SetUp() override {
    vault.write_entry("work/aws", R"({"data":{"password":"shared"}})");
    sandbox.git(vault.home().home(), {"init", "-q", "--bare", "-b", "master", "origin.git"});
    sandbox.git(vault.dir(), {"remote", "add", "origin", origin.string()});
    sandbox.git(vault.dir(), {"add", "-A"});
    sandbox.git(vault.dir(), {"commit", "-q", "--allow-empty", "-m", "first"});
    sandbox.git(vault.dir(), {"push", "-q", "origin", "HEAD:master"});
    sandbox.git(vault.dir(), {"branch", "-q", "--set-upstream-to=origin/master"});
  }
  std::string pair() {
    RunResult paired = vault.run_unlocked({"device", "pair"});
    EXPECT_EQ(paired.exit_status, 0) << paired.err;
    EXPECT_NE(paired.out.find("Git invitation delivered"), std::string::npos) << paired.out;
    return token_of(paired.out);
  }
  RunResult join(const std::string& token, const fs::path& into,
                 const std::string& input = std::string(kJoinPassphrase) + "\n") {
    return device.run({"--vault", into.string(), "device", "join", origin.string(), token},
                      {"QUILLBOX_NO_PIPE_WARNING=1", "GIT_CONFIG_NOSYSTEM=1", "GIT_AUTHOR_NAME",
                       "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL", "EMAIL"},
                      input);
  }
  // git in the joined vault as this machine runs it: no global or system configuration.
  RunResult device_git(std::vector<std::string> args) {
    std::vector<std::string> argv = {"git", "-C", joined.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(
        argv, {},
        {"HOME=" + device.home().string(), "XDG_CONFIG_HOME", "GIT_CONFIG_NOSYSTEM=1",
         "GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL",
         "EMAIL", "GIT_DIR", "GIT_WORK_TREE"});
  }

  CliVault vault{{"--recipient-type", "x25519"}};
  GitSandbox sandbox;
  fs::path origin = vault.home().home() / "origin.git";
  QuillboxHome device;
  fs::path joined = device.home() / "joined";
};

TEST_F(GitTransportPairing, JoinedVaultCommitsWithoutAGlobalIdentity) {
  ASSERT_FALSE(fs::exists(device.home() / ".gitconfig"));
  RunResult joined_run = join(pair(), joined);
  ASSERT_EQ(joined_run.exit_status, 0) << joined_run.err;

  // The identity init gives a vault, so that git's own commits (merges on pull) work here.
  EXPECT_EQ(device_git({"config", "--local", "user.name"}).out,
            sandbox.git(vault.dir(), {"config", "--local", "user.name"}));
  EXPECT_EQ(device_git({"config", "--local", "user.email"}).out,
            sandbox.git(vault.dir(), {"config", "--local", "user.email"}));
  RunResult commit =
      device_git({"-c", "user.useConfigOnly=true", "commit", "-q", "--allow-empty", "-m", "merge"});
  EXPECT_EQ(commit.exit_status, 0) << commit.err;
}

TEST_F(GitTransportPairing, FailedJoinRemovesWhatItCreatedSoARetryWorks) {
  std::string token = pair();
  write_file(device.home() / "kept.txt", "kept");
  struct Case {
    const char* name;
    fs::path into;
    fs::path created;
  };
  const Case cases[] = {
      {"vault directory", joined, joined},
      {"missing parents", device.home() / "new/deeper/vault", device.home() / "new"},
  };
  for (const Case& c : cases) {
    RunResult failed = join(token, c.into, "eleven char\n");
    EXPECT_EQ(failed.exit_status, 1) << c.name << "\n" << failed.err;
    EXPECT_NE(failed.err.find("passphrase must be at least 12 characters"), std::string::npos)
        << c.name << "\n"
        << failed.err;
    EXPECT_FALSE(fs::exists(c.created)) << c.name;
  }
  EXPECT_EQ(read_file(device.home() / "kept.txt"), "kept");

  RunResult retried = join(token, joined);
  ASSERT_EQ(retried.exit_status, 0) << retried.err;
  EXPECT_TRUE(fs::exists(joined / "identity.age"));
}

// Origin moved on after this device last synced: the accept could not deliver as a fast-forward,
// so it stops before it changes anything; after a sync it goes through.
TEST_F(GitTransportPairing, AcceptWaitsForAVaultBehindOrigin) {
  std::string token = pair();
  ASSERT_EQ(join(token, joined).exit_status, 0);
  fs::path other = vault.home().home() / "other";
  sandbox.git(vault.home().home(), {"clone", "-q", origin.string(), other.string()});
  fs::create_directories(other / "templates");
  write_file(other / "templates/t.tmpl", "moved on");
  sandbox.git(other, {"add", "-A"});
  sandbox.git(other, {"commit", "-q", "-m", "elsewhere"});
  sandbox.git(other, {"push", "-q", "origin", "HEAD:master"});

  RunResult behind = vault.run_unlocked({"device", "accept", token});
  EXPECT_EQ(behind.exit_status, 1);
  EXPECT_NE(behind.err.find("Error: the vault branch moved on origin since this device last "
                            "synced; run 'quillbox sync', then accept again"),
            std::string::npos)
      << behind.err;
  EXPECT_FALSE(fs::exists(vault.at("recipients.txt")));
  EXPECT_FALSE(fs::exists(vault.at(".quillbox/devices.json")));

  ASSERT_EQ(vault.run_unlocked({"sync"}).exit_status, 0);
  RunResult accepted = vault.run_unlocked({"device", "accept", token});
  EXPECT_EQ(accepted.exit_status, 0) << accepted.err;
  EXPECT_NE(read_file(vault.at(".quillbox/devices.json")).find("\"name\": \"device-"),
            std::string::npos);
}

TEST(DeviceRevoke, ConfirmsRemovesAndReencrypts) {
  CliVault vault({"--recipient-type", "x25519"});
  vault.write_entry("mail", R"({"data":{"password":"kept"}})");
  std::string own = crypto::identity_to_recipient(vault.identity());
  write_file(vault.at("recipients.txt"), std::string(kAgeSecondRecipient) + "\n");
  fs::create_directories(vault.at(".quillbox"));
  write_file(vault.at(".quillbox/devices.json"),
             "[{\"name\":\"phone\",\"public_key\":\"" + std::string(kAgeSecondRecipient) +
                 "\",\"added_at\":\"2026-01-02T03:04:05Z\"},{\"name\":\"this\",\"public_key\":\"" +
                 own + "\",\"added_at\":\"2026-01-02T03:04:05Z\"}]");

  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string input;
    int status;
    std::string err;
  };
  const Case refusals[] = {
      {"answer yes is no", {"device", "revoke", "phone"}, "yes\n", 0, "Canceled\n"},
      {"end of input is no", {"device", "revoke", "phone"}, "", 0, "Canceled\n"},
      {"unknown device",
       {"device", "revoke", "tablet"},
       "",
       1,
       "device \"tablet\" not found in device registry"},
      {"this device",
       {"device", "revoke", "this"},
       "",
       1,
       "cannot revoke the current device \"this\" (this device's identity would be lost)"},
  };
  for (const Case& c : refusals) {
    RunResult result = vault.run_unlocked(c.words, c.input);
    EXPECT_EQ(result.exit_status, c.status) << c.name << "\n" << result.err;
    EXPECT_NE(result.err.find(c.err), std::string::npos) << c.name << "\n" << result.err;
  }
  EXPECT_NE(read_file(vault.at("recipients.txt")).find(kAgeSecondRecipient), std::string::npos);

  RunResult revoked = vault.run_unlocked({"device", "revoke", "phone"}, " Y \n");
  ASSERT_EQ(revoked.exit_status, 0) << revoked.err;
  EXPECT_EQ(revoked.out, "\nDevice \"phone\" has been revoked and all entries re-encrypted.\n");
  EXPECT_EQ(read_file(vault.at("recipients.txt")).find(kAgeSecondRecipient), std::string::npos);
  EXPECT_EQ(read_file(vault.at(".quillbox/devices.json")).find("phone"), std::string::npos);
  EXPECT_EQ(vault.password_of("mail", vault.identity()), "kept");
}

}  // namespace
}  // namespace quillbox::test
