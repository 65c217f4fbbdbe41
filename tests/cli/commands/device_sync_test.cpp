// Three devices on one vault, through one bare origin and the real git, driven through the built
// binary: a vault made by plain init, two devices paired and joined over git, rounds of changes
// on each with syncs in between, the same entry changed on two devices, and a revocation.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "crypto/age/identity_file.hpp"
#include "store/entries/entry_read.hpp"
#include "store/vault/vault_open.hpp"
#include "testing/quillbox_home.hpp"
#include "testing/testing.hpp"

namespace quillbox::test {
namespace {

namespace fs = std::filesystem;

// One machine: a home of its own, its vault at "~/vault", and its own passphrase. No git
// identity of its own, as on a fresh machine.
class Device {
 public:
  explicit Device(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  fs::path vault() const { return home_.home() / "vault"; }
  std::string passphrase() const { return "passphrase of " + name_; }

  RunResult run(const std::vector<std::string>& words, std::string_view input = {}) const {
    return home_.run(words,
                     {"QUILLBOX_VAULT=" + vault().string(), "QUILLBOX_NO_PIPE_WARNING=1",
                      "QUILLBOX_NO_ENV_WARNING=1", "QUILLBOX_PASSPHRASE=" + passphrase(),
                      "QUILLBOX_ALLOW_ENV_PASSPHRASE=1", "GIT_CONFIG_NOSYSTEM=1",
                      "GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME",
                      "GIT_COMMITTER_EMAIL", "EMAIL", "HOSTNAME=" + name_},
                     input);
  }
  RunResult must(const std::vector<std::string>& words, std::string_view input = {}) const {
    RunResult result = run(words, input);
    EXPECT_EQ(result.exit_status, 0) << name_ << ": " << words.front() << "\n" << result.err;
    return result;
  }
  RunResult git(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"git", "-C", vault().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, {},
                       {"HOME=" + home_.home().string(), "XDG_CONFIG_HOME", "GIT_CONFIG_NOSYSTEM=1",
                        "GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME",
                        "GIT_COMMITTER_EMAIL", "EMAIL", "GIT_DIR", "GIT_WORK_TREE"});
  }

  // The entry's password as this device reads it with its own key, or the error.
  std::string value(const std::string& entry) const {
    auto store = store::open_vault_store_read_only(vault().string());
    if (!store) return store.error().display();
    store::SharedReadBudget budget;
    auto read = store::load_entry(*store, entry, identity(), budget);
    if (!read) return read.error().display();
    const json::JsonValue* password = read->data.find("password");
    return password != nullptr && password->is_string() ? password->as_string() : "?";
  }
  // The entry names as the store lists them, one a line, as `list` prints them.
  std::string names() const {
    auto store = store::open_vault_store_read_only(vault().string());
    if (!store) return store.error().display();
    store::SharedReadBudget budget;
    auto listed = store::list_entry_names(*store, identity(), budget);
    if (!listed) return listed.error().display();
    std::string out;
    for (const std::string& name : *listed) out += name + "\n";
    return out;
  }
  // The device's key, opened once (the key derivation is slow on purpose).
  const crypto::IdentityList& identity() const {
    if (!identity_) {
      auto opened = crypto::unlock_identity(as_bytes(read_file(vault() / "identity.age")),
                                            crypto::Passphrase(as_bytes(passphrase())));
      EXPECT_TRUE(opened.has_value()) << name_;
      identity_.emplace(opened ? std::move(*opened) : crypto::IdentityList(
                                                          crypto::generate_identity(
                                                              crypto::KeyKind::kX25519)
                                                              .value()));
    }
    return *identity_;
  }
  std::string list() const { return must({"list"}).out; }

 private:
  std::string name_;
  QuillboxHome home_;
  mutable std::optional<crypto::IdentityList> identity_;
};

std::string token_of(const std::string& pair_output) {
  std::size_t at = pair_output.find("Token: ");
  if (at == std::string::npos) return {};
  at += 7;
  return pair_output.substr(at, pair_output.find('\n', at) - at);
}

class ThreeDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    a.must({"init", a.vault().string()});
    ASSERT_EQ(run_program({"git", "init", "-q", "--bare", "-b", "master", origin.string()})
                  .exit_status,
              0);
    ASSERT_EQ(a.git({"remote", "add", "origin", origin.string()}).exit_status, 0);
    add(a, "shared/login", "Sl#9vLq2!mZ7$one");
    a.must({"sync", "--push"});
    join(b, "beta");
    join(c, "gamma");
    // A key that arrives with a pull is shown: every later write is sealed to it too.
    RunResult told = b.must({"sync", "--push"});
    EXPECT_NE(told.err.find("Warning: the pull added 1 recipient(s) to recipients.txt"),
              std::string::npos)
        << told.err;
    sync_all();
  }

  // A pairs, the device joins over git with a key of its own, A accepts and delivers.
  void join(const Device& device, const std::string& name) {
    std::string token = token_of(a.must({"device", "pair"}).out);
    ASSERT_FALSE(token.empty());
    device.must({"device", "join", "--name", name, origin.string(), token},
                device.passphrase() + "\n");
    a.must({"device", "accept", token});
    device.must({"sync", "--push"});
    a.must({"sync", "--push"});
  }

  void add(const Device& device, const std::string& entry, const std::string& value) {
    device.must({"add", entry, "--value", value});
    values[entry] = value;
  }
  void sync_all() {
    for (const Device* device : {&a, &b, &c, &a, &b}) device->must({"sync", "--push"});
  }
  // Every device lists the same entries and reads the same values.
  void expect_same_everywhere() {
    std::string listed;
    for (const auto& [entry, value] : values) listed += entry + "\n";
    for (const Device* device : {&a, &b, &c}) {
      EXPECT_EQ(device->names(), listed) << device->name();
      for (const auto& [entry, value] : values) {
        EXPECT_EQ(device->value(entry), value) << device->name() << " " << entry;
      }
    }
  }

  Device a{"alpha"};
  Device b{"beta"};
  Device c{"gamma"};
  fs::path origin = fs::path(a.vault()).parent_path() / "origin.git";
  std::map<std::string, std::string> values;
};

TEST_F(ThreeDevices, ShareOneVaultThroughOneOrigin) {
  // Each device keeps the key it made; none travels through origin.
  std::map<std::string, std::string> identities;
  for (const Device* device : {&a, &b, &c}) {
    identities[device->name()] = read_file(device->vault() / "identity.age");
  }
  EXPECT_NE(identities["beta"], identities["alpha"]);
  expect_same_everywhere();

  // Round one: each device adds an entry of its own, offline, then all sync.
  add(a, "a/x", "Ax#9vLq2!mZ7$one");
  add(b, "b/y", "By#9vLq2!mZ7$one");
  add(c, "c/z", "Cz#9vLq2!mZ7$one");
  sync_all();
  expect_same_everywhere();

  // Round two: each changes or removes an entry another device made.
  a.must({"set", "b/y.password", "--value", "By#9vLq2!mZ7$two"});
  values["b/y"] = "By#9vLq2!mZ7$two";
  b.must({"delete", "c/z", "--yes"});
  values.erase("c/z");
  c.must({"set", "a/x.password", "--value", "Ax#9vLq2!mZ7$two"});
  values["a/x"] = "Ax#9vLq2!mZ7$two";
  sync_all();
  expect_same_everywhere();
  for (const Device* device : {&a, &b, &c}) {
    RunResult verified = device->must({"verify"});
    EXPECT_NE(verified.err.find(" 0 missing, 0 tampered, 0 unknown"), std::string::npos)
        << device->name() << "\n"
        << verified.err;
  }

  // The same entry changed on two devices: the first synced stays in place, the other is a
  // listed conflict copy on the second device, never an entry.
  b.must({"set", "shared/login.password", "--value", "Sl#9vLq2!mZ7$beta"});
  c.must({"set", "shared/login.password", "--value", "Sl#9vLq2!mZ7$gamma"});
  b.must({"sync", "--push"});
  RunResult conflicted = c.must({"sync", "--push"});
  EXPECT_NE(conflicted.err.find("Warning: 1 conflict file(s) created:\n"
                                "  .quarantine/entries/shared/login.conflict-gamma.age\n"),
            std::string::npos)
      << conflicted.err;
  EXPECT_NE(conflicted.err.find("To keep a copy's version"), std::string::npos);
  values["shared/login"] = "Sl#9vLq2!mZ7$beta";
  std::string listed;
  for (const auto& [entry, value] : values) listed += entry + "\n";
  EXPECT_EQ(c.list(), listed);
  sync_all();
  expect_same_everywhere();

  // Resolving as the report says: the copy back over its file, the manifest rebuilt, committed.
  fs::rename(c.vault() / ".quarantine/entries/shared/login.conflict-gamma.age",
             c.vault() / "entries/shared/login.age");
  c.must({"verify", "--rebuild"});
  RunResult committed = c.git({"commit", "-q", "-am", "Keep my version"});
  ASSERT_EQ(committed.exit_status, 0) << committed.err;
  values["shared/login"] = "Sl#9vLq2!mZ7$gamma";
  sync_all();
  expect_same_everywhere();

  // Revoking gamma: what is written afterwards is sealed only to the other two.
  a.must({"device", "revoke", "gamma", "--yes"});
  b.must({"sync", "--push"});
  add(b, "after/revoke", "Ar#9vLq2!mZ7$one");
  b.must({"sync", "--push"});
  a.must({"sync", "--push"});
  c.must({"sync"});
  EXPECT_EQ(a.value("after/revoke"), "Ar#9vLq2!mZ7$one");
  EXPECT_NE(c.value("after/revoke"), "Ar#9vLq2!mZ7$one");
  EXPECT_NE(c.run({"get", "after/revoke"}).exit_status, 0);

  for (const Device* device : {&a, &b, &c}) {
    EXPECT_EQ(read_file(device->vault() / "identity.age"), identities[device->name()])
        << device->name();
  }
  // No value, passphrase or key file in any object of any repository.
  RunResult tree = run_program({"git", "-C", origin.string(), "ls-tree", "-r", "--name-only",
                                "master"});
  EXPECT_EQ(tree.out.find("identity.age"), std::string::npos) << tree.out;
  EXPECT_EQ(tree.out.find("config.yaml"), std::string::npos) << tree.out;
  std::vector<std::string> secrets = {"Sl#9vLq2!mZ7$beta", "Sl#9vLq2!mZ7$gamma", "mZ7$one",
                                      "mZ7$two"};
  for (const Device* device : {&a, &b, &c}) secrets.push_back(device->passphrase());
  for (const fs::path& repo : {origin, a.vault(), b.vault(), c.vault()}) {
    RunResult objects = run_program(
        {"git", "-C", repo.string(), "cat-file", "--batch-all-objects", "--batch"});
    ASSERT_EQ(objects.exit_status, 0) << objects.err;
    for (const std::string& secret : secrets) {
      EXPECT_EQ(objects.out.find(secret), std::string::npos) << repo << ": " << secret;
    }
  }
}

}  // namespace
}  // namespace quillbox::test
