// Unlock sessions shared between processes for real: gnome-keyring's Secret Service inside a
// private D-Bus session, the kernel's keyring of the user, and the built binary run once per
// command.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "base/hex.hpp"
#include "crypto/hash.hpp"
#include "testing/cli_vault.hpp"
#include "testing/keyring_session.hpp"

namespace quillbox::test {
namespace {

// Each command's standard error, then its status, as the lines "{name} {status}".
const char* const kScript = R"(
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
  if (!keyring_daemon_installed()) {
    GTEST_SKIP() << "gnome-keyring-daemon is not installed";
  }
  CliVault vault;
  RunResult r = run_in_keyring_session({vault.home().home(), vault.dir().string(), kScript});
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

// unlock makes the session's wrap key while it derives the passphrase's key; a wrong passphrase
// then leaves no item of the vault in the keyring, and a right one all three.
TEST(SessionKeyring, AWrongPassphraseLeavesNoItemBehind) {
  if (!keyring_daemon_installed()) {
    GTEST_SKIP() << "gnome-keyring-daemon is not installed";
  }
  CliVault vault;
  const char* const script = R"sh(
items() {
  gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
    --method org.freedesktop.Secret.Service.SearchItems "{'service': 'quillbox:$QUILLBOX_VAULT'}" |
    grep -o '/org/freedesktop/secrets/collection/[a-z_]*/[0-9]*' | wc -l
}
printf "not the passphrase\n" | "$Q" unlock >/dev/null 2>&1; echo "wrong $? $(items)"
printf "correct horse battery\n" | "$Q" unlock >/dev/null 2>&1; echo "right $? $(items)"
"$Q" lock >/dev/null 2>&1; echo "locked $? $(items)"
)sh";
  RunResult r = run_in_keyring_session({vault.home().home(), vault.dir().string(), script});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "wrong 1 0\nright 0 3\nlocked 0 0\n") << r.err;
}

// Completion opens the vault from the unlock session alone and offers its entry names; locked,
// it offers none and never asks.
TEST(SessionKeyring, CompletionListsEntriesOfAnUnlockedVault) {
  if (!keyring_daemon_installed()) {
    GTEST_SKIP() << "gnome-keyring-daemon is not installed";
  }
  CliVault vault;
  RunResult added = vault.run_unlocked({"add", "github", "--value", "hunter2-Zq9!long", "--force"});
  ASSERT_EQ(added.exit_status, 0) << added.err;
  const char* const script = R"(
"$Q" __completeNoDesc get g </dev/null 2>/dev/null
printf "correct horse battery\n" | "$Q" unlock >/dev/null 2>&1 || exit 98
"$Q" __completeNoDesc get g </dev/null 2>/dev/null
)";
  RunResult r = run_in_keyring_session({vault.home().home(), vault.dir().string(), script});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, ":4\ngithub\n:4\n") << r.err;
}

// A later `get` reads the unlock session from its copies in the kernel keyring, so it still
// works with the keyring daemon gone; `lock` drops the copies, and they end with the session.
// FAKETIME runs a command 8 hours less 30 seconds after now, near the session's end.
const char* const kCopiesScript = R"sh(
stop_keyring() {
  pid=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets |
    awk '{print $2}') && kill "$pid" && while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
}
get() { "$Q" get shared </dev/null 2>/dev/null | grep -c kept-in-kernel; }
late() {
  FAKETIME=+28770 LD_PRELOAD=$FAKETIME_LIB \
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" "$@"
}
unlock() { printf "correct horse battery\n" | "$Q" unlock 2>/dev/null; }
# The time left to the session record's copy, as /proc/keys shows it; nothing when it is gone.
copy_left() { awk -v d="$COPY:" '$9 == d && $2 !~ /[RDi]/ {print $4}' /proc/keys; }
copy() { if [ -n "$(copy_left)" ]; then echo "copy"; else echo "no copy"; fi; }
case $1 in
lock)
  unlock; echo "get $(get)"; echo "get $(get) $(copy)"
  "$Q" lock 2>/dev/null; echo "after lock $(get) $(copy)"
  unlock; echo "get $(get)"; echo "get $(get) $(copy)"
  stop_keyring; echo "keyring gone $(get)"
  "$Q" lock 2>/dev/null; echo "after lock $(get) $(copy)" ;;
expiry)
  unlock; echo "get $(get)"; echo "get $(get)"
  # A run near the session's end gives the copies what is left of it.
  echo "late $(late "$Q" get shared </dev/null 2>/dev/null | grep -c kept-in-kernel)"
  case $(copy_left) in ?s | ??s) echo "copy ends with the session" ;; *) echo "copy lives on" ;; esac
  stop_keyring
  echo "keyring gone $(late "$Q" get shared </dev/null 2>/dev/null | grep -c kept-in-kernel)"
  for i in $(seq 120); do
    late "$Q" get shared </dev/null >/dev/null 2>&1 || { echo "session over"; exit 0; }
    sleep 1
  done
  echo "still served" ;;
esac
)sh";

TEST(SessionKeyring, GetReadsKernelCopiesUntilLockOrTheSessionEnds) {
  const char* faketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
  if (!std::filesystem::exists("/usr/bin/gnome-keyring-daemon") ||
      !std::filesystem::exists(faketime)) {
    GTEST_SKIP() << "gnome-keyring-daemon or faketime is not installed";
  }
  struct Case {
    const char* scenario;
    std::string want;
  };
  const Case cases[] = {
      {"lock",
       "get 1\nget 1 copy\nafter lock 0 no copy\nget 1\nget 1 copy\nkeyring gone 1\n"
       "after lock 0 no copy\n"},
      {"expiry",
       "get 1\nget 1\nlate 1\ncopy ends with the session\nkeyring gone 1\nsession over\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    CliVault vault;
    vault.write_entry("shared", R"({"data":{"password":"kept-in-kernel"}})");
    // The description of the session record's copy: a digest of the item's name.
    crypto::Sha256Digest digest =
        crypto::Sha256()
            .update(as_bytes(std::string_view("quillbox keyring item\0", 22)))
            .update(as_bytes("quillbox:" + vault.dir().string() + "|session"))
            .finish();
    std::string copy = "quillbox:" + hex_encode(ByteView(digest.data(), 16));
    RunResult r = run_in_keyring_session(
        {.home = vault.home().home(),
         .vault = vault.dir().string(),
         .script = kCopiesScript,
         .args = {c.scenario},
         .env = {std::string("FAKETIME_LIB=") + faketime, "COPY=" + copy, "FAKETIME"},
         .timeout_seconds = 300});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, c.want) << r.err;
  }
}

}  // namespace
}  // namespace quillbox::test
