// Unlock sessions shared between processes for real: gnome-keyring's Secret Service inside a
// private D-Bus session, and the built binary run once per command.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "testing/cli_vault.hpp"

namespace quillbox::test {
namespace {

// Each command's standard error, then its status, as the lines "{name} {status}".
const char* const kScript = R"(
printf 'test passphrase' | gnome-keyring-daemon --unlock --components=secrets >/dev/null &&
gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1 || exit 99
step() { name=$1; shift; "$@"; echo "$name $?"; }
step unlock sh -c 'printf "correct horse battery\n" | "$Q" unlock'
step check "$Q" unlock --check </dev/null
step again "$Q" unlock </dev/null
step verify "$Q" verify </dev/null
step status "$Q" auth status --json
step lock "$Q" lock
step after "$Q" unlock --check
step reopen "$Q" verify </dev/null
)";

TEST(SessionKeyring, UnlockServesLaterCommandsUntilLock) {
  if (!std::filesystem::exists("/usr/bin/gnome-keyring-daemon")) {
    GTEST_SKIP() << "gnome-keyring-daemon is not installed";
  }
  CliVault vault;
  std::string runtime = (vault.home().home() / "run").string();
  mkdir(runtime.c_str(), 0700);
  RunResult r = run_program(
      {"timeout", "120", "dbus-run-session", "--", "sh", "-c", kScript}, "",
      {"Q=" QUILLBOX_BINARY, "HOME=" + vault.home().home().string(), "XDG_RUNTIME_DIR=" + runtime,
       "QUILLBOX_VAULT=" + vault.dir().string(), "QUILLBOX_NO_PIPE_WARNING=1", "CI",
       "GITHUB_ACTIONS", "HEADLESS", "QUILLBOX_TEST_KEYRING", "QUILLBOX_PASSPHRASE", "DISPLAY",
       "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
       "XDG_CACHE_HOME"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out,
            "unlock 0\ncheck 0\nagain 0\nverify 0\n"
            "{\"cache\":{\"backend\":\"os-keyring\",\"persistent\":true,\"message\":\"OS keyring "
            "session cache is available.\"},\"keyringHealth\":\"available\",\"method\":"
            "\"passphrase\",\"touchIDAvailable\":false,\"vault\":\"" +
                vault.dir().string() + "\"}\nstatus 0\nlock 0\nafter 4\nreopen 4\n");
  const std::string unlocked = "Vault unlocked (session TTL: 8h0m0s, idle lock: none)\n";
  const std::string no_manifest =
      "No manifest found. Run `quillbox verify --rebuild` to create one from on-disk entries.\n";
  // Only the first unlock asks; the second and verify take the session. After the lock verify
  // asks again and finds no input.
  // The bus daemon may complain about its limits first.
  std::string err = r.err.substr(r.err.find("Passphrase: "));
  EXPECT_EQ(
      err.substr(0, err.find("Error: no active session")),
      "Passphrase: " + unlocked + "Session active\n" + unlocked + no_manifest + "Vault locked\n");
  EXPECT_NE(err.find("Passphrase: Error: read passphrase: read Passphrase: EOF\n"),
            std::string::npos)
      << r.err;
}

// Completion opens the vault from the unlock session alone and offers its entry names; locked,
// it offers none and never asks.
TEST(SessionKeyring, CompletionListsEntriesOfAnUnlockedVault) {
  if (!std::filesystem::exists("/usr/bin/gnome-keyring-daemon")) {
    GTEST_SKIP() << "gnome-keyring-daemon is not installed";
  }
  CliVault vault;
  RunResult added = vault.run_unlocked({"add", "github", "--value", "hunter2-Zq9!long", "--force"});
  ASSERT_EQ(added.exit_status, 0) << added.err;
  const char* const script = R"(
printf 'test passphrase' | gnome-keyring-daemon --unlock --components=secrets >/dev/null &&
gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1 || exit 99
"$Q" __completeNoDesc get g </dev/null 2>/dev/null
printf "correct horse battery\n" | "$Q" unlock >/dev/null 2>&1 || exit 98
"$Q" __completeNoDesc get g </dev/null 2>/dev/null
)";
  std::string runtime = (vault.home().home() / "run").string();
  mkdir(runtime.c_str(), 0700);
  RunResult r = run_program(
      {"timeout", "120", "dbus-run-session", "--", "sh", "-c", script}, "",
      {"Q=" QUILLBOX_BINARY, "HOME=" + vault.home().home().string(), "XDG_RUNTIME_DIR=" + runtime,
       "QUILLBOX_VAULT=" + vault.dir().string(), "QUILLBOX_NO_PIPE_WARNING=1", "CI",
       "GITHUB_ACTIONS", "HEADLESS", "QUILLBOX_TEST_KEYRING", "QUILLBOX_PASSPHRASE", "DISPLAY",
       "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
       "XDG_CACHE_HOME"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, ":4\ngithub\n:4\n") << r.err;
}

}  // namespace
}  // namespace quillbox::test
