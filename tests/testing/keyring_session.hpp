// Runs a shell script as a user's desktop session would run commands: in a D-Bus session of its
// own with a real gnome-keyring (its login collection unlocked) and a runtime directory in the
// home, so that no other keyring answers. The built binary is "$Q"; the variables that would
// switch the keyring to memory, and the caller's desktop, are removed. Header-only.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "testing/testing.hpp"

namespace quillbox::test {

inline bool keyring_daemon_installed() {
  return std::filesystem::exists("/usr/bin/gnome-keyring-daemon");
}

struct KeyringScript {
  std::filesystem::path home;
  std::string vault;  // QUILLBOX_VAULT
  std::string_view script;
  std::vector<std::string> args{};  // $1, $2, ... of the script
  std::vector<std::string> env{};   // more "NAME=value" (or "NAME" to remove)
  int timeout_seconds = 120;
};

// The script's status is 99 when the keyring did not start.
inline RunResult run_in_keyring_session(const KeyringScript& run) {
  std::string runtime = (run.home / "run").string();
  ::mkdir(runtime.c_str(), 0700);
  std::string script =
      "printf 'test passphrase' | gnome-keyring-daemon --unlock --components=secrets >/dev/null "
      "&&\ngnome-keyring-daemon --start --components=secrets >/dev/null 2>&1 || exit 99\n" +
      std::string(run.script);
  std::vector<std::string> argv = {
      "timeout", std::to_string(run.timeout_seconds), "dbus-run-session", "--", "sh", "-c", script,
      "sh"};
  argv.insert(argv.end(), run.args.begin(), run.args.end());
  std::vector<std::string> env = {"Q=" QUILLBOX_BINARY,
                                  "HOME=" + run.home.string(),
                                  "XDG_RUNTIME_DIR=" + runtime,
                                  "QUILLBOX_VAULT=" + run.vault,
                                  "QUILLBOX_NO_PIPE_WARNING=1",
                                  "CI",
                                  "GITHUB_ACTIONS",
                                  "HEADLESS",
                                  "QUILLBOX_TEST_KEYRING",
                                  "QUILLBOX_PASSPHRASE",
                                  "DISPLAY",
                                  "WAYLAND_DISPLAY",
                                  "DBUS_SESSION_BUS_ADDRESS",
                                  "XDG_CONFIG_HOME",
                                  "XDG_DATA_HOME",
                                  "XDG_CACHE_HOME"};
  env.insert(env.end(), run.env.begin(), run.env.end());
  return run_program(argv, "", env);
}

}  // namespace quillbox::test
