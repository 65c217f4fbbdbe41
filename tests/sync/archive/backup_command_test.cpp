#include "sync/archive/backup_command.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/config_secrets.hpp"
#include "testing/testing.hpp"

namespace quillbox::sync {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// Records what the gate is asked; grants unless told to refuse.
class FakeApproval final : public BackupApproval {
 public:
  Result<void, GateRefusal> approve(
      const std::vector<std::string>& lines,
      const std::vector<std::pair<std::string, std::string>>& members) override {
    asked = lines;
    bound = members;
    if (refuse) return unexpected(*refuse);
    if (inside) inside();
    return {};
  }
  bool approval_recorded() const override { return true; }
  Result<void, GateRefusal> record_access() override {
    ++recorded;
    return {};
  }
  std::vector<std::string> asked;
  std::vector<std::pair<std::string, std::string>> bound;
  std::optional<GateRefusal> refuse;
  std::function<void()> inside;
  int recorded = 0;
};

struct Vault {
  TempDir dir;
  fs::path root = dir / "vault";
  std::string archive = (dir / "out/vault").string();
  Vault() {
    fs::create_directories(root / "entries");
    write_file(root / "identity.age", "identity");
    write_file(root / "entries/a.age", "a");
  }
  Result<BackupReport, BackupFailure> run(BackupOptions options, FakeApproval& approval) {
    return run_backup(root.string(), archive, options, approval, core::list_plaintext_secret_keys);
  }
};

TEST(BackupCommand, APlainBackupAsksNothingAndWritesNoManifest) {
  Vault v;
  write_file(v.root / "config.yaml", "vault: {}\n");
  FakeApproval approval;
  auto report = v.run({}, approval);
  ASSERT_TRUE(report.has_value()) << report.error().text;
  EXPECT_EQ(report->archive_path, v.archive + ".tar.gz");
  EXPECT_TRUE(approval.asked.empty());
  EXPECT_TRUE(report->warnings.empty());
  EXPECT_FALSE(fs::exists(v.archive + ".tar.gz.manifest.json"));
}

TEST(BackupCommand, SecretsAreApprovedByTheirMemberLinesAndWarnedAbout) {
  Vault v;
  write_file(v.root / "config.yaml", "vault: {}\n");
  write_file(v.root / "mcp-tokens.json", "{}");
  write_file(v.root / "mcp-token-b", "b");
  FakeApproval approval;
  auto report = v.run({false, false, true}, approval);
  ASSERT_TRUE(report.has_value()) << report.error().text;
  EXPECT_EQ(approval.asked, (std::vector<std::string>{"member: config.yaml (10 bytes)",
                                                      "member: mcp-token-b (1 bytes)",
                                                      "member: mcp-tokens.json (2 bytes)"}));
  struct stat st {};
  ASSERT_EQ(::lstat((v.root / "mcp-token-b").c_str(), &st), 0);
  EXPECT_EQ(approval.bound[1].second,
            "backup-member-v1|mcp-token-b|1|" + std::to_string(st.st_mode) + "|" +
                std::to_string(static_cast<long long>(st.st_mtim.tv_sec) * 1000000000 +
                               st.st_mtim.tv_nsec) +
                "|" + std::to_string(st.st_dev) + "|" + std::to_string(st.st_ino));
  EXPECT_EQ(approval.recorded, 1);
  ASSERT_EQ(report->warnings.size(), 2u);
  EXPECT_EQ(report->warnings[1],
            "Warning: Including agent tokens: mcp-token-b, mcp-tokens.json. They are bearer "
            "credentials and are not encrypted by the vault.");
}

TEST(BackupCommand, RefusalsLeaveNoArchive) {
  struct Case {
    const char* label;
    std::string config;
    std::optional<GateRefusal> refuse;
    bool touch_after_approval;
    std::string error;
  };
  const Case cases[] = {
      {"gate refuses", "vault: {}\n", GateRefusal::kApprovalDenied, false, ""},
      {"changed after the approval", "vault: {}\n", std::nullopt, true,
       "config_changed: member config.yaml changed after the approval; no archive was written"},
      {"plaintext secret", "github_token: plain-secret-value\n", std::nullopt, false,
       "config_has_secrets:"},
  };
  for (const Case& c : cases) {
    Vault v;
    write_file(v.root / "config.yaml", c.config);
    FakeApproval approval;
    approval.refuse = c.refuse;
    if (c.touch_after_approval) {
      approval.inside = [&] { write_file(v.root / "config.yaml", "vault: {} \n"); };
    }
    auto report = v.run({false, true, false}, approval);
    ASSERT_FALSE(report.has_value()) << c.label;
    EXPECT_EQ(report.error().refusal, c.refuse) << c.label;
    EXPECT_TRUE(report.error().text.starts_with(c.error)) << c.label << ": " << report.error().text;
    EXPECT_FALSE(fs::exists(v.archive + ".tar.gz")) << c.label;
  }
}

}  // namespace
}  // namespace quillbox::sync
