// verify end to end: entry files changed, added and removed behind the store's back.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "store/vault/vault_store.hpp"
#include "testing/cli_vault.hpp"

namespace quillbox::test {
namespace {

namespace fs = std::filesystem;

std::string stderr_line(const std::string& line) { return line + "\n"; }

const std::string kRebuilt = "Manifest rebuilt from on-disk entries.\n";
const std::string kNoManifest =
    "No manifest found. Run `quillbox verify --rebuild` to create one from on-disk entries.\n";
const std::string kUnknownHint =
    "\nHint: run `quillbox verify --rebuild` to add these entries to the manifest.\n";

std::string summary(int match, int missing, int tampered, int unknown) {
  return "Manifest verification: " + std::to_string(match) + " entries match, " +
         std::to_string(missing) + " missing, " + std::to_string(tampered) + " tampered, " +
         std::to_string(unknown) + " unknown\n";
}

// Steps on one vault, each changing it further.
struct Step {
  const char* name;
  std::function<void(const CliVault&)> change;
  std::vector<std::string> words;
  int status;
  std::string err;
};

TEST(VerifyCommand, ReportsWhatChangedBehindTheStore) {
  CliVault vault;
  vault.write_entry("work/aws", R"({"data":{"password":"first"}})");
  vault.write_entry("mail", R"({"data":{"password":"second"}})");
  auto nothing = [](const CliVault&) {};
  const std::string tampered = "\nTampered entries:\n  - work/aws (hash mismatch)\n";
  const std::string failed =
      stderr_line("Error: manifest integrity check failed: 1 tampered entries");
  const Step steps[] = {
      {"untouched", nothing, {"verify"}, 0, summary(2, 0, 0, 0)},
      {"file added",
       [](const CliVault& v) {
         fs::copy_file(v.at("entries/mail.age"), v.at("entries/extra.age"));
       },
       {"verify"},
       0,
       summary(2, 0, 0, 1) + "\nUnknown entries (not in manifest):\n  - extra.age\n" +
           kUnknownHint},
      {"rebuilt, then checked",
       nothing,
       {"verify", "--rebuild"},
       0,
       kRebuilt + summary(3, 0, 0, 0)},
      {"file changed",
       [](const CliVault& v) {
         fs::copy_file(v.at("entries/mail.age"), v.at("entries/work/aws.age"),
                       fs::copy_options::overwrite_existing);
       },
       {"verify"},
       1,
       summary(2, 0, 1, 0) + tampered + failed},
      {"file removed",
       [](const CliVault& v) { fs::remove(v.at("entries/mail.age")); },
       {"verify"},
       1,
       summary(1, 1, 1, 0) + "\nMissing entries:\n  - mail\n" + tampered + failed},
      {"manifest removed",
       [](const CliVault& v) { fs::remove(v.at("manifest.age")); },
       {"verify"},
       0,
       kNoManifest},
      {"rebuild only", nothing, {"verify", "--rebuild-only"}, 0, kRebuilt},
      {"checked against the rebuilt manifest", nothing, {"verify"}, 0, summary(2, 0, 0, 0)},
      {"pseudonymized files without the flag",
       [](const CliVault& v) {
         write_file(v.at(store::kLayoutMarkerName), store::kLayoutMarkerContent);
       },
       {"verify"},
       1,
       stderr_line("Error: pseudonymized layout without vault.pseudonymize_paths; set the flag "
                   "before verify or rebuild")},
  };
  for (const Step& step : steps) {
    step.change(vault);
    RunResult r = vault.run_unlocked(step.words);
    EXPECT_EQ(r.exit_status, step.status) << step.name << "\n" << r.err;
    EXPECT_EQ(r.err, step.err) << step.name;
    EXPECT_EQ(r.out, "") << step.name;
  }
}

TEST(VerifyCommand, ALockedVaultAsksForThePassphrase) {
  CliVault vault;
  RunResult r = vault.run({"verify"});
  EXPECT_EQ(r.exit_status, 4);
  EXPECT_EQ(r.err, "Passphrase: " + stderr_line("Error: read passphrase: read Passphrase: EOF") +
                       "Unlock with 'quillbox unlock'. For non-interactive use, set "
                       "QUILLBOX_PASSPHRASE together with QUILLBOX_ALLOW_ENV_PASSPHRASE=1 (or "
                       "security.allow_env_passphrase: true in config.yaml) \u2014 the passphrase "
                       "variable alone is ignored.\n");
  QuillboxHome home;
  RunResult missing = home.run({"--vault", (home.home() / "none").string(), "verify"});
  EXPECT_EQ(missing.exit_status, 3);
  EXPECT_EQ(missing.err, stderr_line("Error: vault not initialized. Run 'quillbox init' first") +
                             "Run 'quillbox init' for a quick start.\n");
}

}  // namespace
}  // namespace quillbox::test
