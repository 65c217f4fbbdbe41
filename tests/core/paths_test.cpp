#include "core/paths.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "testing/fixed_environment.hpp"
#include "testing/testing.hpp"

namespace quillbox::core {
namespace {

TEST(DerivePaths, ChoosesTheLayoutAndExpandsTheVaultOverride) {
  const PathSet xdg = {"/h/.config/orvanel-vault", "/h/.local/share/orvanel-vault",
                       "/h/.cache/orvanel-vault"};
  const PathSet legacy = {"/h/.quillbox", "/h/.quillbox", "/h/.cache/orvanel-vault"};
  auto with_vault = [](PathSet paths, std::string vault) {
    paths.vault_dir = std::move(vault);
    return paths;
  };
  struct Case {
    const char* name;
    // home, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, QUILLBOX_VAULT
    std::array<std::string, 5> vars;
    bool legacy_present;
    bool xdg_data_present;
    PathSet expected;
  } cases[] = {
      {"xdg defaults", {"/h"}, false, false, xdg},
      {"legacy layout keeps the xdg cache", {"/h"}, true, false, legacy},
      {"xdg data present wins over legacy", {"/h"}, true, true, xdg},
      {"no home: everything empty", {"", "/x", "/d", "/c", "/v"}, true, false, {}},
      {"relative xdg value is kept",
       {"/h", "conf"},
       false,
       false,
       {"conf/orvanel-vault", "/h/.local/share/orvanel-vault", "/h/.cache/orvanel-vault"}},
      {"trailing slash gives one slash",
       {"/h", "/x/", "/d", "/c"},
       false,
       false,
       {"/x/orvanel-vault", "/d/orvanel-vault", "/c/orvanel-vault"}},
      {"home with a trailing slash", {"/h/"}, false, false, xdg},
      {"override ~/ with white space around",
       {"/h", "", "", "", "  ~/v\t"},
       false,
       false,
       with_vault(xdg, "/h/v")},
      {"override ~ alone", {"/h", "", "", "", "~"}, false, false, with_vault(xdg, "/h")},
      {"override ~/ alone", {"/h", "", "", "", "~/"}, false, false, with_vault(xdg, "/h/")},
      {"override ~// gives the absolute rest",
       {"/h", "", "", "", "~//srv/v"},
       false,
       false,
       with_vault(xdg, "/srv/v")},
      {"override ~user is not expanded",
       {"/h", "", "", "", "~bob/v"},
       false,
       false,
       with_vault(xdg, "~bob/v")},
      {"override relative is kept",
       {"/h", "", "", "", "./v"},
       false,
       false,
       with_vault(xdg, "./v")},
      {"override of only white space keeps the default",
       {"/h", "", "", "", " \u3000\n"},
       true,
       false,
       legacy},
      {"override replaces the legacy vault",
       {"/h", "", "", "", "/v"},
       true,
       false,
       with_vault(legacy, "/v")},
  };
  for (const Case& c : cases) {
    PathEnvironment env;
    env.home = c.vars[0];
    env.xdg_config_home = c.vars[1];
    env.xdg_data_home = c.vars[2];
    env.xdg_cache_home = c.vars[3];
    env.vault_override = c.vars[4];
    env.legacy_present = c.legacy_present;
    env.xdg_data_present = c.xdg_data_present;
    EXPECT_EQ(derive_paths(env), c.expected) << c.name;
  }
}

TEST(PathsFromEnvironment, ReadsTheVariablesAndTestsTheDirectories) {
  test::TempDir tmp;
  const std::string home = tmp.path().string();
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    test::FixedEnvironment env;
    void (*prepare)(const fs::path& home);
    PathSet expected;
  } cases[] = {
      {"empty HOME falls back to USERPROFILE",
       {{"HOME", ""}, {"USERPROFILE", "/u"}},
       nullptr,
       {"/u/.config/orvanel-vault", "/u/.local/share/orvanel-vault", "/u/.cache/orvanel-vault"}},
      {"HOME that is not UTF-8 is skipped",
       {{"HOME", "/h\xff"}, {"USERPROFILE", "/u"}},
       nullptr,
       {"/u/.config/orvanel-vault", "/u/.local/share/orvanel-vault", "/u/.cache/orvanel-vault"}},
      {"no usable home", {{"QUILLBOX_VAULT", "/v"}, {"XDG_CONFIG_HOME", "/x"}}, nullptr, {}},
      {"vault override that is not UTF-8 is ignored",
       {{"HOME", "/h"}, {"QUILLBOX_VAULT", "/v\xc3"}},
       nullptr,
       {"/h/.config/orvanel-vault", "/h/.local/share/orvanel-vault", "/h/.cache/orvanel-vault"}},
      {"legacy directory",
       {{"HOME", home}},
       [](const fs::path& h) { fs::create_directory(h / ".quillbox"); },
       {home + "/.quillbox", home + "/.quillbox", home + "/.cache/orvanel-vault"}},
      {"legacy directory through a symbolic link",
       {{"HOME", home}},
       [](const fs::path& h) {
         fs::create_directory(h / "real");
         fs::create_directory_symlink(h / "real", h / ".quillbox");
       },
       {home + "/.quillbox", home + "/.quillbox", home + "/.cache/orvanel-vault"}},
      {"legacy name as a regular file",
       {{"HOME", home}},
       [](const fs::path& h) { test::write_file(h / ".quillbox", "x"); },
       {home + "/.config/orvanel-vault", home + "/.local/share/orvanel-vault",
        home + "/.cache/orvanel-vault"}},
      {"dangling legacy link",
       {{"HOME", home}},
       [](const fs::path& h) { fs::create_directory_symlink(h / "gone", h / ".quillbox"); },
       {home + "/.config/orvanel-vault", home + "/.local/share/orvanel-vault",
        home + "/.cache/orvanel-vault"}},
      {"both present: xdg wins",
       {{"HOME", home}},
       [](const fs::path& h) {
         fs::create_directory(h / ".quillbox");
         fs::create_directories(h / ".local/share/orvanel-vault");
       },
       {home + "/.config/orvanel-vault", home + "/.local/share/orvanel-vault",
        home + "/.cache/orvanel-vault"}},
      {"XDG_DATA_HOME decides the data test",
       {{"HOME", home}, {"XDG_DATA_HOME", home + "/d"}},
       [](const fs::path& h) {
         fs::create_directory(h / ".quillbox");
         fs::create_directories(h / "d/orvanel-vault");
       },
       {home + "/.config/orvanel-vault", home + "/d/orvanel-vault",
        home + "/.cache/orvanel-vault"}},
  };
  for (Case& c : cases) {
    for (const auto& entry : fs::directory_iterator(tmp.path())) fs::remove_all(entry.path());
    if (c.prepare != nullptr) c.prepare(tmp.path());
    EXPECT_EQ(paths_from_environment(c.env), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace quillbox::core
