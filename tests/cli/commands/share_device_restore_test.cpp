// The share, device list and restore bodies end to end through the built binary: real store
// files, a real vault lock, archives made by tar.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/age_keys.hpp"
#include "testing/quillbox_home.hpp"
#include "testing/testing.hpp"

namespace quillbox::test {
namespace {

namespace fs = std::filesystem;

RunResult run_in(const QuillboxHome& home, const fs::path& vault, std::vector<std::string> words) {
  words.insert(words.begin(), {"--vault", vault.string()});
  return home.run(words);
}

constexpr std::string_view kShares =
    R"({"version":1,"grants":[)"
    R"({"id":"g-pending","from_agent":"alpha","to_agent":"beta","secret_path":"work/a\u001b[31m",)"
    R"("status":"pending","created_at":"2026-01-02T03:04:05Z"},)"
    R"({"id":"g-old","from_agent":"beta","to_agent":"alpha","secret_path":"work/b",)"
    R"("secret_field":"token","status":"approved","created_at":"2026-01-02T03:04:05Z",)"
    R"("expires_at":"2026-01-03T00:00:00Z","ttl":3600000000000}]})";

TEST(ShareCommands, ListFiltersAndFormats) {
  QuillboxHome home;
  fs::path vault = home.make_vault("vault");
  write_file(vault / "mcp-shares.json", kShares);

  RunResult table = run_in(home, vault, {"share", "list"});
  EXPECT_EQ(table.exit_status, 0) << table.err;
  // The expired grant shows as expired; the escape sequence of the path is gone from the table.
  EXPECT_NE(table.out.find("expired"), std::string::npos) << table.out;
  EXPECT_EQ(table.out.find('\x1b'), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("2026-01-02 03:04"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("2 grant(s) total.\n"), std::string::npos) << table.out;

  RunResult filtered = run_in(home, vault, {"share", "list", "--from", "alpha"});
  EXPECT_NE(filtered.out.find("1 grant(s) match the current filter.\n"), std::string::npos)
      << filtered.out;
  RunResult none = run_in(home, vault, {"share", "list", "--status", "revoked"});
  EXPECT_EQ(none.out, "No share grants found.\n");

  // --json wins over --output yaml; JSON shows the stored status.
  RunResult json =
      run_in(home, vault, {"--output", "yaml", "--json", "share", "list", "--to", "alpha"});
  EXPECT_EQ(json.exit_status, 0) << json.err;
  EXPECT_EQ(json.out,
            R"([{"id":"g-old","from_agent":"beta","to_agent":"alpha","secret_path":"work/b",)"
            R"("secret_field":"token","status":"approved","created_at":"2026-01-02T03:04:05Z",)"
            R"("expires_at":"2026-01-03T00:00:00Z","ttl":3600000000000}])"
            "\n");

  RunResult quiet = run_in(home, vault, {"--quiet", "share", "list"});
  EXPECT_EQ(quiet.exit_status, 0);
  EXPECT_EQ(quiet.out, "");

  RunResult bad = run_in(home, vault, {"--output", "xml", "share", "list"});
  EXPECT_EQ(bad.exit_status, 1);
  EXPECT_NE(bad.err.find("unknown output format: xml"), std::string::npos) << bad.err;
}

TEST(ShareCommands, RevokeUnderTheLock) {
  QuillboxHome home;
  fs::path vault = home.make_vault("vault");
  write_file(vault / "mcp-shares.json", kShares);

  RunResult revoked = run_in(home, vault, {"share", "revoke", "g-pending"});
  EXPECT_EQ(revoked.exit_status, 0) << revoked.err;
  EXPECT_EQ(revoked.out, "Share grant g-pending revoked successfully.\n");
  std::string stored = read_file(vault / "mcp-shares.json");
  EXPECT_NE(stored.find("\"revoked_at\""), std::string::npos) << stored;

  struct Case {
    const char* name;
    std::string id;
    std::string err;
  };
  const Case refusals[] = {
      {"revoked already", "g-pending",
       "Error: revoke share grant: share grant g-pending cannot be revoked (status: revoked)\n"},
      {"unknown", "g-none", "Error: revoke share grant: share grant g-none not found\n"},
  };
  for (const Case& c : refusals) {
    RunResult result = run_in(home, vault, {"share", "revoke", c.id});
    EXPECT_EQ(result.exit_status, 1) << c.name;
    EXPECT_EQ(result.err.substr(0, c.err.size()), c.err) << c.name << "\n" << result.err;
  }

  write_file(vault / "mcp-shares.json", "{not json");
  RunResult broken = run_in(home, vault, {"share", "revoke", "g-old"});
  EXPECT_EQ(broken.exit_status, 1);
  EXPECT_NE(broken.err.find("Error: load share store: "), std::string::npos) << broken.err;
}

TEST(DeviceList, RegistryAndUnmanagedRecipients) {
  QuillboxHome home;
  fs::path vault = home.make_vault("vault");
  write_file(vault / "recipients.txt", "# recipients\n" + std::string(kAgeRecipient) + "\n" +
                                           std::string(kAgeSecondRecipient) + "\n");

  RunResult text = run_in(home, vault, {"device", "list"});
  EXPECT_EQ(text.exit_status, 0) << text.err;
  EXPECT_EQ(text.out, "No devices registered.\n\nUnmanaged recipients in recipients.txt:\n  " +
                          std::string(kAgeRecipient).substr(0, 16) + "...\n  " +
                          std::string(kAgeSecondRecipient).substr(0, 16) + "...\n");

  fs::create_directories(vault / ".quillbox");
  write_file(vault / ".quillbox/devices.json", "[{\"name\":\"laptop\",\"public_key\":\"" +
                                                   std::string(kAgeRecipient) +
                                                   "\",\"added_at\":\"2026-01-02T03:04:05Z\"}]");
  RunResult json = run_in(home, vault, {"device", "list", "--json"});
  EXPECT_EQ(json.exit_status, 0) << json.err;
  EXPECT_EQ(json.out, "{\"count\":1,\"devices\":[{\"name\":\"laptop\",\"public_key\":\"" +
                          std::string(kAgeRecipient) +
                          "\",\"added_at\":\"2026-01-02T03:04:05Z\"}],"
                          "\"unmanaged_recipients\":[\"" +
                          std::string(kAgeSecondRecipient) + "\"]}\n");

  RunResult quiet = run_in(home, vault, {"--quiet", "device", "list"});
  EXPECT_EQ(quiet.out, "");

  write_file(vault / ".quillbox/devices.json", "{");
  RunResult broken = run_in(home, vault, {"device", "list"});
  EXPECT_EQ(broken.exit_status, 1);
  EXPECT_NE(broken.err.find("Error: list devices: "), std::string::npos) << broken.err;
}

// A vault tree to archive: identity, configuration, one entry, and what the test adds.
fs::path vault_tree(const fs::path& root) {
  fs::create_directories(root / "entries");
  write_file(root / "identity.age", "identity\n");
  write_file(root / "config.yaml", "vault:\n  pseudonymize_paths: false\n");
  write_file(root / "entries/web.age", "ciphertext\n");
  return root;
}

fs::path make_archive(const fs::path& tree, const fs::path& archive,
                      const std::vector<std::string>& members) {
  std::vector<std::string> argv = {"tar", "-C", tree.string(), "-czf", archive.string()};
  argv.insert(argv.end(), members.begin(), members.end());
  RunResult made = run_program(argv);
  EXPECT_EQ(made.exit_status, 0) << made.err;
  return archive;
}

TEST(RestoreCommand, RestoresIntoANewDirectory) {
  QuillboxHome home;
  TempDir work;
  fs::path tree = vault_tree(work.path() / "tree");
  fs::path archive =
      make_archive(tree, work.path() / "v.tar.gz", {"identity.age", "config.yaml", "entries"});
  fs::path target = home.home() / "restored";

  RunResult restored = run_in(home, target, {"restore", archive.string()});
  EXPECT_EQ(restored.exit_status, 0) << restored.err;
  EXPECT_EQ(restored.out, "Vault restored to: " + target.string() + "\n");
  // The archived configuration waits for --with-config; the warning says so, also when quiet.
  EXPECT_NE(restored.err.find("Warning: the archive carries config.yaml; it was not written"),
            std::string::npos)
      << restored.err;
  EXPECT_EQ(read_file(target / "entries/web.age"), "ciphertext\n");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_all);

  RunResult quiet = run_in(home, target, {"--quiet", "restore", archive.string()});
  EXPECT_EQ(quiet.exit_status, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  EXPECT_NE(quiet.err.find("Warning: the archive carries config.yaml"), std::string::npos);
}

TEST(RestoreCommand, RefusalsWriteNothing) {
  QuillboxHome home;
  TempDir work;
  fs::path tree = vault_tree(work.path() / "tree");
  write_file(tree / "notes.txt", "not vault content\n");
  struct Case {
    const char* name;
    std::vector<std::string> members;
    std::string err_part;
  };
  const Case cases[] = {
      {"foreign member",
       {"identity.age", "entries", "notes.txt"},
       "  - notes.txt: not vault content\nNo file was written."},
      {"no identity", {"entries"}, "restore failed: missing required file: identity.age"},
  };
  for (const Case& c : cases) {
    fs::path archive =
        make_archive(tree, work.path() / (std::string(c.name) + ".tar.gz"), c.members);
    fs::path target = home.home() / c.name;
    RunResult result = run_in(home, target, {"restore", archive.string()});
    EXPECT_EQ(result.exit_status, 1) << c.name;
    EXPECT_NE(result.err.find(c.err_part), std::string::npos) << c.name << "\n" << result.err;
    EXPECT_FALSE(fs::exists(target)) << c.name;
  }
  RunResult missing = run_in(home, home.home() / "v", {"restore", "/nonexistent.tar.gz"});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_NE(missing.err.find("Error: archive not found: stat /nonexistent.tar.gz: "),
            std::string::npos)
      << missing.err;
}

}  // namespace
}  // namespace quillbox::test
