// The checks that read the vault's entries (the manifest and the two password checks), through
// the built binary: with the passphrase allowed in the environment, and with a real unlock
// session in gnome-keyring, which is how a user runs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "json/reader.hpp"
#include "testing/cli_vault.hpp"
#include "testing/keyring_session.hpp"

namespace quillbox::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kChecks = "vault.manifest.intact,password.*";

// id -> "status: message" of a JSON report.
std::map<std::string, std::string> findings(const RunResult& r) {
  std::map<std::string, std::string> out;
  auto doc = json::parse_json(r.out);
  EXPECT_TRUE(doc.has_value()) << r.out << r.err;
  if (!doc) return out;
  for (const json::JsonValue& result : doc->as_object().find("results")->as_array()) {
    const json::JsonObject& o = result.as_object();
    out[o.find("id")->as_string()] =
        o.find("status")->as_string() + ": " + o.find("message")->as_string();
  }
  return out;
}

const std::string kLockedNote = "warn: no active session — run `quillbox unlock` first";

TEST(DoctorEntryChecks, ReadTheVaultWhenItOpensWithoutAPrompt) {
  CliVault vault;
  const std::string strong = R"({"data":{"password":"Xq7#mL2!xR9$wT4kZZ","username":"o"}})";
  vault.write_entry("github", strong);
  vault.write_entry("work/git", strong);
  vault.write_entry("mail", R"({"data":{"password":"hunter2"}})");
  vault.write_entry("bank", R"({"data":{"password":"Hh8@kP3&vN6%qW1zYY"}})");
  vault.write_entry("note", R"({"data":{"text":"no password here"}})");
  const fs::path entries = vault.at("entries");
  const std::string config = read_file(vault.at("config.yaml"));

  struct Case {
    const char* name;
    std::function<void()> change, undo;
    bool unlocked;
    int status;
    std::map<std::string, std::string> expected;
  };
  const std::string weak = "warn: 1 weak password(s): mail";
  const std::string reused = "warn: 1 password(s) used by more than one entry: github and work/git";
  const std::string pending = "warn: not checked: an interrupted change is waiting to be settled";
  const Case cases[] = {
      {"as written",
       [] {},
       [] {},
       true,
       0,
       {{"vault.manifest.intact", "ok: 5 entries match the manifest"},
        {"password.strength", weak},
        {"password.reuse", reused}}},
      {"a file replaced by another entry's",
       [&] {
         fs::copy_file(entries / "bank.age", entries / "bank.keep");
         fs::copy_file(entries / "mail.age", entries / "bank.age",
                       fs::copy_options::overwrite_existing);
       },
       [&] { fs::rename(entries / "bank.keep", entries / "bank.age"); },
       true,
       1,
       {{"vault.manifest.intact", "fail: 1 tampered entries (hash mismatch): bank"},
        {"password.strength", "warn: 2 weak password(s): bank, mail"},
        {"password.reuse",
         "warn: 2 password(s) used by more than one entry: bank and mail; github and work/git"}}},
      {"a file gone and a stray one",
       [&] { fs::rename(entries / "mail.age", entries / "stray.age"); },
       [&] { fs::rename(entries / "stray.age", entries / "mail.age"); },
       true,
       0,
       {{"vault.manifest.intact",
         "warn: 4 entries match the manifest; missing: mail; not in the manifest: stray.age"},
        {"password.strength", "warn: 1 weak password(s): stray"},
        {"password.reuse", reused}}},
      {"an interrupted change",
       [&] { write_file(vault.at(".manifest.pending"), "staged"); },
       [&] { fs::remove(vault.at(".manifest.pending")); },
       true,
       0,
       {{"vault.manifest.intact",
         "warn: not verified: an interrupted change is waiting to be settled"},
        {"password.strength", pending},
        {"password.reuse", pending}}},
      {"values need an approval",
       [&] {
         write_file(vault.at("config.yaml"), config + "security:\n  value_approval: required\n");
       },
       [&] { write_file(vault.at("config.yaml"), config); },
       true,
       0,
       {{"vault.manifest.intact", "ok: 5 entries match the manifest"},
        {"password.strength",
         "warn: not checked: security.value_approval requires an approval to read values, which "
         "doctor does not ask for"},
        {"password.reuse",
         "warn: not checked: security.value_approval requires an approval to read values, which "
         "doctor does not ask for"}}},
      {"no session and no passphrase",
       [] {},
       [] {},
       false,
       0,
       {{"vault.manifest.intact", kLockedNote},
        {"password.strength", kLockedNote},
        {"password.reuse", kLockedNote}}},
  };
  for (const Case& c : cases) {
    c.change();
    std::vector<std::string> words = {"doctor", "--only", std::string(kChecks), "--json"};
    RunResult r = c.unlocked ? vault.run_unlocked(words) : vault.run(words, "");
    EXPECT_EQ(r.exit_status, c.status) << c.name << "\n" << r.err;
    EXPECT_EQ(findings(r), c.expected) << c.name;
    c.undo();
  }
  // Looking changed nothing: every file is as it was written.
  RunResult again = vault.run_unlocked({"doctor", "--only", "vault.manifest.intact", "--strict"});
  EXPECT_EQ(again.exit_status, 0) << again.out << again.err;
}

// The way a user runs it: `quillbox unlock`, then the doctor reads the session; after `lock` the
// same checks say why they did not run, and --strict counts that.
TEST(DoctorEntryChecks, UseTheUnlockSession) {
  if (!keyring_daemon_installed()) {
    GTEST_SKIP() << "gnome-keyring-daemon is not installed";
  }
  CliVault vault;
  vault.write_entry("github", R"({"data":{"password":"Xq7#mL2!xR9$wT4kZZ"}})");
  const char* const script = R"sh(
printf "correct horse battery\n" | "$Q" unlock >/dev/null 2>&1 || exit 98
"$Q" doctor --only 'vault.*' --strict </dev/null >/dev/null 2>&1; echo "vault $?"
"$Q" doctor --only 'vault.manifest.intact,password.*' </dev/null 2>&1 | grep '✓'
"$Q" lock >/dev/null 2>&1
out=$("$Q" doctor --only 'vault.manifest.intact' --strict </dev/null 2>&1)
echo "locked $? $(printf '%s' "$out" | grep -c 'no active session')"
)sh";
  RunResult r = run_in_keyring_session({vault.home().home(), vault.dir().string(), script});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out,
            "vault 0\n"
            " ✓  Entry manifest integrity                 1 entries match the manifest\n"
            " ✓  Weak password detection                  all entries meet password strength "
            "requirements (1 password(s) checked)\n"
            " ✓  Password reuse detection                 no reused passwords detected (1 "
            "password(s) checked)\n"
            "locked 7 1\n")
      << r.err;
}

}  // namespace
}  // namespace quillbox::test
