// Runs the built quillbox binary in a home of its own: a temporary HOME with the XDG
// directories beneath it, none of the caller's QUILLBOX_ variables, and the in-memory keyring.
// Header-only, for the end-to-end tests of the command line.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "testing/testing.hpp"

namespace quillbox::test {

class QuillboxHome {
 public:
  QuillboxHome() = default;

  const std::filesystem::path& home() const { return dir_.path(); }
  // Where a vault is looked for when nothing names one.
  std::filesystem::path default_vault() const { return home() / ".local/share/orvanel-vault"; }
  // Whose "config.yaml" holds the profiles.
  std::filesystem::path config_dir() const { return home() / ".config/orvanel-vault"; }

  // A directory with the two files that make a vault initialised, `config` as its config.yaml.
  std::filesystem::path make_vault(std::string_view name, std::string_view config = "{}\n") const {
    std::filesystem::path vault = home() / name;
    std::filesystem::create_directories(vault);
    write_file(vault / "identity.age", "not read by these tests\n");
    write_file(vault / "config.yaml", config);
    return vault;
  }

  void write_profiles(std::string_view yaml) const {
    std::filesystem::create_directories(config_dir());
    write_file(config_dir() / "config.yaml", yaml);
  }

  // Runs the binary with the words; `env` adds "NAME=value" or removes "NAME".
  RunResult run(const std::vector<std::string>& words, const std::vector<std::string>& env = {},
                std::string_view input = {}) const {
    return run_under({}, words, env, input);
  }

  // run, with the binary started by the wrapper's words ("strace", ...).
  RunResult run_under(const std::vector<std::string>& wrapper,
                      const std::vector<std::string>& words,
                      const std::vector<std::string>& env = {}, std::string_view input = {}) const {
    std::vector<std::string> argv = wrapper;
    argv.push_back(QUILLBOX_BINARY);
    argv.insert(argv.end(), words.begin(), words.end());
    std::vector<std::string> vars = {"HOME=" + home().string(),
                                     "XDG_CONFIG_HOME",
                                     "XDG_DATA_HOME",
                                     "XDG_CACHE_HOME",
                                     "XDG_STATE_HOME=" + (home() / "state").string(),
                                     "QUILLBOX_VAULT",
                                     "QUILLBOX_PROFILE",
                                     "QUILLBOX_AGENT",
                                     "QUILLBOX_PASSPHRASE",
                                     "QUILLBOX_ALLOW_ENV_PASSPHRASE",
                                     "QUILLBOX_NO_PIPE_WARNING",
                                     "QUILLBOX_STARTUP_PROFILE_CHILD",
                                     "QUILLBOX_TEST_KEYRING=memory"};
    vars.insert(vars.end(), env.begin(), env.end());
    return run_program(argv, input, vars);
  }

 private:
  TempDir dir_;
};

}  // namespace quillbox::test
