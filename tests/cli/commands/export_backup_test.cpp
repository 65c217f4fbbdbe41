// `export` and `backup` end to end through the built binary over a real vault: the documents,
// the confirmation, the output file's rules, and a backup that restores.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "testing/cli_vault.hpp"

namespace quillbox::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWarning =
    "WARNING: Vault export produces unencrypted output. All secrets will be in plaintext.\n";

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(ExportCommand, DocumentOnStandardOutput) {
  CliVault vault;
  vault.write_entry("web", R"({"data":{"password":"p<1>","username":"u"}})");
  vault.write_entry("app/db", R"({"data":{"url":"x"}})");

  RunResult json = vault.run_unlocked({"export", "--format", "json", "--yes"});
  ASSERT_EQ(json.exit_status, 0) << json.err;
  EXPECT_EQ(json.err, kWarning);
  EXPECT_EQ(
      json.out,
      "[\n  {\n    \"data\": {\n      \"url\": \"x\"\n    },\n    \"path\": \"app/db\"\n  },\n"
      "  {\n    \"data\": {\n      \"password\": \"p\\u003c1\\u003e\",\n      \"username\": "
      "\"u\"\n    },\n    \"path\": \"web\"\n  }\n]\nExported 2 entries\n");

  RunResult csv = vault.run_unlocked(
      {"--quiet", "export", "--format", "csv", "--yes", "--mapping", "username=login"});
  ASSERT_EQ(csv.exit_status, 0) << csv.err;
  EXPECT_EQ(csv.out, "path,password,url,login\napp/db,,x,\nweb,p<1>,,u\n");
}

TEST(ExportCommand, ConfirmationAndRefusals) {
  CliVault vault;
  vault.write_entry("web", R"({"data":{"password":"p"}})");
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string input;
    int status;
    std::string err;  // the whole of standard error
  };
  const Case cases[] = {
      {"format in upper case",
       {"export", "--format", "JSON"},
       "",
       1,
       "Error: unsupported export format: JSON\n"},
      {"bad mapping before the warning",
       {"export", "--format", "json", "--mapping", "x"},
       "",
       1,
       ""},
      {"no",
       {"export", "--format", "json"},
       "yes\n",
       0,
       std::string(kWarning) + "Export all vault entries as plaintext? (y/N): Export canceled.\n"},
      {"end of input",
       {"export", "--format", "json"},
       "",
       1,
       std::string(kWarning) +
           "Export all vault entries as plaintext? (y/N): Error: export confirmation failed: "
           "read confirmation: EOF\n"},
  };
  for (const Case& c : cases) {
    RunResult result = vault.run_unlocked(c.words, c.input);
    EXPECT_EQ(result.exit_status, c.status) << c.name << "\n" << result.err;
    EXPECT_EQ(result.out, "") << c.name;
    if (std::string_view(c.name) == "bad mapping before the warning") {
      EXPECT_EQ(result.err.find("WARNING"), std::string::npos) << result.err;
      EXPECT_NE(result.err.find("Error: invalid mapping: "), std::string::npos) << result.err;
    } else {
      EXPECT_EQ(result.err.substr(0, c.err.size()), c.err) << c.name << "\n" << result.err;
    }
  }

  CliVault empty;
  RunResult none = empty.run_unlocked({"export", "--format", "json", "--yes"});
  EXPECT_EQ(none.exit_status, 0) << none.err;
  EXPECT_EQ(none.out, "No entries found in vault.\n");
}

TEST(ExportCommand, OutputFile) {
  CliVault vault;
  vault.write_entry("web", R"({"data":{"password":"p"}})");
  fs::path out = vault.home().home() / "export.json";
  RunResult created =
      vault.run_unlocked({"--output", out.string(), "export", "--format", "json", "--yes"});
  ASSERT_EQ(created.exit_status, 0) << created.err;
  EXPECT_EQ(created.out, "Exported 1 entries\n");
  EXPECT_NE(read_file(out).find("\"password\": \"p\""), std::string::npos);
  EXPECT_EQ(mode_of(out), 0600u);

  // An existing file keeps its permission bits; no temporary file stays beside it.
  fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  RunResult replaced =
      vault.run_unlocked({"--output", out.string(), "export", "--format", "csv", "--yes"});
  ASSERT_EQ(replaced.exit_status, 0) << replaced.err;
  EXPECT_EQ(read_file(out), "path,password\nweb,p\n");
  EXPECT_EQ(mode_of(out), 0640u);
  for (const auto& item : fs::directory_iterator(out.parent_path())) {
    EXPECT_FALSE(item.path().filename().string().starts_with(".tmp")) << item.path();
  }

  fs::path link = vault.home().home() / "link.json";
  fs::create_symlink(out, link);
  fs::path dir = vault.home().home() / "a-directory";
  fs::create_directories(dir);
  struct Case {
    fs::path target;
    std::string err;
  };
  const Case refusals[] = {
      {link, "create output file: " + link.string() + " is not a regular file"},
      {dir, "create output file: open " + dir.string() + ": is a directory"},
  };
  for (const Case& c : refusals) {
    RunResult result =
        vault.run_unlocked({"--output", c.target.string(), "export", "--format", "json", "--yes"});
    EXPECT_EQ(result.exit_status, 1) << c.target;
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
  }
  EXPECT_EQ(read_file(out), "path,password\nweb,p\n");
}

TEST(BackupCommand, WritesAnArchiveThatRestores) {
  CliVault vault;
  vault.write_entry("web", R"({"data":{"password":"p"}})");
  fs::path archive = vault.home().home() / "backup";
  RunResult made = vault.run({"backup", archive.string()});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  EXPECT_EQ(made.out, "Backup created: " + archive.string() + ".tar.gz\n");
  EXPECT_FALSE(fs::exists(archive.string() + ".tar.gz.manifest.json"));

  // With the configuration: approved (this vault asks nothing), warned about, listed.
  fs::path with_config = vault.home().home() / "with-config.tar.gz";
  RunResult config = vault.run({"--quiet", "backup", "--include-config", with_config.string()});
  ASSERT_EQ(config.exit_status, 0) << config.err;
  EXPECT_EQ(config.out, "");
  EXPECT_NE(config.err.find("Warning: Including config.yaml: it holds configuration that is not "
                            "encrypted by the vault."),
            std::string::npos)
      << config.err;

  // The restore opens the archive's identity to check its entries against its manifest.
  fs::path restored = vault.home().home() / "restored";
  RunResult back =
      vault.home().run({"--vault", restored.string(), "restore", archive.string() + ".tar.gz"},
                       CliVault::passphrase_env(kVaultPassphrase));
  ASSERT_EQ(back.exit_status, 0) << back.err;
  auto store = store::open_vault_store_read_only(restored.string());
  ASSERT_TRUE(store.has_value());
  store::SharedReadBudget budget;
  auto entry = store::load_entry(*store, "web", vault.identity(), budget);
  ASSERT_TRUE(entry.has_value()) << entry.error().display();

  RunResult missing = vault.home().run(
      {"--vault", (vault.home().home() / "none").string(), "backup", archive.string()});
  EXPECT_EQ(missing.exit_status, 3) << missing.err;
}

// An archive whose entry members differ from its own manifest is refused before anything is
// replaced: a changed entry file, an entry the manifest lists but the archive lacks, and an entry
// member the manifest does not list.
TEST(RestoreCommand, RefusesEntriesThatDisagreeWithTheArchivesManifest) {
  CliVault vault;
  vault.write_entry("web", R"({"data":{"password":"p"}})");
  fs::path backup = vault.home().home() / "backup.tar.gz";
  ASSERT_EQ(vault.run({"--quiet", "backup", backup.string()}).exit_status, 0);
  const std::string entry = read_file(vault.at("entries/web.age"));
  const std::string manifest = read_file(vault.at("manifest.age"));

  struct Case {
    const char* label;
    void (*change)(const fs::path& tree);
    bool over_the_vault;
    std::string reason;
  };
  const Case cases[] = {
      {"changed",
       [](const fs::path& tree) {
         std::string bytes = read_file(tree / "entries/web.age");
         bytes.back() ^= 0x01;
         write_file(tree / "entries/web.age", bytes);
       },
       true, "changed: web"},
      {"not listed",
       [](const fs::path& tree) {
         fs::copy_file(tree / "entries/web.age", tree / "entries/x.age");
       },
       true, "not listed: entries/x.age"},
      {"missing", [](const fs::path& tree) { fs::remove(tree / "entries/web.age"); }, false,
       "missing: web"},
  };
  for (const Case& c : cases) {
    fs::path tree = vault.home().home() / (std::string("tree-") + c.label);
    fs::create_directories(tree);
    RunResult unpacked = run_program({"tar", "-C", tree.string(), "-xzf", backup.string()});
    ASSERT_EQ(unpacked.exit_status, 0) << unpacked.err;
    c.change(tree);
    fs::path archive = vault.home().home() / (std::string(c.label) + ".tar.gz");
    std::vector<std::string> pack = {"tar", "-C", tree.string(), "-czf", archive.string()};
    for (const auto& item : fs::directory_iterator(tree)) {
      pack.push_back(item.path().filename().string());
    }
    ASSERT_EQ(run_program(pack).exit_status, 0) << c.label;

    fs::path target = c.over_the_vault ? vault.dir() : vault.home().home() / c.label;
    RunResult refused =
        vault.run_unlocked({"--vault", target.string(), "restore", archive.string()});
    EXPECT_EQ(refused.exit_status, 1) << c.label << ": " << refused.err;
    EXPECT_NE(refused.err.find("Error: restore failed: the archive's entries do not match its "
                               "manifest (" +
                               c.reason + "); the vault was not changed\n"),
              std::string::npos)
        << c.label << ": " << refused.err;
    EXPECT_EQ(read_file(vault.at("entries/web.age")), entry) << c.label;
    EXPECT_EQ(read_file(vault.at("manifest.age")), manifest) << c.label;
    EXPECT_FALSE(fs::exists(vault.at("entries/x.age"))) << c.label;
  }
  RunResult verified = vault.run_unlocked({"verify"});
  EXPECT_EQ(verified.exit_status, 0) << verified.err;
}

}  // namespace
}  // namespace quillbox::test
