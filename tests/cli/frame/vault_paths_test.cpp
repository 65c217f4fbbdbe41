#include "cli/frame/vault_paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/config_read.hpp"
#include "testing/fixed_environment.hpp"
#include "testing/testing.hpp"

namespace quillbox::cli {
namespace {

using test::FixedEnvironment;

struct ExpandCase {
  std::string path;
  std::string home;
  std::string expected;  // an error text when it does not start with "/" or "."
};

TEST(VaultPaths, ExpandsHomeAndCleansLikeGo) {
  const ExpandCase cases[] = {
      {"~", "/home/u/", "/home/u/"},
      {"~/", "/home/u/", "/home/u"},
      {"~/v/../w", "/home/u", "/home/u/w"},
      {"~//abs/x", "/home/u", "/abs/x"},
      {"~user/x", "/home/u", "~user/x"},
      {"a//b/./c/", "/home/u", "a/b/c"},
      {"x/../../..", "/home/u", "../.."},
      {"/../etc", "/home/u", "/etc"},
      {"", "/home/u", "."},
      {"~", "", "cannot determine home directory"},
      {"~/x", "", "cannot determine home directory"},
      {"a\xff", "/home/u", "vault path must be UTF-8"},
  };
  for (const ExpandCase& c : cases) {
    FixedEnvironment env;
    if (!c.home.empty()) env.set("HOME", c.home);
    auto expanded = expand_vault_path(c.path, env);
    std::string got = expanded ? *expanded : expanded.error();
    EXPECT_EQ(got, c.expected) << "path " << c.path;
  }
}

// A home with a profiles file; each case adds its variables and options.
class Resolution : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(config_dir());
    std::filesystem::create_directories(home() / ".local/share/orvanel-vault");
  }
  std::filesystem::path home() const { return dir_.path(); }
  std::filesystem::path config_dir() const { return home() / ".config/orvanel-vault"; }
  void profiles(std::string_view yaml) const {
    test::write_file(config_dir() / "config.yaml", yaml);
  }

  FixedEnvironment env(
      std::initializer_list<std::pair<const std::string, std::string>> vars) const {
    FixedEnvironment e(vars);
    e.set("HOME", home().string());
    return e;
  }
  std::string resolved(const VaultSelection& selection, const FixedEnvironment& e) const {
    auto path = resolve_vault_path(selection, e);
    return path ? *path : "error: " + path.error();
  }
  std::string fallback() const { return (home() / ".local/share/orvanel-vault").string(); }

  test::TempDir dir_;
};

struct ResolveCase {
  const char* name;
  VaultSelection selection;
  std::initializer_list<std::pair<const std::string, std::string>> vars;
  std::string expected;  // relative to HOME when it does not start with "/", "." or "error"
};

TEST_F(Resolution, FollowsThePrecedenceOfOptionsVariablesAndProfiles) {
  profiles(
      "defaultProfile: home\nprofiles:\n  work:\n    vault: ~/work\n  home:\n    vault: ~/h\n"
      "  empty:\n    vault: \"\"\n  tilde:\n    vault: \"~\"\n");
  std::string h = home().string();
  const ResolveCase cases[] = {
      {"empty --vault is the working directory", {"", "work"}, {{"QUILLBOX_VAULT", "/env"}}, "."},
      {"--vault wins", {"/opt/v/", std::nullopt}, {{"QUILLBOX_VAULT", "\xff"}}, "/opt/v"},
      {"QUILLBOX_VAULT trimmed", {}, {{"QUILLBOX_VAULT", "  /env/v \t"}}, "/env/v"},
      {"QUILLBOX_VAULT not UTF-8",
       {std::nullopt, "work"},
       {{"QUILLBOX_VAULT", "\xff"}},
       "error: vault path must be UTF-8"},
      {"blank QUILLBOX_VAULT falls through",
       {std::nullopt, "work"},
       {{"QUILLBOX_VAULT", "  "}},
       h + "/work"},
      {"profile trimmed", {std::nullopt, " work "}, {}, h + "/work"},
      {"blank profile option gives way to the variable",
       {std::nullopt, "  "},
       {{"QUILLBOX_PROFILE", "work"}},
       h + "/work"},
      {"non-UTF-8 variable is ignored", {}, {{"QUILLBOX_PROFILE", "\xff"}}, h + "/h"},
      {"names are case-sensitive", {std::nullopt, "Work"}, {}, "error: profile \"Work\" not found"},
      {"empty vault path",
       {std::nullopt, "empty"},
       {},
       "error: profile \"empty\" has no vault path configured"},
      {"tilde is HOME as written", {std::nullopt, "tilde"}, {}, h},
      {"default profile", {}, {}, h + "/h"},
  };
  for (const ResolveCase& c : cases) {
    EXPECT_EQ(resolved(c.selection, env(c.vars)), c.expected) << c.name;
  }
}

TEST_F(Resolution, ADefaultProfileThatCannotBeUsedIsPassedOverSilently) {
  const std::pair<const char*, const char*> files[] = {
      {"unknown default", "defaultProfile: nope\nprofiles:\n  a:\n    vault: /a\n"},
      {"empty vault", "defaultProfile: a\nprofiles:\n  a:\n    vault: \"\"\n"},
      {"no profiles", "defaultProfile: a\n"},
      {"does not parse", "defaultProfile: [\n"},
  };
  for (const auto& [name, yaml] : files) {
    profiles(yaml);
    EXPECT_EQ(resolved({}, env({})), fallback()) << name;
  }
  std::filesystem::remove(config_dir() / "config.yaml");
  EXPECT_EQ(resolved({}, env({})), fallback());
  EXPECT_EQ(resolved({std::nullopt, "work"}, env({})),
            "error: cannot load config: read config: No such file or directory (os error 2)");
}

TEST_F(Resolution, WithoutHomeTheFallbackFails) {
  FixedEnvironment bare;
  EXPECT_EQ(resolved({}, bare), "error: cannot determine home directory");
}

TEST_F(Resolution, TheEarlyResolutionDiscardsWarnings) {
  // envWhitelist draws a deprecation warning from the configuration reader.
  profiles("envWhitelist: [A]\nprofiles:\n  work:\n    vault: /w\n");
  struct Collect final : core::ConfigWarningSink {
    void warn(std::string_view text) override { seen.emplace_back(text); }
    std::vector<std::string> seen;
  };
  test::in_child_process([&] {
    Collect sink;
    core::install_config_warning_sink(sink);
    auto early = resolve_vault_path_early({std::nullopt, "work"}, env({}));
    ASSERT_TRUE(early.has_value());
    EXPECT_EQ(*early, "/w");
    EXPECT_TRUE(sink.seen.empty());
    EXPECT_TRUE(resolve_vault_path({std::nullopt, "work"}, env({})).has_value());
    EXPECT_EQ(sink.seen.size(), 1u);
  });
}

// The config commands work on the vault every other command finds: before, with nothing named,
// they read a config.yaml that `init` never wrote.
TEST_F(Resolution, TheConfigCommandsUseTheVaultEveryCommandFinds) {
  profiles("defaultProfile: work\nprofiles:\n  work:\n    vault: /w\n");
  struct Case {
    const char* name;
    VaultSelection selection;
    std::initializer_list<std::pair<const std::string, std::string>> vars;
    std::string expected;  // "none" for no vault
  };
  const Case cases[] = {
      {"nothing named: the default profile", {}, {}, "/w"},
      {"blank variable", {}, {{"QUILLBOX_VAULT", "  "}}, "/w"},
      {"blank profile option", {std::nullopt, " "}, {}, "/w"},
      {"empty --vault", {"", std::nullopt}, {{"QUILLBOX_VAULT", "/env"}}, "."},
      {"profile option", {std::nullopt, "work"}, {}, "/w"},
      {"profile variable", {}, {{"QUILLBOX_PROFILE", "work"}}, "/w"},
      {"unknown profile variable",
       {},
       {{"QUILLBOX_PROFILE", "x"}},
       "error: profile \"x\" not found"},
      {"vault variable not UTF-8",
       {},
       {{"QUILLBOX_VAULT", "\xfe"}},
       "error: vault path must be UTF-8"},
  };
  for (const Case& c : cases) {
    auto vault = resolve_vault_path_for_config(c.selection, env(c.vars));
    std::string got = !vault ? "error: " + vault.error() : vault->value_or("none");
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(VaultPaths, AnInitialisedVaultHoldsTwoRegularFiles) {
  test::TempDir dir;
  auto vault = dir.path().string();
  auto empty = require_initialized_vault(vault);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message, "vault not initialized. Run 'quillbox init' first");
  EXPECT_EQ(empty.error().kind, CommandErrorKind::kNotInitialized);
  EXPECT_EQ(empty.error().exit_code, 3);
  // With the vault's other files there, init would refuse: the vault is damaged, not new.
  test::write_file(dir / "config.yaml", "{}\n");
  auto missing = require_initialized_vault(vault);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message,
            "vault is damaged: " + vault +
                "/identity.age is missing; restore it from a backup ('quillbox "
                "init' does not overwrite an existing vault)");
  std::filesystem::create_directory(dir / "identity.age");
  auto refused = require_initialized_vault(vault);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message,
            "vault is damaged: " + vault + "/identity.age is not a regular file");
  EXPECT_EQ(refused.error().kind, CommandErrorKind::kGeneral);
  EXPECT_EQ(refused.error().exit_code, 1);
  std::filesystem::remove(dir / "identity.age");
  test::write_file(dir / "real-identity", "x");
  std::filesystem::create_symlink(dir / "real-identity", dir / "identity.age");
  EXPECT_TRUE(require_initialized_vault(vault).has_value());
}

}  // namespace
}  // namespace quillbox::cli
