// `get` through the built binary: the lookup of PATH[.FIELD], the text, JSON and YAML views with
// and without values, the measures, the lookup failures, the value gate's refusals (headless,
// busy, denied and approved on a pseudo-terminal), the clipboard copy and the audit records.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "testing/command_lines.hpp"
#include "testing/pty.hpp"
#include "testing/sealed_vault.hpp"

namespace quillbox::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRequired = "security:\n  value_approval: required\n";
constexpr std::string_view kModified = "Modified: 2024-05-01 10:20\n";

void fill(const SealedVault& v) {
  v.put("github", R"({"data":{"password":"hunter2","user":"octo","note":"a<b & c>"}})");
  v.put("a", R"({"data":{"x":1}})");
  v.put("a.b", R"({"data":{"c":"deep","list":["x","y"],"on":true,"n":1.50}})");
  v.put("work/aws", R"({"data":{"key":"AKIA"}})");
  v.put("work/db", R"({"data":{"url":"postgres://"}})");
}

std::string error_line(std::string_view message) { return "Error: " + std::string(message) + "\n"; }

// The binary on a terminal of its own, not headless, unlocked by the environment passphrase;
// stdout, stderr and the prompts all land in `out`.
RunResult run_on_terminal(const SealedVault& v, const std::vector<std::string>& words,
                          const std::vector<PtyExchange>& exchanges,
                          const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv = {"env", "-i", "HOME=" + v.home().home().string(),
                                   "PATH=/usr/bin:/bin",
                                   "QUILLBOX_PASSPHRASE=" + std::string(kSealedVaultPassphrase),
                                   "QUILLBOX_ALLOW_ENV_PASSPHRASE=1", "QUILLBOX_NO_ENV_WARNING=1",
                                   // No session bus: the keyring falls back to memory at once.
                                   "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back(QUILLBOX_BINARY);
  argv.insert(argv.end(), words.begin(), words.end());
  return run_in_pty(argv, exchanges);
}

TEST(GetCommand, ShowsWhatTheWordNames) {
  SealedVault v;
  fill(v);
  struct Case {
    std::vector<std::string> words;
    std::string out;
  };
  const std::string github_text = "Path: github\n" + std::string(kModified) +
                                  "\nnote: a<b & c>\npassword: hunter2\nuser: octo\n";
  const Case cases[] = {
      {{"get", "github.password"}, "hunter2\n"},
      {{"get", "github"}, github_text},
      {{"show", "github."}, github_text},
      {{"cat", "GITH"}, github_text},
      {{"get", "a.b.c"}, "deep\n"},
      {{"get", "a.b.list"}, "[x y]\n"},
      {{"get", "a.b.on"}, "true\n"},
      {{"get", "a.b.n"}, "1.5\n"},
      {{"get", "a.b.list", "--output", "json", "--print"}, "[\"x\",\"y\"]\n"},
      {{"get", "a.b.n", "--json", "--print"}, "1.50\n"},
      {{"get", "github", "--json", "--print"},
       R"({"Fields":{"note":"a<b & c>","password":"hunter2","user":"octo"},"TOTP":null,)"
       R"("Path":"github","Modified":"2024-05-01 10:20"})"
       "\n"},
      // Masked, the entry keeps its real modified time.
      {{"get", "github", "--json"},
       R"({"Fields":{"note":"***","password":"***","user":"***"},"TOTP":null,)"
       R"("Path":"github","Modified":"2024-05-01 10:20"})"
       "\n"},
      {{"get", "github", "--output", "yaml"},
       "fields:\n    note: '***'\n    password: '***'\n    user: '***'\ntotp: null\n"
       "path: github\nmodified: 2024-05-01 10:20\n"},
      {{"get", "github", "--output", "yaml", "--print"},
       "fields:\n    note: a<b & c>\n    password: hunter2\n    user: octo\ntotp: null\n"
       "path: github\nmodified: 2024-05-01 10:20\n"},
      {{"get", "github.password", "--output", "yaml"}, "'***'\n"},
      {{"get", "github.password", "--output", "yaml", "--print"}, "hunter2\n"},
      {{"get", "github.password", "--length"}, "7\n"},
      {{"get", "github.password", "--digest"}, "sha256:f52fbd32b2b3\n"},
      {{"get", "github.password", "--metadata"}, "{\"length\":7,\"sha256_12\":\"f52fbd32b2b3\"}\n"},
      {{"get", "a.b.list", "--length"}, "5\n"},
      {{"get", "github.password", "--length", "--quiet"}, ""},
      {{"get", "github", "--quiet"}, ""},
      {{"get", "github", "--json", "--quiet"}, ""},
  };
  for (const Case& c : cases) {
    RunResult r = v.run(c.words);
    EXPECT_EQ(r.exit_status, 0) << joined(c.words) << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << joined(c.words);
  }
}

TEST(GetCommand, ReportsWhatItCannotShow) {
  SealedVault v;
  fill(v);
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string err;
  };
  const std::string hint = "Try: quillbox find <search-term>\n";
  const Case cases[] = {
      {{"get", "github.password", "--print", "--length"},
       9,
       error_line("--print, --length, --digest, and --metadata are mutually exclusive")},
      {{"get", "github", "--length"},
       9,
       error_line("field is required for --length, --digest, or --metadata")},
      {{"get", "nope"}, 2, error_line("entry not found: nope: entry not found") + hint},
      {{"get", "github.nope"},
       2,
       error_line("entry not found: github.nope: entry not found") + hint},
      {{"get", "github.nope", "--digest"},
       2,
       error_line("entry not found: github.nope: entry not found") + hint},
      {{"get", "w"},
       2,
       "Multiple matches:\n  work/aws\n  work/db\n" +
           error_line("ambiguous path: w: entry not found") + hint},
      {{"get", " "},
       1,
       error_line(
           "cannot read entry: cannot read entry  : entry path \"\": invalid path: path is empty: "
           "entry path \"\": invalid path: path is empty")},
      {{"get", "github", "--output", "xml"},
       1,
       error_line("unknown output format: xml (valid: text, json, yaml)")},
  };
  for (const Case& c : cases) {
    RunResult r = v.run(c.words);
    EXPECT_EQ(r.exit_status, c.status) << joined(c.words);
    EXPECT_EQ(r.err, c.err) << joined(c.words);
    EXPECT_EQ(r.out, "") << joined(c.words);
  }
  // Nothing of the above revealed a value.
  EXPECT_FALSE(fs::exists(v.at("audit-quillbox.log")));
}

TEST(GetCommand, NeedsAnInitialisedAndUnlockedVault) {
  SealedVault v;
  fill(v);
  RunResult locked = v.home().run({"get", "github"});
  EXPECT_EQ(locked.exit_status, 4);
  EXPECT_NE(locked.err.find("Unlock with 'quillbox unlock'."), std::string::npos) << locked.err;

  QuillboxHome empty;
  RunResult missing = empty.run({"get", "github"});
  EXPECT_EQ(missing.exit_status, 3);
  EXPECT_EQ(missing.err, error_line("vault not initialized. Run 'quillbox init' first") +
                             "Run 'quillbox init' for a quick start.\n");
}

TEST(GetCommand, ShowsTheCurrentTotpCodeOnStandardError) {
  SealedVault v;
  v.put("mfa", R"({"data":{"totp":{"secret":"JBSWY3DPEHPK3PXPJBSWY3DP","digits":8}}})");

  RunResult text = v.run({"get", "mfa"});
  EXPECT_EQ(text.exit_status, 0) << text.err;
  EXPECT_EQ(text.out, "Path: mfa\n" + std::string(kModified) +
                          "\ntotp: {\"algorithm\":\"SHA1\",\"digits\":8,\"period\":30}\n");
  EXPECT_TRUE(std::regex_match(text.err, std::regex(R"(TOTP Code: \d{8} \(expires in \d+s\)\n)")))
      << text.err;

  RunResult json = v.run({"get", "mfa", "--json", "--print"});
  EXPECT_TRUE(std::regex_match(
      json.out,
      std::regex(R"(\{"Fields":\{"totp":\{"algorithm":"SHA1","digits":8,"period":30\}\},)"
                 R"("TOTP":\{"code":"\d{8}","period":30,"remaining":\d+\},"Path":"mfa",.*\n)")))
      << json.out;

  RunResult masked = v.run({"get", "mfa", "--json"});
  EXPECT_EQ(masked.out,
            R"({"Fields":{"totp":{"algorithm":"SHA1","digits":8,"period":30}},"TOTP":null,)"
            R"("Path":"mfa","Modified":"2024-05-01 10:20"})"
            "\n");
  EXPECT_EQ(masked.err, "");
  // The seed itself is never shown.
  for (const RunResult& r : {text, json, masked}) {
    EXPECT_EQ(r.out.find("JBSWY3DP"), std::string::npos);
    EXPECT_EQ(r.err.find("JBSWY3DP"), std::string::npos);
  }
}

TEST(GetCommand, RecordsTheReleaseAndTheExposure) {
  SealedVault v;
  fill(v);
  ASSERT_EQ(v.run({"get", "github", "--json"}).exit_status, 0);
  EXPECT_FALSE(fs::exists(v.at("audit-quillbox.log")));

  ASSERT_EQ(v.run({"get", "github.password"}).exit_status, 0);
  ASSERT_EQ(v.run({"get", "a"}).exit_status, 0);
  std::string log = read_file(v.at("audit-quillbox.log"));
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(log.substr(at, end - at));
  }
  ASSERT_EQ(lines.size(), 4u) << log;
  EXPECT_NE(lines[0].find(R"("action":"reveal.released","path":"github")"), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find(R"("action":"expose_plaintext","path":"github","field":"password")"),
            std::string::npos)
      << lines[1];
  EXPECT_NE(lines[2].find(R"("action":"reveal_entry.released","path":"a")"), std::string::npos)
      << lines[2];
  EXPECT_NE(lines[3].find(R"("action":"expose_plaintext","path":"a")"), std::string::npos);
  EXPECT_EQ(lines[3].find(R"("field")"), std::string::npos) << lines[3];
  EXPECT_EQ(log.find("hunter2"), std::string::npos);
}

TEST(GetCommand, GatedVaultRefusesWithoutAPersonToAsk) {
  SealedVault v{kRequired};
  fill(v);
  struct Case {
    std::vector<std::string> words;
    int status;
  };
  const std::string refusal =
      error_line("value access on vault \"" + v.root().string() +
                 "\" needs approval at this computer (vault passphrase on a "
                 "terminal). Unattended callers must use a vault with "
                 "security.value_approval: off — see "
                 "docs/access-approval.md#agent-vault.");
  for (const auto& words : std::vector<std::vector<std::string>>{
           {"get", "github.password"}, {"get", "github"}, {"get", "github.password", "--digest"}}) {
    RunResult r = v.run(words);
    EXPECT_EQ(r.exit_status, 5) << joined(words);
    EXPECT_EQ(r.err, refusal) << joined(words);
    EXPECT_EQ(r.out, "") << joined(words);
  }
  // The masked view needs no approval.
  RunResult masked = v.run({"get", "github", "--json"});
  EXPECT_EQ(masked.exit_status, 0);
  EXPECT_NE(masked.out.find("\"password\":\"***\""), std::string::npos);
}

TEST(GetCommand, GatedVaultAsksForThePassphraseOnTheTerminal) {
  SealedVault v{kRequired};
  fill(v);
  const std::string asked =
      "Orvanel Vault — reveal password of github\r\nCaller: unverified process \"unknown\"";

  RunResult approved =
      run_on_terminal(v, {"get", "github.password", "--print"},
                      {{"Vault passphrase: ", std::string(kSealedVaultPassphrase) + "\n"}});
  EXPECT_EQ(approved.exit_status, 0) << approved.out;
  EXPECT_NE(approved.out.find(asked), std::string::npos) << approved.out;
  EXPECT_NE(approved.out.find("hunter2"), std::string::npos);

  RunResult denied =
      run_on_terminal(v, {"get", "github.password", "--print"}, {{"Vault passphrase: ", "no\n"}});
  EXPECT_EQ(denied.exit_status, 5) << denied.out;
  EXPECT_NE(denied.out.find("Error: the approval was denied\r\n"), std::string::npos) << denied.out;
  EXPECT_EQ(denied.out.find("Error:"), denied.out.rfind("Error:")) << denied.out;
  EXPECT_EQ(denied.out.find("hunter2"), std::string::npos);

  std::string log = read_file(v.at("audit-quillbox.log"));
  EXPECT_NE(log.find(R"("action":"approval.reveal.granted")"), std::string::npos);
  EXPECT_NE(log.find(R"("action":"approval.reveal.denied","path":"github")"), std::string::npos)
      << log;

  // Another process holding the prompt lock: busy, and nobody is asked.
  int lock = ::open(v.at(".runtime-access.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  RunResult busy = run_on_terminal(v, {"get", "github.password", "--print"}, {});
  ::close(lock);
  EXPECT_EQ(busy.exit_status, 5) << busy.out;
  EXPECT_NE(busy.out.find("Error: another approval is pending; retry shortly"), std::string::npos)
      << busy.out;
  EXPECT_EQ(busy.out.find("Vault passphrase"), std::string::npos);
}

TEST(GetCommand, CopiesASingleFieldOnATerminalAndClearsIt) {
  SealedVault v{"clipboard:\n  auto_clear_duration: 1\n"};
  fill(v);
  TempDir bin;
  fs::path clip = bin / "clipboard";
  write_file(bin / "xclip",
             "#!/bin/sh\ncase \"$1\" in -in) cat > \"$CLIP_FILE\" ;; -out) cat \"$CLIP_FILE\" ;; "
             "esac\n");
  fs::permissions(bin / "xclip", fs::perms::owner_all);
  std::vector<std::string> env = {"PATH=" + bin.path().string() + ":/usr/bin:/bin",
                                  "CLIP_FILE=" + clip.string()};

  RunResult copied = run_on_terminal(v, {"get", "github.password"}, {}, env);
  EXPECT_EQ(copied.exit_status, 0) << copied.out;
  EXPECT_NE(copied.out.find("[copied to clipboard]"), std::string::npos) << copied.out;
  EXPECT_EQ(copied.out.find("hunter2"), std::string::npos) << copied.out;
  EXPECT_EQ(read_file(clip), "");  // cleared after the countdown

  RunResult printed = run_on_terminal(v, {"get", "github.password", "--print"}, {}, env);
  EXPECT_NE(printed.out.find("hunter2"), std::string::npos) << printed.out;
}

}  // namespace
}  // namespace quillbox::test
