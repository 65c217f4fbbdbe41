#include "cli/commands/hardening_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/testing.hpp"

namespace quillbox::cli {
namespace {

namespace fs = std::filesystem;
using test::run_program;

class HardeningCommand : public ::testing::Test {
 protected:
  HardeningCommand() { fs::create_directories(home / ".quillbox"); }
  test::RunResult hardening(std::vector<std::string> args) {
    args.insert(args.begin(), QUILLBOX_BINARY);
    return run_program(args, {}, {"HOME=" + home.path().string(), "QUILLBOX_VAULT"});
  }
  std::string vault() const { return (home / ".quillbox").string(); }

  test::TempDir home;
};

TEST_F(HardeningCommand, StatusOfAVaultWithoutARecord) {
  auto text = hardening({"hardening", "status", "--vault", vault()});
  EXPECT_EQ(text.exit_status, 0) << text.err;
  EXPECT_EQ(text.out,
            "{\"generation\":0,\"hardening_state\":\"none\",\"legacy_pending_n\":0,"
            "\"passphrase_presence\":\"absent\",\"presence_slots\":0,\"rotation\":\"none\"}\n");
  auto json = hardening({"--json", "hardening", "status", "--vault", vault()});
  EXPECT_EQ(json.out,
            "{\"generation\":0,\"hardening_state\":\"none\",\"legacy_pending\":[],\"origin\":"
            "\"unknown\",\"passphrase_presence\":\"absent\",\"presence_slots\":0,\"rotation\":"
            "\"none\",\"schema_version\":1}\n");
}

TEST_F(HardeningCommand, StatusOfARecordAndOfAnUnreadableOne) {
  test::write_file(
      home / ".quillbox" / ".hk-migration.json",
      R"({"schema_version":3,"state":"complete","origin":"o","generation":4,)"
      R"("legacy_pending":["a"],"passphrase_presence":"migrated","presence_slots":2})");
  auto json = hardening({"hardening", "status", "--json", "--vault", vault()});
  EXPECT_EQ(json.out,
            "{\"generation\":4,\"hardening_state\":\"complete\",\"legacy_pending\":[\"a\"],"
            "\"origin\":\"o\",\"passphrase_presence\":\"migrated\",\"presence_slots\":2,"
            "\"rotation\":\"none\",\"schema_version\":1}\n");
  test::write_file(home / ".quillbox" / ".hk-migration.json", "[");
  auto broken = hardening({"hardening", "status", "--vault", vault()});
  EXPECT_EQ(broken.exit_status, 1);
  EXPECT_EQ(broken.err, "Error: io: io\n");
}

TEST_F(HardeningCommand, OtherActionsAreRefused) {
  auto json = hardening({"hardening", "migrate", "--json", "--vault", vault() + "-x"});
  EXPECT_EQ(json.exit_status, 5);
  EXPECT_EQ(json.out,
            "{\"code\":\"keychain_hardening_unavailable\",\"message\":\"keychain_hardening_"
            "unavailable\",\"ok\":false,\"schema_version\":1}\n");
  auto text = hardening({"hardening", "forget-passphrase", "--vault", vault()});
  EXPECT_EQ(text.exit_status, 5);
  EXPECT_EQ(text.err, "Error: keychain_hardening_unavailable: keychain_hardening_unavailable\n");
}

TEST_F(HardeningCommand, MigrateRefusesToRelabelTheCanonicalMainVault) {
  fs::create_directory_symlink(home / ".quillbox", home / "link");
  auto refused = hardening(
      {"hardening", "migrate", "--vault-kind", "agent", "--vault", (home / "link").string()});
  EXPECT_EQ(refused.exit_status, 9);
  EXPECT_EQ(refused.err,
            "Error: vault_kind_mismatch: hardening migrate refuses to relabel a canonical vault "
            "path; use a separate vault for --vault-kind agent\n");
}

TEST(VaultKindPath, WholeCanonicalPathsAreCompared) {
  test::TempDir home;
  fs::create_directories(home / ".quillbox-agent" / "sub");
  std::string h = home.path().string();
  struct Case {
    std::string vault;
    std::optional<std::string_view> kind;
    std::optional<bool> agent;  // nothing: refused
  };
  for (const Case& c :
       {Case{h + "/.quillbox-agent", "main", std::nullopt},
        Case{h + "/.quillbox-agent/sub", "main", false},
        Case{h + "/.quillbox/../.quillbox", "agent", std::nullopt},
        Case{h + "/.quillbox-agent/./", std::nullopt, true}, Case{h + "/other", "agent", true},
        Case{h + "/other", std::nullopt, false}}) {
    auto r = check_vault_kind_path(h, c.vault, c.kind);
    ASSERT_EQ(r.has_value(), c.agent.has_value()) << c.vault;
    if (r) {
      EXPECT_EQ(*r, *c.agent) << c.vault;
    }
  }
}

}  // namespace
}  // namespace quillbox::cli
