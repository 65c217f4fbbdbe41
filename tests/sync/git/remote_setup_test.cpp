#include "sync/git/remote_setup.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/config_read.hpp"
#include "sync/git/git_repo.hpp"
#include "testing/fixed_environment.hpp"
#include "testing/git_sandbox.hpp"
#include "testing/testing.hpp"

namespace quillbox::sync {
namespace {

namespace fs = std::filesystem;

TEST(RemoteSetup, TargetsAndUrls) {
  test::FixedEnvironment env{{"USERNAME", "winuser"}};
  test::FixedEnvironment with_user{{"USER", "me"}, {"USERNAME", "winuser"}};
  struct Case {
    const char* target;
    const char* path_option;
    const test::FixedEnvironment* env;
    const char* user;
    const char* host;
    const char* path;
    const char* url;
  };
  const Case cases[] = {
      {"alice@host", nullptr, &env, "alice", "host", "~/quillbox-remote.git",
       "ssh://alice@host/~/quillbox-remote.git"},
      {"host", nullptr, &with_user, "me", "host", "~/quillbox-remote.git",
       "ssh://me@host/~/quillbox-remote.git"},
      {"host:/srv/v.git", nullptr, &env, "winuser", "host", "/srv/v.git",
       "ssh://winuser@host/srv/v.git"},
      {"@host:repos/v.git", nullptr, &env, "winuser", "host", "repos/v.git",
       "ssh://winuser@host/~/repos/v.git"},
      {"a@host:ignored", "~bob/v.git", &env, "a", "host", "~bob/v.git", "ssh://a@host/~bob/v.git"},
      {"a@host:", "", &env, "a", "host", "~/quillbox-remote.git",
       "ssh://a@host/~/quillbox-remote.git"},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> option;
    if (c.path_option) option = c.path_option;
    auto parsed = parse_ssh_target(c.target, option, *c.env);
    ASSERT_TRUE(parsed.has_value()) << c.target << ": " << parsed.error();
    EXPECT_EQ(parsed->user, c.user) << c.target;
    EXPECT_EQ(parsed->host, c.host) << c.target;
    EXPECT_EQ(parsed->path, c.path) << c.target;
    EXPECT_EQ(build_remote_url(*parsed), c.url) << c.target;
  }
  test::FixedEnvironment none;
  EXPECT_EQ(build_remote_url(parse_ssh_target("host", std::nullopt, none).value()),
            "ssh://host/~/quillbox-remote.git");
  for (const char* bad : {"alice@", "alice@:path", ":path"}) {
    EXPECT_EQ(
        parse_ssh_target(bad, std::nullopt, env).error(),
        std::string("invalid ssh-target: host must not be empty in ssh target \"") + bad + "\"");
  }
}

TEST(RemoteSetup, AutoPushIsSwitchedOnInTheUsersConfiguration) {
  test::TempDir home;
  ASSERT_TRUE(enable_auto_push_in_config(home.path().string()).has_value());
  fs::path file = home / ".quillbox/config.yaml";
  auto created = core::load_config(file.string());
  ASSERT_TRUE(created.has_value());
  ASSERT_TRUE(created->git.has_value());
  EXPECT_TRUE(created->git->auto_push);
  EXPECT_EQ(created->git->commit_template, "Update from Orvanel Vault");

  test::write_file(file, "git:\n  auto_push: false\n  author: Me\n");
  ASSERT_TRUE(enable_auto_push_in_config(home.path().string()).has_value());
  auto updated = core::load_config(file.string());
  ASSERT_TRUE(updated.has_value());
  EXPECT_TRUE(updated->git->auto_push);
  EXPECT_EQ(updated->git->author, "Me");

  test::write_file(file, "git: [unclosed\n");
  auto refused = enable_auto_push_in_config(home.path().string());
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("cannot save config: ")) << refused.error();
  EXPECT_EQ(test::read_file(file), "git: [unclosed\n");
}

TEST(RemoteSetup, InitAddsTheRemoteOnceAndRefusesPasswords) {
  test::GitSandbox sandbox;
  test::TempDir dir;
  fs::path vault = dir / "vault";
  GitRepo repo = sandbox.init_vault(vault);
  std::string home = sandbox.home.path().string();

  CommandText refused =
      run_remote_init(vault.string(), {.target = "https://a:pw@host/v.git"}, home, sandbox.runner);
  EXPECT_EQ(refused.error,
            "the remote URL stores a password in its userinfo (host host); remove it with 'git "
            "remote set-url' and use an SSH key or the git credential helper");

  CommandText added = run_remote_init(vault.string(), {.target = "me@example.invalid:repos/v.git"},
                                      home, sandbox.runner);
  EXPECT_FALSE(added.error.has_value()) << *added.error;
  EXPECT_EQ(added.out, "Remote \"origin\" added successfully.\n");
  EXPECT_EQ(added.err,
            "SSH target: me@example.invalid:repos/v.git\n"
            "Remote URL: ssh://me@example.invalid/~/repos/v.git\n"
            "Bare repo path: repos/v.git\n"
            "Create the bare repo on the remote with:\n"
            "  ssh example.invalid 'git init --bare repos/v.git'\n"
            "Then push with: quillbox git push\n");
  EXPECT_EQ(git_remote_get_url(repo, "origin").value(), "ssh://me@example.invalid/~/repos/v.git");
  EXPECT_TRUE(core::load_config(home + "/.quillbox/config.yaml")->git->auto_push);

  sandbox.git(vault, {"remote", "set-url", "origin", "https://me:pw@example.invalid/v.git"});
  CommandText again =
      run_remote_init(vault.string(), {.target = "me@example.invalid"}, home, sandbox.runner);
  EXPECT_EQ(again.error,
            "remote \"origin\" already exists with URL https://me:***@example.invalid/v.git. "
            "Remove it first to reconfigure.");

  test::TempDir plain;
  EXPECT_TRUE(run_remote_init(plain.path().string(), {.target = "h"}, home, sandbox.runner)
                  .error->starts_with("cannot check existing remotes: git repository path is "
                                      "invalid: "));
}

TEST(RemoteSetup, StatusInEveryFormat) {
  test::GitSandbox sandbox;
  test::TempDir dir;
  fs::path vault = dir / "vault";
  GitRepo repo = sandbox.init_vault(vault);
  std::string home = sandbox.home.path().string();
  struct Case {
    const char* format;
    const char* out;
    const char* err;
    const char* error;
  };
  const Case none[] = {
      {"", "No remote configured.\n",
       "Use 'quillbox remote init <ssh-target>' to configure a remote.\n", ""},
      {"json", "{\"configured\":false,\"message\":\"No remote configured\"}\n", "", ""},
      {"yaml", "configured: false\nmessage: No remote configured\n", "", ""},
      {"xml", "", "", "unknown output format: \"xml\" (valid: text, json, yaml)"},
  };
  for (const Case& c : none) {
    CommandText text = run_remote_status(vault.string(), c.format, false, home, sandbox.runner);
    EXPECT_EQ(text.out, c.out) << c.format;
    EXPECT_EQ(text.err, c.err) << c.format;
    EXPECT_EQ(text.error.value_or(""), c.error) << c.format;
  }

  // No configuration file: auto-push shows as disabled; a password in the URL is masked, then
  // refused.
  sandbox.git(vault, {"remote", "add", "origin", "https://me:pw@example.invalid/v.git"});
  const std::string refusal =
      "the remote URL stores a password in its userinfo (host example.invalid); remove it with "
      "'git remote set-url' and use an SSH key or the git credential helper";
  const Case configured[] = {
      {"text",
       "Remote configuration for \"origin\":\n  URL:      https://me:***@example.invalid/v.git\n"
       "  AutoPush: disabled\n",
       "", refusal.c_str()},
      {"json",
       "{\"configured\":true,\"remote\":{\"autoPush\":false,\"name\":\"origin\",\"url\":\"https:/"
       "/me:***@example.invalid/v.git\"}}\n",
       "", refusal.c_str()},
      {"yaml",
       "configured: true\nremote:\n    autoPush: false\n    name: origin\n    url: "
       "https://me:***@example.invalid/v.git\n",
       "", refusal.c_str()},
  };
  for (const Case& c : configured) {
    CommandText text = run_remote_status(vault.string(), c.format, false, home, sandbox.runner);
    EXPECT_EQ(text.out, c.out) << c.format;
    EXPECT_EQ(text.err, c.err) << c.format;
    EXPECT_EQ(text.error.value_or(""), c.error) << c.format;
  }

  sandbox.git(vault, {"remote", "set-url", "origin", "ssh://me@example.invalid/v.git"});
  fs::create_directories(sandbox.home / ".quillbox");
  test::write_file(sandbox.home / ".quillbox/config.yaml", "vault:\n  pseudonymize_paths: false\n");
  CommandText no_git_section = run_remote_status(vault.string(), "", false, home, sandbox.runner);
  EXPECT_NE(no_git_section.out.find("AutoPush: enabled"), std::string::npos) << no_git_section.out;
  CommandText quiet = run_remote_status(vault.string(), "", true, home, sandbox.runner);
  EXPECT_EQ(quiet.out + quiet.err, "");
  EXPECT_FALSE(quiet.error.has_value());
}

}  // namespace
}  // namespace quillbox::sync
