// recipients list, add and remove end to end; the age tool checks who can open the entry files.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "crypto/age/identities.hpp"
#include "testing/age_keys.hpp"
#include "testing/cli_vault.hpp"
#include "testing/command_lines.hpp"

namespace quillbox::test {
namespace {

std::string stderr_line(const std::string& line) { return line + "\n"; }

std::string hybrid_recipient() {
  std::uint8_t seed[32] = {7};
  auto identity = crypto::Identity::from_hybrid_seed(ByteView(seed, sizeof seed));
  EXPECT_TRUE(identity.has_value());
  return crypto::format_recipient(identity->recipient());
}

// Whether the age tool opens the vault file with the identity.
bool age_opens(const CliVault& vault, std::string_view file, std::string_view identity) {
  TempDir dir;
  write_file(dir / "key.txt", std::string(identity) + "\n");
  RunResult r = run_program(
      {"age", "-d", "-i", (dir / "key.txt").string(), "-o", "/dev/null", vault.at(file).string()});
  return r.exit_status == 0;
}

struct Case {
  std::vector<std::string> words;
  std::string input;
  int status;
  std::string out;
  std::string err;
};

void expect_runs(const CliVault& vault, std::span<const Case> cases) {
  for (const Case& c : cases) {
    RunResult r = vault.run_unlocked(c.words, c.input);
    EXPECT_EQ(r.exit_status, c.status) << joined(c.words) << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << joined(c.words);
    EXPECT_EQ(r.err, c.err) << joined(c.words);
  }
}

TEST(RecipientsList, EveryOutputForm) {
  CliVault vault({"--recipient-type", "x25519"});
  const std::string key(kAgeRecipient);
  const std::string empty_text =
      "No recipients configured.\nUse 'quillbox recipients add <public-key>' to add a recipient.\n";
  const Case empty[] = {
      {{"recipients", "list"}, "", 0, empty_text, ""},
      {{"recipients", "list", "--json"}, "", 0, "{\"recipients\":[]}\n", ""},
  };
  expect_runs(vault, empty);

  write_file(vault.at("recipients.txt"),
             "# shared with the laptop\n\n  " + key + "  \nhello\nage1zzzz\n");
  const std::string json = "{\"recipients\":[\"" + key + "\",\"\",\"\"]}\n";
  const Case listed[] = {
      {{"recipients", "list"},
       "",
       0,
       "Recipients (3):\n\n  \u2713 " + key +
           "\n  \u2717 \n    Error: invalid key format: "
           "recipient must start with 'age1'\n  \u2717 \n    Error: invalid key format: invalid "
           "recipient\n",
       ""},
      {{"recipients", "list", "--json"}, "", 0, json, ""},
      {{"--json", "--output", "yaml", "recipients", "list"}, "", 0, json, ""},
      {{"recipients", "list", "--output", "yaml"},
       "",
       0,
       "recipients:\n    - " + key + "\n    - \"\"\n    - \"\"\n",
       ""},
      {{"--quiet", "recipients", "list"}, "", 0, "", ""},
      {{"--quiet", "recipients", "list", "--json"}, "", 0, "", ""},
  };
  expect_runs(vault, listed);
}

TEST(RecipientsAddRemove, EntriesFollowTheRecipientList) {
  CliVault vault({"--recipient-type", "x25519"});
  vault.write_entry("work/aws", R"({"data":{"password":"first"}})");
  const std::string entry = "entries/work/aws.age";
  const std::string first(kAgeRecipient);
  const std::string second(kAgeSecondRecipient);

  const Case adds[] = {
      {{"recipients", "add", first},
       "",
       0,
       "Recipient added successfully.\nNote: existing entries are not yet shared with this "
       "recipient. Run 'quillbox recipients add <key> --reencrypt' or 'quillbox auth rotate' to "
       "re-encrypt existing entries.\n",
       ""},
      {{"recipients", "add", first}, "", 1, "", "Error: recipient already exists\n"},
      {{"recipients", "add", hybrid_recipient()},
       "",
       1,
       "",
       "Error: cannot add recipient: cannot mix X25519 and post-quantum (mlkem768x25519) "
       "recipients in one vault\n"},
      {{"recipients", "add", "age1notakey"},
       "",
       9,
       "",
       stderr_line(
           "Error: invalid recipient: must be a valid age public key starting with 'age1'")},
  };
  expect_runs(vault, adds);
  EXPECT_EQ(read_file(vault.at("recipients.txt")), first + "\n");
  EXPECT_FALSE(age_opens(vault, entry, kAgeIdentity)) << "added without re-encryption";

  const Case shared[] = {
      {{"recipients", "add", second, "--reencrypt"},
       "",
       0,
       "Recipient added. Re-encrypting all entries for 3 recipient(s)...\nRecipient added and "
       "all entries re-encrypted successfully.\n",
       ""},
  };
  expect_runs(vault, shared);
  EXPECT_TRUE(age_opens(vault, entry, kAgeIdentity));
  EXPECT_TRUE(age_opens(vault, entry, kAgeSecondIdentity));

  const Case removals[] = {
      {{"recipients", "rm", first},
       "y\n",
       0,
       "Recipient removed. Re-encrypting 0 entries for 2 recipient(s)...\nRecipient removed and "
       "all entries re-encrypted successfully.\n",
       "Remove recipient " + first + " (y/N): "},
      {{"recipients", "remove", first, "--yes"},
       "",
       2,
       "",
       stderr_line("Error: recipient " + first + " not found: entry not found") +
           "Try: quillbox list to browse entries, or quillbox find <term> to search by "
           "keyword.\n"},
  };
  expect_runs(vault, removals);
  EXPECT_FALSE(age_opens(vault, entry, kAgeIdentity)) << "the removed key is revoked";
  EXPECT_TRUE(age_opens(vault, entry, kAgeSecondIdentity));
  EXPECT_EQ(vault.password_of("work/aws", vault.identity()), "first");

  std::string sealed = read_file(vault.at(entry));
  const Case kept[] = {
      {{"recipients", "remove", second, "-y", "--no-reencrypt"},
       "",
       0,
       "Recipient removed successfully.\nWarning: existing entries are still encrypted to the "
       "removed recipient. Run 'quillbox auth rotate' to re-encrypt all entries and fully revoke "
       "access.\n",
       ""},
  };
  expect_runs(vault, kept);
  EXPECT_EQ(read_file(vault.at(entry)), sealed);
  EXPECT_EQ(read_file(vault.at("recipients.txt")), "");
}

// Every entry file, in every folder, follows the removal, not only the first one.
TEST(RecipientsRemove, ReencryptsEveryEntryFile) {
  CliVault vault({"--recipient-type", "x25519"});
  const char* names[] = {"a",         "b",         "work/aws", "work/gcp", "work/deep/db",
                         "home/wifi", "home/bank", "z/last"};
  for (const char* name : names) vault.write_entry(name, R"({"data":{"password":"p"}})");
  RunResult added =
      vault.run_unlocked({"recipients", "add", std::string(kAgeRecipient), "--reencrypt"});
  ASSERT_EQ(added.exit_status, 0) << added.err;
  std::vector<std::string> files;
  for (const auto& item : std::filesystem::recursive_directory_iterator(vault.at("entries"))) {
    if (item.is_regular_file() && item.path().extension() == ".age") {
      files.push_back(std::filesystem::relative(item.path(), vault.dir()).string());
    }
  }
  ASSERT_EQ(files.size(), std::size(names));
  for (const std::string& file : files) EXPECT_TRUE(age_opens(vault, file, kAgeIdentity)) << file;

  RunResult removed =
      vault.run_unlocked({"recipients", "remove", std::string(kAgeRecipient), "--yes"});
  ASSERT_EQ(removed.exit_status, 0) << removed.err;
  EXPECT_NE(removed.out.find("Recipient removed and all entries re-encrypted successfully.\n"),
            std::string::npos)
      << removed.out;
  for (const std::string& file : files) {
    EXPECT_FALSE(age_opens(vault, file, kAgeIdentity)) << file;
  }
  for (const char* name : names) EXPECT_EQ(vault.password_of(name, vault.identity()), "p") << name;
}

TEST(RecipientsRemove, OnlyYConfirms) {
  CliVault vault({"--recipient-type", "x25519"});
  const std::string key(kAgeRecipient);
  const std::string prompt = "Remove recipient " + key + " (y/N): ";
  const std::string file = "# keep\n" + key + "\n";
  struct Answer {
    std::string input;
    int status;
    std::string err;
    bool removed;
  };
  const Answer answers[] = {
      {"yes\n", 0, prompt + "Canceled\n", false},
      {"n\n", 0, prompt + "Canceled\n", false},
      {"\n", 0, prompt + "Canceled\n", false},
      {"", 1, prompt + stderr_line("Error: read confirmation: EOF"), false},
      {" Y \n", 0, prompt, true},
  };
  for (const Answer& a : answers) {
    write_file(vault.at("recipients.txt"), file);
    RunResult r = vault.run_unlocked({"recipients", "remove", key, "--no-reencrypt"}, a.input);
    EXPECT_EQ(r.exit_status, a.status) << "answer " << a.input << r.err;
    EXPECT_EQ(r.err, a.err) << "answer " << a.input;
    EXPECT_EQ(read_file(vault.at("recipients.txt")), a.removed ? "# keep\n" : file)
        << "answer " << a.input;
  }
}

TEST(RecipientsAdd, AVaultThatNeedsApprovalRefusesTheChange) {
  CliVault vault({"--recipient-type", "x25519"});
  write_file(vault.at("config.yaml"),
             read_file(vault.at("config.yaml")) + "security:\n    value_approval: required\n");
  RunResult r = vault.run_unlocked({"recipients", "add", std::string(kAgeRecipient)});
  EXPECT_EQ(r.exit_status, 5) << r.err;
  EXPECT_EQ(r.err,
            stderr_line("Error: value access on vault \"" + vault.dir().string() +
                        "\" needs approval at this computer (vault passphrase on a terminal). "
                        "Unattended callers must use a vault with security.value_approval: off "
                        "\u2014 see docs/access-approval.md#agent-vault."));
  EXPECT_FALSE(std::filesystem::exists(vault.at("recipients.txt")));
}

}  // namespace
}  // namespace quillbox::test
