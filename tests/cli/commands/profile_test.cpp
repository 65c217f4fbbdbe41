// The profile command end to end, through the built binary.
#include <gtest/gtest.h>

#include <filesystem>

#include "testing/quillbox_home.hpp"
#include "testing/testing.hpp"

namespace quillbox::test {
namespace {

namespace fs = std::filesystem;

TEST(ProfileCommand, AddUseAndListInTheLegacyFile) {
  QuillboxHome home;
  fs::create_directories(home.home() / ".quillbox");
  fs::path legacy = home.home() / ".quillbox/config.yaml";

  RunResult r = home.run({"profile", "list"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out,
            "No profiles configured.\nUse 'quillbox profile add <name> --vault <path>' to "
            "create a profile.\n");

  r = home.run({"--vault", "/vaults/work", "profile", "add", "  work  "});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "Profile work added with vault /vaults/work\n");
  r = home.run({"--vault", "/v/p", "profile", "add", "personal-long-name"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  r = home.run({"--quiet", "profile", "use", "work"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(file_mode(legacy) & 0777, 0600u);

  r = home.run({"--quiet", "profile", "list"});
  EXPECT_EQ(r.out,
            "NAME                VAULT PATH    DEFAULT\n"
            "personal-long-name  /v/p          \n"
            "work                /vaults/work  *\n");

  r = home.run({"--vault", "/x", "profile", "add", "work"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "Error: profile work already exists\n");
  struct Case {
    std::vector<std::string> words;
    std::string error;
  } cases[] = {
      {{"--vault", "/x", "profile", "add", "   "}, "profile name cannot be empty"},
      {{"--vault", "", "profile", "add", "nov"}, "--vault is required"},
      {{"profile", "use", "ghost"}, "profile ghost not found"},
  };
  for (const Case& c : cases) {
    r = home.run(c.words);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "Error: " + c.error + "\n");
  }
  // The vault choice reads the default profile the command wrote.
  EXPECT_NE(read_file(legacy).find("defaultProfile: work"), std::string::npos);
}

// A fresh install keeps its profiles in the configuration directory, and add, list, use and the
// vault choice all read that one file (before, list and use read only ~/.quillbox).
TEST(ProfileCommand, OnAFreshInstallProfilesLiveInTheConfigurationDirectory) {
  QuillboxHome home;
  RunResult r = home.run({"--vault", "/vaults/a", "profile", "add", "a"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  fs::path written = home.home() / ".config/orvanel-vault/config.yaml";
  ASSERT_TRUE(fs::exists(written));
  EXPECT_NE(read_file(written).find("/vaults/a"), std::string::npos);
  EXPECT_FALSE(fs::exists(home.home() / ".quillbox"));
  r = home.run({"--quiet", "profile", "list"});
  EXPECT_EQ(r.out, "NAME  VAULT PATH  DEFAULT\na     /vaults/a   \n");
  r = home.run({"--vault", "/elsewhere", "profile", "add", "a"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("Error: profile a already exists"), std::string::npos) << r.err;
  r = home.run({"profile", "use", "a"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "Default profile set to a\n");
  // Commands that name no vault now use the profile's.
  r = home.run({"config", "get", "vaultDir"});
  EXPECT_NE(r.err.find("/vaults/a/config.yaml"), std::string::npos) << r.err;

  write_file(written, "profiles:\n  - a\n");
  r = home.run({"--vault", "/v", "profile", "add", "b"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("Error: cannot load config: yaml: unmarshal errors:"), std::string::npos)
      << r.err;
  EXPECT_EQ(read_file(written), "profiles:\n  - a\n");

  r = home.run({"profile", "list"}, {"HOME="});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("Error: cannot determine home directory"), std::string::npos);
}

}  // namespace
}  // namespace quillbox::test
