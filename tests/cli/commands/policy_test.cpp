#include "cli/commands/policy.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/fixed_environment.hpp"
#include "testing/quillbox_home.hpp"
#include "testing/testing.hpp"

namespace quillbox::cli {
namespace {

namespace fs = std::filesystem;
using test::QuillboxHome;
using test::RunResult;

constexpr std::string_view kPolicy =
    "version: \"2024-01\"\n"
    "description: team rules\n"
    "rules:\n"
    "  - name: read-dev\n"
    "    priority: 10\n"
    "    action: allow\n"
    "    conditions:\n"
    "      path: dev/*\n"
    "  - name: deny-rest\n"
    "    action: deny\n";

TEST(PolicyPaths, NamesAndSourcePaths) {
  struct Case {
    const char* name;
    std::string want;  // the path, or the error
  } cases[] = {
      {"dev.YAML", "/p/dev.YAML"},
      {"a.yml", "/p/a.yml"},
      {"dev.txt", "policy name dev.txt must end in .yaml or .yml"},
      {".yaml", "policy name .yaml must end in .yaml or .yml"},
      {"../x.yaml", "policy name ../x.yaml must be a bare file name without path separators"},
      {"sub/x.yaml", "policy name sub/x.yaml must be a bare file name without path separators"},
      {"a\\b.yaml", "policy name a\\b.yaml must be a bare file name without path separators"},
      {"..", "policy name .. must be a bare file name without path separators"},
      {"", "policy name  must be a bare file name without path separators"},
  };
  for (const Case& c : cases) {
    auto got = policy_file_path("/p", c.name);
    EXPECT_EQ(got ? *got : got.error(), c.want) << c.name;
  }
  test::FixedEnvironment env{{"HOME", "/home/u"}};
  EXPECT_EQ(*policy_source_path("~//p/../q.yaml", env), "/home/u/q.yaml");
  EXPECT_EQ(*policy_source_path("rel/~x.yaml", env), "rel/~x.yaml");
  EXPECT_EQ(policy_source_path("~/x", test::FixedEnvironment{}).error(),
            "cannot determine home directory");
  EXPECT_EQ(policy_source_path("\xff", env).error(), "policy path must be UTF-8");
}

TEST(PolicyCommand, ValidateApplyListRemove) {
  QuillboxHome home;
  fs::path vault = home.make_vault("v");
  test::write_file(home.home() / "team.YAML", kPolicy);
  std::string file = (home.home() / "team.YAML").string();
  std::vector<std::string> v = {"--vault", vault.string(), "--quiet"};
  auto words = [&](std::vector<std::string> rest) {
    std::vector<std::string> out = v;
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
  };

  RunResult r = home.run(words({"policy", "validate", file}));
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "\u2705 Policy 2024-01 is valid\n   Description: team rules\n   Rules: 2\n"
            "   - read-dev (priority: 10, action: allow)\n"
            "   - deny-rest (priority: 0, action: deny)\n");

  r = home.run(words({"policy", "list"}));
  EXPECT_EQ(r.err, "No policies directory found.\n");

  r = home.run(words({"policy", "apply", file}));
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "\u2705 Policy 2024-01 applied (2 rules)\n");
  EXPECT_EQ(test::read_file(vault / "policies/team.YAML"), kPolicy);
  EXPECT_EQ(test::file_mode(vault / "policies") & 0777, 0700u);

  test::write_file(vault / "policies/a.yml", "x");
  test::write_file(vault / "policies/notes.txt", "x");
  fs::create_directory(vault / "policies/sub");
  r = home.run(words({"policy", "list"}));
  EXPECT_EQ(r.err, "  - a.yml\n  - notes.txt\n  - team.YAML\n");

  r = home.run(words({"policy", "remove", "team.YAML"}));
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "\u2705 Policy team.YAML removed\n");
  EXPECT_FALSE(fs::exists(vault / "policies/team.YAML"));

  r = home.run(words({"policy", "remove", "gone.yaml"}));
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "Error: policy gone.yaml not found\n");
  r = home.run(words({"policy", "remove", "dev.txt"}));
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
            "Error: policy name dev.txt must end in .yaml or .yml");
}

TEST(PolicyCommand, RefusesInvalidFilesAndSymlinks) {
  QuillboxHome home;
  fs::path vault = home.make_vault("v");
  std::string bad = (home.home() / "bad.yaml").string();
  test::write_file(bad, "version: \"\"\nrules: []\n");
  RunResult r = home.run({"--vault", vault.string(), "policy", "apply", bad});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_TRUE(r.err.starts_with("\u274c Policy validation failed for " + bad +
                                "\nError: validate policy: "))
      << r.err;
  EXPECT_FALSE(fs::exists(vault / "policies"));

  std::string missing = (home.home() / "none.yaml").string();
  r = home.run({"policy", "validate", missing});
  EXPECT_NE(r.err.find("Error: read policy file: open " + missing + ": no such file or directory"),
            std::string::npos)
      << r.err;

  fs::create_directory(home.home() / "elsewhere");
  fs::create_directory_symlink(home.home() / "elsewhere", vault / "policies");
  test::write_file(home.home() / "ok.yaml", kPolicy);
  r = home.run({"--vault", vault.string(), "policy", "apply", (home.home() / "ok.yaml").string()});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("Error: create policies directory: refusing a symlinked directory"),
            std::string::npos)
      << r.err;
  r = home.run({"--vault", vault.string(), "policy", "remove", "ok.yaml"});
  EXPECT_NE(r.err.find("Error: policies directory is a symlink"), std::string::npos) << r.err;
  EXPECT_TRUE(test::names_in(home.home() / "elsewhere").empty());
}

}  // namespace
}  // namespace quillbox::cli
