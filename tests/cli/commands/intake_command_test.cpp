// `intake` end to end through the built binary: argument checks, dry runs in text and JSON,
// batches written into a real vault and promoted by `import review`, and the spool removed on
// every way out, a signal at the passphrase prompt included.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "testing/cli_vault.hpp"
#include "testing/pty.hpp"

namespace quillbox::test {
namespace {

namespace fs = std::filesystem;

// A spool parent of the test's own, so that a spool left behind is seen.
class Spool {
 public:
  std::string env() const { return "TMPDIR=" + dir_.path().string(); }
  std::vector<std::string> left() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(e.path().string());
    return names;
  }

 private:
  TempDir dir_;
};

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

store::Entry load(const CliVault& vault, std::string_view name) {
  auto store = store::open_vault_store_read_only(vault.dir().string());
  EXPECT_TRUE(store.has_value());
  store::SharedReadBudget budget;
  crypto::IdentityList key = vault.identity();
  auto entry = store::load_entry(*store, name, key, budget);
  EXPECT_TRUE(entry.has_value()) << name << ": " << entry.error().display();
  return entry ? std::move(*entry) : store::Entry{};
}

std::vector<std::string> names_of(const CliVault& vault) {
  auto store = store::open_vault_store_read_only(vault.dir().string());
  store::SharedReadBudget budget;
  crypto::IdentityList key = vault.identity();
  auto names = store::list_entry_names(*store, key, budget);
  EXPECT_TRUE(names.has_value());
  return names ? *names : std::vector<std::string>{};
}

std::string text_field(const store::Entry& entry, std::string_view field) {
  const json::JsonValue* value = entry.data.find(field);
  return value != nullptr && value->is_string() ? value->as_string() : "<none>";
}

// The command with the vault's passphrase in the environment and the test's spool parent.
RunResult run_unlocked(const CliVault& vault, const Spool& spool,
                       const std::vector<std::string>& words, std::string_view input = {}) {
  std::vector<std::string> env = CliVault::passphrase_env(kVaultPassphrase);
  env.push_back(spool.env());
  return vault.run(words, input, env);
}

std::string batch_id_of(const std::string& out) {
  std::size_t at = out.find("Quarantine import ID: ");
  if (at == std::string::npos) return {};
  at += 22;
  return out.substr(at, out.find('\n', at) - at);
}

TEST(IntakeCommand, ArgumentsAreRefusedBeforeAnySourceIsRead) {
  CliVault vault;
  Spool spool;
  TempDir files;
  write_file(files / "a.txt", "password: x\n");
  std::vector<std::string> many = {"intake"};
  for (int i = 0; i < 101; ++i) many.push_back((files / "a.txt").string());
  std::vector<std::string> many_zero = many;
  many_zero.insert(many_zero.end(), {"--max-files", "0"});
  std::vector<std::string> many_negative = many;
  many_negative.insert(many_negative.end(), {"--max-files", "-5"});
  const std::string out_of_quarantine = "--stdin-as needs an entry path outside quarantine/";
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string input;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"blank path", {"intake", "--stdin-as", " "}, "x", 9, out_of_quarantine},
      {"quarantine itself", {"intake", "--stdin-as", "quarantine"}, "x", 9, out_of_quarantine},
      {"inside quarantine", {"intake", "--stdin-as", " quarantine/x"}, "x", 9, out_of_quarantine},
      {"config secrets", {"intake", "--stdin-as", "_config/agents/x"}, "x", 9,
       "--stdin-as cannot name _config/agents/x: the \"_config/\" prefix is reserved for config "
       "secrets"},
      {"stdin and a file", {"intake", "--stdin-as", "work/x", (files / "a.txt").string()}, "x", 9,
       "--stdin-as reads its only source from stdin: file arguments, --move-to-trash and "
       "--ocr-text are not accepted"},
      {"stdin and ocr", {"intake", "--stdin-as", "work/x", "--ocr-text", "o.txt"}, "x", 9,
       "--stdin-as reads its only source from stdin"},
      {"trash", {"intake", "/does/not/exist", "--move-to-trash"}, "", 9,
       "--move-to-trash is only supported on macOS"},
      {"101 files", many, "", 9, "intake: batch exceeds the 100 file limit (101 given)"},
      {"max files 0", many_zero, "", 9, "intake: batch exceeds the 100 file limit (101 given)"},
      {"max files -5", many_negative, "", 9,
       "intake: batch exceeds the 100 file limit (101 given)"},
      {"empty stdin", {"intake", "--stdin-as", "work/x", "--dry-run"}, "", 9,
       "--stdin-as: stdin is empty"},
      {"stdin too large", {"intake", "--stdin-as", "work/x", "--dry-run"},
       std::string(1048577, 'a'), 9, "--stdin-as: stdin exceeds the 1048576 byte limit"},
      {"nothing", {"intake"}, "", 1, "requires at least 1 arg(s), only received 0"},
  };
  for (const Case& c : cases) {
    RunResult r = vault.run(c.words, c.input, {spool.env()});
    EXPECT_EQ(r.exit_status, c.status) << c.name << "\n" << r.err;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_TRUE(r.err.starts_with("Error: " + c.error)) << c.name << "\n" << r.err;
    EXPECT_EQ(spool.left(), std::vector<std::string>{}) << c.name;
  }
}

TEST(IntakeCommand, DryRunReportsProvenanceAndSuggestionsButNeverAValue) {
  QuillboxHome home;
  Spool spool;
  TempDir files;
  write_file(files / "a.env", "API_KEY=TOPSECRET1\nUSER=bob\n");
  write_file(files / "cert.pem", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
  write_file(files / "shot.png", std::string("\x89PNG\r\n\x1a\n", 8) + "pixels");
  write_file(files / "bad\xfe.txt", "Password: TOPSECRET2\n");
  write_file(files / "exact.txt", std::string(1048576, 'x'));
  write_file(files / "over.txt", std::string(1048577, 'x'));
  fs::create_symlink(files / "a.env", files / "link.env");
  ASSERT_EQ(::mkfifo((files / "fifo").c_str(), 0600), 0);
  std::vector<std::string> words = {"intake", "--dry-run"};
  for (const char* name : {"a.env", "cert.pem", "shot.png", "bad\xfe.txt", "exact.txt",
                           "over.txt", "link.env", "fifo"}) {
    words.push_back((files / name).string());
  }
  // No vault exists at all: a dry run never opens one.
  RunResult text = home.run(words, {spool.env()});
  ASSERT_EQ(text.exit_status, 0) << text.err;
  const std::string d = files.path().string();
  EXPECT_TRUE(contains(text.out, "OK    " + d + "/a.env  (env, 28 bytes, sha256 "));
  EXPECT_TRUE(contains(text.out, "      \u2192 field: token (conf 0.90)\n"
                                 "      \u2192 field: username (conf 0.95)\n"));
  EXPECT_TRUE(contains(text.out, "OK    " + d + "/cert.pem  (certificate, 59 bytes"));
  EXPECT_TRUE(contains(text.out, "OK    " + d + "/shot.png  (image, 14 bytes"));
  EXPECT_TRUE(contains(text.out, "OK    " + d + "/bad\uFFFD.txt  (text, 21 bytes"));
  EXPECT_TRUE(contains(text.out, "      \u2192 field: password (conf 0.85)\n"));
  EXPECT_TRUE(contains(text.out, "OK    " + d + "/exact.txt  (text, 1048576 bytes"));
  EXPECT_TRUE(contains(text.out, "SKIP  " + d + "/over.txt  source exceeds limit\n"));
  EXPECT_TRUE(contains(text.out, "SKIP  " + d + "/link.env  source is not a stable regular file: " +
                                     d + "/link.env\n"));
  EXPECT_TRUE(contains(text.out, "SKIP  " + d + "/fifo  source is not a stable regular file"));
  EXPECT_TRUE(text.out.ends_with("Dry run: 8 file(s) processed, nothing written.\n")) << text.out;
  EXPECT_FALSE(contains(text.out, "TOPSECRET"));
  EXPECT_EQ(spool.left(), std::vector<std::string>{});

  words.push_back("--json");
  RunResult json = home.run(words, {spool.env(), "TZ=UTC"});
  ASSERT_EQ(json.exit_status, 0) << json.err;
  EXPECT_FALSE(contains(json.out, "TOPSECRET"));
  EXPECT_FALSE(contains(json.out, "import_id"));
  auto parsed = json::parse_json(json.out);
  ASSERT_TRUE(parsed.has_value()) << json.out;
  const json::JsonArray& results = parsed->as_object().find("results")->as_array();
  ASSERT_EQ(results.size(), 8u);
  const json::JsonObject& first = results[0].as_object();
  const json::JsonObject& provenance = first.find("provenance")->as_object();
  EXPECT_EQ(provenance.find("source_name")->as_string(), "a.env");
  EXPECT_EQ(provenance.find("sha256")->as_string().size(), 64u);
  EXPECT_TRUE(provenance.find("mtime")->as_string().ends_with("Z"));
  EXPECT_EQ(results[3].as_object().find("provenance")->as_object().find("source_name")->as_string(),
            "entry");
  EXPECT_EQ(results[5].as_object().find("status")->as_string(), "skipped");
  EXPECT_EQ(results[5].as_object().find("provenance"), nullptr);

  // The default file limit admits exactly 100 sources.
  std::vector<std::string> hundred = {"intake", "--dry-run"};
  for (int i = 0; i < 100; ++i) hundred.push_back((files / "a.env").string());
  RunResult full = home.run(hundred, {spool.env()});
  EXPECT_EQ(full.exit_status, 0) << full.err;
  EXPECT_TRUE(full.out.ends_with("Dry run: 100 file(s) processed, nothing written.\n"));

  RunResult quiet = home.run({"--quiet", "intake", "--dry-run", (files / "a.env").string()},
                             {spool.env()});
  EXPECT_EQ(quiet.exit_status, 0);
  EXPECT_EQ(quiet.out, "");
}

TEST(IntakeCommand, StdinAndTheByteTotal) {
  QuillboxHome home;
  Spool spool;
  RunResult stdin_run = home.run({"intake", "--stdin-as", "  work/api  ", "--dry-run", "--json"},
                                 {spool.env()}, "token: TOPSECRET\nsome words\n");
  ASSERT_EQ(stdin_run.exit_status, 0) << stdin_run.err;
  EXPECT_FALSE(contains(stdin_run.out, "TOPSECRET"));
  auto parsed = json::parse_json(stdin_run.out);
  ASSERT_TRUE(parsed.has_value()) << stdin_run.out;
  const json::JsonObject& record = parsed->as_object().find("results")->as_array()[0].as_object();
  EXPECT_EQ(record.find("file")->as_string(), "-");
  const json::JsonObject& provenance = record.find("provenance")->as_object();
  EXPECT_EQ(provenance.find("source_path")->as_string(), "-");
  EXPECT_EQ(provenance.find("source_name")->as_string(), "stdin.txt");
  const json::JsonObject& suggestion = record.find("suggestions")->as_array()[0].as_object();
  EXPECT_EQ(suggestion.find("path")->as_string(), "work/api");
  EXPECT_EQ(suggestion.find("field")->as_string(), "token");

  RunResult exact = home.run({"intake", "--stdin-as", "work/big", "--dry-run"}, {spool.env()},
                             std::string(1048576, 'a'));
  EXPECT_EQ(exact.exit_status, 0) << exact.err;
  EXPECT_TRUE(exact.out.starts_with("OK    -  (text, 1048576 bytes")) << exact.out;

  TempDir files;
  for (const char* name : {"one.txt", "two.txt", "three.txt"}) {
    write_file(files / name, std::string(600, 'a' + (name[1] - 'a') % 26));
  }
  fs::create_directory(files / "dir");
  RunResult limited = home.run(
      {"intake", "--dry-run", "--batch-limit", "1000", (files / "one.txt").string(),
       (files / "dir").string(), (files / "two.txt").string(), (files / "three.txt").string()},
      {spool.env()});
  ASSERT_EQ(limited.exit_status, 0) << limited.err;
  const std::string d = files.path().string();
  EXPECT_TRUE(contains(limited.out, "OK    " + d + "/one.txt  (text, 600 bytes"));
  EXPECT_TRUE(contains(limited.out, "SKIP  " + d + "/dir  source is not a stable regular file"));
  EXPECT_TRUE(contains(limited.out,
                       "SKIP  " + d + "/two.txt  batch exceeds the 1000 byte total limit\n"));
  EXPECT_TRUE(contains(limited.out,
                       "SKIP  " + d + "/three.txt  batch exceeds the 1000 byte total limit\n"));
  EXPECT_EQ(spool.left(), std::vector<std::string>{});

  fs::create_symlink(files.path(), files / "linked-tmp");
  RunResult bad_parent = home.run({"intake", "--dry-run", (files / "one.txt").string()},
                                  {"TMPDIR=" + (files / "linked-tmp").string()});
  EXPECT_EQ(bad_parent.exit_status, 1);
  EXPECT_TRUE(bad_parent.err.starts_with(
      "Error: create intake spool: source is not a stable regular file: spool parent is not a "
      "directory\n"))
      << bad_parent.err;
}

TEST(IntakeCommand, BatchesLandInQuarantineAndPromote) {
  CliVault vault;
  Spool spool;
  TempDir files;
  const std::string env_text = "API_KEY=TOPSECRET1\nUSER=bob\n";
  write_file(files / "a.env", env_text);
  write_file(files / "cert.pem", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
  write_file(files / "copy.env", env_text);
  fs::create_directory(files / "other");
  write_file(files / "other/cert.pem", "-----BEGIN CERTIFICATE-----\nOTHER\n");
  RunResult run = run_unlocked(vault, spool,
                               {"intake", (files / "a.env").string(), (files / "cert.pem").string(),
                                (files / "copy.env").string(), (files / "other/cert.pem").string()});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  std::string id = batch_id_of(run.out);
  ASSERT_EQ(id.size(), 24u) << run.out;
  EXPECT_TRUE(id.starts_with("intake-")) << id;
  EXPECT_TRUE(run.out.ends_with("Quarantine import ID: " + id +
                                "\nReview and promote with: quillbox import review promote " +
                                id + "\n"))
      << run.out;
  const std::string q = "quarantine/" + id + "/";
  EXPECT_TRUE(contains(run.out, "SKIP  " + (files / "copy.env").string() +
                                    "  duplicate source hash already quarantined\n"));
  EXPECT_TRUE(contains(run.out, "SKIP  " + (files / "other/cert.pem").string() +
                                    "  quarantine entry already exists: " + q + "cert\n"));
  EXPECT_EQ(spool.left(), std::vector<std::string>{});

  store::Entry a = load(vault, q + "a");
  EXPECT_EQ(text_field(a, "token"), "TOPSECRET1");
  EXPECT_EQ(text_field(a, "username"), "bob");
  EXPECT_EQ(text_field(a, "attachment"), "QVBJX0tFWT1UT1BTRUNSRVQxClVTRVI9Ym9iCg==");
  ASSERT_EQ(a.secret_meta.attachments.size(), 1u);
  const store::AttachmentInfo& info = a.secret_meta.attachments.at("attachment");
  EXPECT_EQ(info.filename, "a.env");
  EXPECT_EQ(info.size, 28);
  EXPECT_EQ(info.sha256.size(), 64u);
  EXPECT_EQ(a.meta.version, 1);
  EXPECT_EQ(a.meta.created, a.meta.updated);
  store::Entry cert = load(vault, q + "cert");
  EXPECT_EQ(cert.data.size(), 1u);
  EXPECT_TRUE(cert.data.contains("attachment"));

  // A second run meets the bytes still in quarantine, in JSON.
  RunResult again =
      run_unlocked(vault, spool, {"--json", "intake", (files / "a.env").string()});
  ASSERT_EQ(again.exit_status, 0) << again.err;
  EXPECT_TRUE(contains(again.out, "\"reason\": \"duplicate source hash already quarantined\","));
  EXPECT_TRUE(contains(again.out, "\"duplicates\": [\"" + q + "a\"]\n")) << again.out;
  EXPECT_TRUE(contains(again.out, "\"import_id\": \"intake-"));
  RunResult none = run_unlocked(vault, spool, {"intake", (files / "a.env").string()});
  EXPECT_EQ(none.exit_status, 1);
  EXPECT_TRUE(contains(none.out, "SKIP  "));
  EXPECT_TRUE(contains(none.err, "Error: no files were accepted for intake\n")) << none.err;

  RunResult promoted = vault.run_unlocked({"import", "review", "promote", id});
  EXPECT_EQ(promoted.exit_status, 0) << promoted.err;
  EXPECT_EQ(promoted.out, "Promoted: a\nPromoted: cert\n");
  EXPECT_EQ(text_field(load(vault, "a"), "token"), "TOPSECRET1");
  for (const std::string& name : names_of(vault)) EXPECT_FALSE(name.starts_with(q)) << name;
}

TEST(IntakeCommand, StdinBatchesKeepFieldsAndNotes) {
  CliVault vault;
  Spool spool;
  RunResult run = run_unlocked(vault, spool, {"intake", "--stdin-as", " work/api "},
                               "Token: TOPSECRET\nrotated monthly\nToken: second\n");
  ASSERT_EQ(run.exit_status, 0) << run.err;
  std::string id = batch_id_of(run.out);
  store::Entry entry = load(vault, "quarantine/" + id + "/work/api");
  EXPECT_EQ(text_field(entry, "token"), "TOPSECRET");
  EXPECT_EQ(text_field(entry, "notes"), "rotated monthly\nToken: second");
  EXPECT_FALSE(entry.data.contains("attachment"));
  EXPECT_TRUE(entry.secret_meta.attachments.empty());

  RunResult plain =
      run_unlocked(vault, spool, {"intake", "--stdin-as", "work/plain"}, "just words\n");
  ASSERT_EQ(plain.exit_status, 0) << plain.err;
  store::Entry attached = load(vault, "quarantine/" + batch_id_of(plain.out) + "/work/plain");
  EXPECT_EQ(attached.secret_meta.attachments.at("attachment").filename, "stdin.txt");

  vault.write_entry("work/taken", R"({"data":{"password":"p"}})");
  RunResult taken =
      run_unlocked(vault, spool, {"intake", "--stdin-as", "work/taken"}, "token: x\n");
  EXPECT_EQ(taken.exit_status, 9);
  EXPECT_TRUE(contains(taken.err, "Error: --stdin-as: entry \"work/taken\" already exists\n"))
      << taken.err;
  EXPECT_EQ(spool.left(), std::vector<std::string>{});
}

TEST(IntakeCommand, PromotionRefusesTheConfigSecretsArea) {
  CliVault vault;
  vault.write_entry("quarantine/import-20260102-01020304/_config/agents/bot",
                    R"({"data":{"password":"planted"}})");
  vault.write_entry("quarantine/import-20260102-01020304/fine", R"({"data":{"password":"ok"}})");
  RunResult r = vault.run_unlocked({"import", "review", "promote", "import-20260102-01020304"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out,
            "Warning: skipping _config/agents/bot \u2014 the \"_config/\" prefix is reserved for "
            "config secrets\nPromoted: fine\n");
  for (const std::string& name : names_of(vault)) EXPECT_FALSE(name.starts_with("_config/")) << name;
}

// Plaintext copies wait in the spool while the passphrase is asked for; a signal there must not
// leave them behind.
TEST(IntakeCommand, ASignalAtThePassphrasePromptRemovesTheSpool) {
  CliVault vault;
  TempDir files;
  write_file(files / "a.env", "API_KEY=TOPSECRET\n");
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    ::sigaction(signal, nullptr, &current);
    if (current.sa_handler == SIG_IGN) continue;  // ignored from the start, as under nohup
    Spool spool;
    RunResult r = run_in_pty({"env", "HOME=" + vault.home().home().string(),
                              "QUILLBOX_TEST_KEYRING=memory", "QUILLBOX_VAULT=" + vault.dir().string(),
                              "QUILLBOX_NO_PIPE_WARNING=1", spool.env(), QUILLBOX_BINARY, "intake",
                              (files / "a.env").string()},
                             {{"Passphrase: ", "", signal}});
    EXPECT_EQ(r.exit_status, 128 + signal) << signal << "\n" << r.out;
    EXPECT_EQ(spool.left(), std::vector<std::string>{}) << signal;
  }
  for (const std::string& name : names_of(vault)) EXPECT_FALSE(name.starts_with("quarantine/"));
}

}  // namespace
}  // namespace quillbox::test
