#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/commands/doctor/doctor.hpp"
#include "testing/testing.hpp"

namespace quillbox::cli::doctor {
namespace {

using test::run_program;
using test::TempDir;
using test::write_file;

std::vector<std::string> selected_ids(DoctorContext ctx) {
  DoctorServices services;
  ctx.services = &services;
  std::vector<std::string> ids;
  for (const DoctorCheck* check : select_doctor_checks(ctx)) ids.emplace_back(check->id);
  return ids;
}

TEST(DoctorSelection, PatternsAndTagsChooseRowsInTableOrder) {
  struct Case {
    const char* name;
    DoctorContext ctx;
    std::vector<std::string> expected;  // empty with count_only
    std::size_t count;
  };
  std::vector<Case> cases = {
      {"vault glob",
       {.only = {"vault.*"}},
       {"vault.initialized", "vault.config.parses", "vault.config.validates",
        "vault.identity.encrypted", "vault.permissions", "vault.size", "vault.stale_temp_files",
        "vault.conflict_files", "vault.search_index.persistence", "vault.layout.metadata",
        "vault.manifest.intact"},
       11},
      {"union of two patterns in table order",
       {.only = {"session.*", "auth.method"}},
       {"auth.method", "session.cache", "session.keyring", "session.idle_lock"},
       4},
      {"malformed pattern matches nothing", {.only = {"["}}, {}, 0},
      {"exclude one row", {.exclude = {"git.history.denylist"}}, {}, 50},
      {"quick and no network", {.no_network = true, .quick = true}, {}, 45},
  };
  for (const Case& c : cases) {
    std::vector<std::string> ids = selected_ids(c.ctx);
    EXPECT_EQ(ids.size(), c.count) << c.name;
    if (!c.expected.empty()) {
      EXPECT_EQ(ids, c.expected) << c.name;
    }
  }
  std::vector<std::string> fast = selected_ids({.no_network = true, .quick = true});
  for (const char* skipped : {"git.lastsync.fresh", "update.available", "crypto.scrypt.benchmark",
                              "mcp.server.reachable", "password.strength", "password.reuse"}) {
    EXPECT_EQ(std::find(fast.begin(), fast.end(), skipped), fast.end()) << skipped;
  }
  std::vector<std::string> all = selected_ids({.exclude = {"git.history.denylist"}});
  EXPECT_EQ(std::find(all.begin(), all.end(), "git.history.denylist"), all.end());
}

CheckResult result(std::string name, CheckStatus status, std::string note) {
  CheckResult r = new_check_result("x.y", name, status, note, false);
  return r;
}

TEST(DoctorReport, TextPadsNamesMarksRepairsAndScores) {
  std::vector<CheckResult> results;
  results.push_back(result(std::string(40, 'a'), CheckStatus::kOk, "fine"));
  CheckResult warn = with_hint(result(std::string(41, 'b'), CheckStatus::kWarn, "a <note>"), "do");
  warn.fixable = true;
  results.push_back(std::move(warn));
  CheckResult fixed = result("é", CheckStatus::kOk, "fixed — old");
  fixed.fixed = true;
  fixed.fixable = true;
  results.push_back(std::move(fixed));
  results.push_back(with_hint(result("f", CheckStatus::kFail, "bad"), ""));

  std::string text = render_doctor_text("/v", results);
  std::string expected =
      "Orvanel Vault Doctor — Vault: /v\n\n"
      " \u2713  " +
      std::string(40, 'a') +
      " fine\n"
      " \u26a0  " +
      std::string(41, 'b') +
      " a <note> (fixable — run with --fix)\n"
      "    \u2192 do\n"
      " \u2713  é" +
      std::string(39, ' ') +
      " fixed — old (fixed)\n"
      " \u2717  f" +
      std::string(39, ' ') +
      " bad\n"
      "\nScore: 2/4 OK · 1 warning(s) · 1 failed\n";
  EXPECT_EQ(text, expected);
  EXPECT_EQ(render_doctor_text("/v", {}), "Orvanel Vault Doctor — Vault: /v\n\n\nScore: 0/0 OK\n");
}

TEST(DoctorReport, JsonDocumentEscapesAsGoAndListsOptionalMembers) {
  std::vector<CheckResult> results;
  CheckResult a = with_hint(result("A", CheckStatus::kWarn, "x<y & \x01"), "");
  a.fixable = true;
  results.push_back(std::move(a));
  CheckResult b = result("B", CheckStatus::kOk, "fixed — z");
  b.fixed = true;
  results.push_back(std::move(b));
  EXPECT_EQ(render_doctor_json("/v\xff", results),
            "{\n"
            "  \"schema_version\": \"1.0\",\n"
            "  \"vault_dir\": \"/v\ufffd\",\n"
            "  \"results\": [\n"
            "    {\n"
            "      \"id\": \"x.y\",\n"
            "      \"name\": \"A\",\n"
            "      \"status\": \"warn\",\n"
            "      \"message\": \"x\\u003cy \\u0026 \\u0001\",\n"
            "      \"hint\": \"\",\n"
            "      \"fixable\": true\n"
            "    },\n"
            "    {\n"
            "      \"id\": \"x.y\",\n"
            "      \"name\": \"B\",\n"
            "      \"status\": \"ok\",\n"
            "      \"message\": \"fixed — z\",\n"
            "      \"fixable\": false,\n"
            "      \"fixed\": true\n"
            "    }\n"
            "  ],\n"
            "  \"score\": {\n"
            "    \"ok\": 1,\n"
            "    \"warn\": 1,\n"
            "    \"fail\": 0,\n"
            "    \"total\": 2\n"
            "  }\n"
            "}\n");
  EXPECT_NE(render_doctor_json("/v", {}).find("\"results\": [],"), std::string::npos);
}

TEST(DoctorPathError, WordsReasonsAsGo) {
  struct Case {
    int code;
    const char* expected;
  };
  for (Case c :
       {Case{ENOENT, "open /p: no such file or directory"},
        Case{EACCES, "open /p: permission denied"}, Case{ENOTDIR, "open /p: not a directory"},
        Case{EIO, "open /p: input/output error"}, Case{ELOOP, "open /p: input/output error"}}) {
    EXPECT_EQ(format_path_error("open", "/p", IoError::from_errno(c.code)), c.expected) << c.code;
  }
}

// The command end to end: selection, repairs, previews, exit statuses and the output refusal.
class DoctorCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir / "vault" / "entries");
    write_file(dir / "vault" / "identity.age", "age-encryption.org/v1\n-> X25519 abc\n--- x\n");
    ::chmod((dir / "vault" / "entries").c_str(), 0755);
    ::chmod((dir / "vault" / "identity.age").c_str(), 0644);
  }
  test::RunResult doctor(std::vector<std::string> args) {
    args.insert(args.begin(), {QUILLBOX_BINARY, "doctor", "--vault", vault()});
    return run_program(args, {}, {"HOME=" + dir.path().string(), "CI=true"});
  }
  std::string vault() const { return (dir / "vault").string(); }

  TempDir dir;
};

TEST_F(DoctorCommand, FixRepairsPermissionsAndReportsTheOldNote) {
  auto preview = doctor({"--only", "vault.permissions", "--fix", "--fix-dry-run"});
  EXPECT_EQ(preview.exit_status, 0) << preview.err;
  EXPECT_TRUE(
      preview.out.starts_with("Would fix vault.permissions: entries/ has mode 755 "
                              "(expected 0700); identity.age has mode 644 (expected "
                              "0600)\nOrvanel Vault Doctor"))
      << preview.out;
  EXPECT_EQ(test::file_mode(dir / "vault" / "entries"), 0755u);

  auto dry_only = doctor({"--only", "vault.permissions", "--fix-dry-run"});
  EXPECT_EQ(dry_only.out.find("Would fix"), std::string::npos);

  auto fixed = doctor({"--only", "vault.permissions", "--fix", "--json"});
  EXPECT_EQ(fixed.exit_status, 0) << fixed.err;
  EXPECT_NE(fixed.out.find("\"message\": \"fixed — entries/ has mode 755"), std::string::npos)
      << fixed.out;
  EXPECT_NE(fixed.out.find("\"fixed\": true"), std::string::npos);
  EXPECT_EQ(test::file_mode(dir / "vault" / "entries"), 0700u);
  EXPECT_EQ(test::file_mode(dir / "vault" / "identity.age"), 0600u);

  // An ok result that carries a repair runs nothing.
  auto again = doctor({"--only", "vault.permissions", "--fix"});
  EXPECT_NE(again.out.find("entries/=0700, identity.age=0600\n"), std::string::npos) << again.out;
}

TEST_F(DoctorCommand, ExitStatusFollowsStrictness) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err;
  };
  // vault.manifest.intact and recipients.count always warn here; vault.config.parses fails.
  std::vector<Case> cases = {
      {{"--only", "vault.manifest.intact,recipients.count"}, 0, ""},
      {{"--only", "vault.manifest.intact,recipients.count", "--strict"},
       7,
       "Error: 2 warning(s)\n"},
      {{"--only", "vault.config.parses", "--only", "recipients.count"},
       1,
       "Error: 1 check(s) failed\n"},
      {{"--only", "vault.config.parses", "--strict", "--json"}, 8, "Error: 1 check(s) failed\n"},
  };
  for (const Case& c : cases) {
    auto run = doctor(c.args);
    std::string label = c.args[1];
    EXPECT_EQ(run.exit_status, c.status) << label << run.out << run.err;
    EXPECT_EQ(run.err, c.err) << label;
  }
  // The usage pre-flight refuses the format before the checks run.
  auto refused = doctor({"--only", "vault.size", "--output", "json", "--json"});
  EXPECT_EQ(refused.exit_status, 9);
  EXPECT_NE(refused.err.find("is not supported by 'quillbox doctor'"), std::string::npos);
  EXPECT_EQ(refused.out, "");
  auto text_and_json = doctor({"--only", "vault.size", "--output", "text", "--json"});
  EXPECT_TRUE(text_and_json.out.starts_with("{\n  \"schema_version\": \"1.0\""))
      << text_and_json.out;
}

TEST_F(DoctorCommand, UnresolvableProfileFallsBackToTheEnvironmentVault) {
  auto run =
      run_program({QUILLBOX_BINARY, "doctor", "--profile", "nope", "--only", "vault.initialized"},
                  {}, {"HOME=" + dir.path().string(), "QUILLBOX_VAULT=" + vault()});
  EXPECT_EQ(run.exit_status, 1) << run.err;
  EXPECT_NE(run.out.find("Vault: " + vault() + "\n"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace quillbox::cli::doctor
