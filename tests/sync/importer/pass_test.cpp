#include "sync/importer/pass.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "sync/importer/import_test_util.hpp"
#include "testing/fake_command_runner.hpp"
#include "testing/fault_file_ops.hpp"
#include "testing/fixed_environment.hpp"
#include "testing/testing.hpp"

namespace quillbox::sync {
namespace {

namespace fs = std::filesystem;
using quillbox::test::FakeCommandRunner;
using test::field_text;
using test::notices_text;
using test::totp_text;

constexpr std::string_view kSeed = "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP";

std::vector<std::string> paths_of(const std::vector<ImportedEntry>& entries) {
  std::vector<std::string> paths;
  for (const auto& e : entries) paths.push_back(e.path);
  return paths;
}

// A fake gpg whose "plaintext" is the file's own content; it cannot read a directory.
void answer_with_file_content(FakeCommandRunner& runner) {
  runner.answer = [](const FakeCommandRunner::Call& call) -> Result<CommandOutput, ProcessError> {
    if (fs::is_directory(call.args.back())) {
      CommandOutput out = FakeCommandRunner::exited(2);
      std::string_view said = "gpg: read error: Is a directory\n";
      out.error.assign(reinterpret_cast<const std::uint8_t*>(said.data()), said.size());
      return out;
    }
    return FakeCommandRunner::exited(0, quillbox::test::read_file(call.args.back()));
  };
}

TEST(PassEntryText, SplitsLines) {
  const std::string seed(kSeed);
  struct Case {
    std::string name;
    std::string text;
    std::string password, url, username, notes, totp, notices;
  };
  const Case cases[] = {
      {"empty", "", "", "<absent>", "<absent>", "<absent>", "<none>", ""},
      {"one newline", "pw\n", "pw", "<absent>", "<absent>", "<absent>", "<none>", ""},
      {"two newlines", "pw\n\n", "pw", "<absent>", "<absent>", "", "<none>", ""},
      {"password kept as is", " pw \nurl:  https://x \t\nusername: \n", " pw ", "https://x", "",
       "<absent>", "<none>", ""},
      {"CR LF and lone CR", "pw\r\nnote 1\r\r\nnote 2\rurl: u", "pw", "u", "<absent>",
       "note 1\n\nnote 2", "<none>", ""},
      {"prefixes are exact", "pw\nusername:x\nURL: y\nurl:z\nUsername: w", "pw", "<absent>",
       "<absent>", "username:x\nURL: y\nurl:z\nUsername: w", "<none>", ""},
      {"later lines win", "pw\nurl: a\nurl: b\nusername: c\nusername: d", "pw", "b", "d",
       "<absent>", "<none>", ""},
      {"otpauth lines",
       "pw\notpauth://hotp/x?secret=" + seed + "\notpauth://totp/a?secret=" + seed + "&digits=8\n",
       "pw", "<absent>", "<absent>", "<absent>", "SHA1/8/30/" + seed,
       R"(totp: unsupported otpauth type "hotp": only otpauth://totp/... is supported)"},
  };
  for (const Case& c : cases) {
    ImportedEntry entry = parse_pass_entry_text("dir/name.gpg", c.text);
    EXPECT_EQ(entry.path, "dir/name") << c.name;
    EXPECT_EQ(field_text(entry, "password"), c.password) << c.name;
    EXPECT_EQ(field_text(entry, "url"), c.url) << c.name;
    EXPECT_EQ(field_text(entry, "username"), c.username) << c.name;
    EXPECT_EQ(field_text(entry, "notes"), c.notes) << c.name;
    EXPECT_EQ(totp_text(entry), c.totp) << c.name;
    EXPECT_EQ(notices_text(entry), c.notices) << c.name;
  }
  ImportedEntry odd = parse_pass_entry_text("My Dir/a\xff b.gpg", "p\xffw\nnote\xfe");
  EXPECT_EQ(odd.path, "My-Dir/a\uFFFD-b");
  EXPECT_EQ(odd.raw_path, "My-Dir/a\xff-b");
  EXPECT_EQ(odd.raw_field_lengths.at("password"), 3u);
  EXPECT_EQ(odd.raw_field_lengths.at("notes"), 5u);
}

TEST(PassStore, WalksInGoOrder) {
  quillbox::test::TempDir dir;
  fs::path store = dir / "store";
  fs::create_directories(store / "a");
  fs::create_directories(store / "work.gpg");
  fs::create_directories(store / ".git");
  for (const char* name : {"A.gpg", "a/b.gpg", "a.gpg", "b.gpg", "work.gpg/x.gpg", ".gpg-id",
                           ".git/config.gpg", "notes.txt", "c.GPG"})
    quillbox::test::write_file(store / name, std::string("pw-") + name + "\n");
  fs::create_symlink(store / "a", store / "link.gpg");
  fs::create_symlink(store / "a", store / "zlink");

  FakeCommandRunner runner;
  answer_with_file_content(runner);
  // A link to a directory is never walked; named like an entry, it goes to gpg, which fails.
  auto entries = walk_pass_store((dir / "store").string(), "gpg", runner);
  ASSERT_FALSE(entries.has_value());
  EXPECT_EQ(entries.error().message, "decrypt pass entry " + (store / "link.gpg").string() +
                                         ": gpg: read error: Is a directory");

  fs::remove(store / "link.gpg");
  FakeCommandRunner clean;
  answer_with_file_content(clean);
  entries = walk_pass_store(store.string(), "gpg", clean);
  ASSERT_TRUE(entries.has_value()) << entries.error().text();
  EXPECT_EQ(paths_of(*entries),
            (std::vector<std::string>{".git/config", "A", "a/b", "a", "b", "work.gpg/x"}));
  EXPECT_EQ(field_text((*entries)[2], "password"), "pw-a/b.gpg");
  const FakeCommandRunner::Call call = clean.calls().front();
  EXPECT_EQ(call.program, "gpg");
  EXPECT_EQ(call.args, (std::vector<std::string>{"--decrypt", "--batch", "--yes",
                                                 (store / ".git/config.gpg").string()}));
  EXPECT_EQ(call.env, ChildEnvMode::kAllowList);
  EXPECT_TRUE(call.capture);
}

TEST(PassStore, RootForms) {
  quillbox::test::TempDir dir;
  fs::create_directories(dir / "store");
  quillbox::test::write_file(dir / "store" / "x.gpg", "pw");
  quillbox::test::write_file(dir / "file", "");
  fs::create_symlink(dir / "store", dir / "via-link");
  fs::create_symlink(dir / "store", dir / "via-link.gpg");
  FakeCommandRunner runner;
  answer_with_file_content(runner);

  auto empty = walk_pass_store((dir / "via-link").string(), "gpg", runner);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  EXPECT_TRUE(runner.calls().empty());

  // A root that is a link named like an entry is one file for gpg.
  runner.answer = [](const FakeCommandRunner::Call&) -> Result<CommandOutput, ProcessError> {
    return FakeCommandRunner::exited(0, "secret");
  };
  auto single = walk_pass_store((dir / "via-link.gpg").string(), "gpg", runner);
  ASSERT_TRUE(single.has_value());
  ASSERT_EQ(single->size(), 1u);
  EXPECT_EQ((*single)[0].path, ".");

  struct Case {
    std::string root;
    std::string error;
  };
  const std::string base = dir.path().string();
  const Case cases[] = {
      {base + "/missing", "open pass store: stat " + base + "/missing: no such file or directory"},
      {base + "/file", "pass store is not a directory: " + base + "/file"},
  };
  for (const Case& c : cases) {
    auto walked = walk_pass_store(c.root, "gpg", runner);
    ASSERT_FALSE(walked.has_value()) << c.root;
    EXPECT_EQ(walked.error().kind, ImportError::Kind::kParse);
    EXPECT_EQ(wrap_import_parse_error(walked.error()), "parse import source: " + c.error);
  }
}

TEST(PassStore, DecryptFailures) {
  quillbox::test::TempDir dir;
  fs::create_directories(dir / "s");
  quillbox::test::write_file(dir / "s" / "a.gpg", "1");
  quillbox::test::write_file(dir / "s" / "b.gpg", "2");
  const std::string file = (dir / "s" / "a.gpg").string();
  using Answer = FakeCommandRunner::Answer;
  auto stderr_text = [](int code, std::string text) -> Answer {
    return [code, text](const FakeCommandRunner::Call&) -> Result<CommandOutput, ProcessError> {
      CommandOutput out = FakeCommandRunner::exited(code);
      out.error.assign(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
      return out;
    };
  };
  auto signal = [](int number, bool core) -> Answer {
    return [number, core](const FakeCommandRunner::Call&) -> Result<CommandOutput, ProcessError> {
      CommandOutput out = FakeCommandRunner::signaled(number);
      out.exit.core_dumped = core;
      return out;
    };
  };
  struct Case {
    std::string name;
    Answer answer;
    std::string detail;
  };
  const Case cases[] = {
      {"white space only", stderr_text(2, " \n\t"), "exit status 2"},
      {"diagnostic line", stderr_text(2, "gpg: decryption failed: No secret key\n"),
       "gpg: decryption failed: No secret key"},
      {"invalid bytes", stderr_text(1, "bad \xff\n"), "bad \uFFFD"},
      {"killed", signal(9, false), "signal: killed"},
      {"core", signal(11, true), "signal: segmentation fault (core dumped)"},
      {"unnamed", signal(10, true), "signal: 10"},
      {"not found",
       [](const FakeCommandRunner::Call&) -> Result<CommandOutput, ProcessError> {
         return unexpected(ProcessError{ProcessError::Kind::kNotFound,
                                        "exec: \"gpg\": executable file not found in $PATH"});
       },
       "exec: \"gpg\": executable file not found in $PATH"},
  };
  for (const Case& c : cases) {
    FakeCommandRunner runner;
    runner.answer = c.answer;
    auto walked = walk_pass_store((dir / "s").string(), "gpg", runner);
    ASSERT_FALSE(walked.has_value()) << c.name;
    EXPECT_EQ(walked.error().message, "decrypt pass entry " + file + ": " + c.detail) << c.name;
    EXPECT_EQ(runner.calls().size(), 1u) << c.name;  // the first failure ends the walk
  }
}

// A listing that never says an entry's type, as some file systems answer.
class UntypedListing final : public quillbox::test::FaultFileOps {
 public:
  SysResult<std::optional<DirEntry>> readdir(DIR* dir) override {
    auto next = FaultFileOps::readdir(dir);
    if (next && *next) (*next)->type = DT_UNKNOWN;
    return next;
  }
};

TEST(PassStore, FileSystemFailures) {
  quillbox::test::TempDir dir;
  const std::string root = (dir / "s").string();
  fs::create_directories(dir / "s" / "sub");
  quillbox::test::write_file(dir / "s" / "sub" / "a.gpg", "pw");
  struct Case {
    std::string name;
    std::string op;  // the failing call and its name argument
    std::string path;
    int count;
    std::string error;
  };
  const Case cases[] = {
      {"lstat of the root", "fstatat", root, 2,
       "walk pass store: lstat " + root + ": input/output error"},
      {"open of a directory", "openat", root + "/sub", 1,
       "walk pass store: open " + root + "/sub: permission denied"},
      {"listing", "readdir", "", 2, "walk pass store: readdirent " + root + ": input/output error"},
      {"type of an entry", "fstatat", root + "/sub", 1, "walk pass store: input/output error"},
  };
  for (const Case& c : cases) {
    UntypedListing ops;
    int seen = 0;
    ops.fail = [&](std::string_view op, std::string_view name) -> std::optional<Errno> {
      if (op != c.op || (!c.path.empty() && name != c.path) || ++seen != c.count)
        return std::nullopt;
      return Errno{c.op == "openat" ? EACCES : EIO};
    };
    FakeCommandRunner runner;
    answer_with_file_content(runner);
    auto walked = walk_pass_store(root, "gpg", runner, ops);
    ASSERT_FALSE(walked.has_value()) << c.name;
    EXPECT_EQ(walked.error().message, c.error) << c.name;
  }
  UntypedListing ops;
  FakeCommandRunner runner;
  answer_with_file_content(runner);
  auto walked = walk_pass_store(root, "gpg", runner, ops);
  ASSERT_TRUE(walked.has_value());
  EXPECT_EQ(paths_of(*walked), (std::vector<std::string>{"sub/a"}));
}

// The real tool with a throwaway key: what gpg writes is what the entry holds.
TEST(PassStore, RealGpgRoundTrip) {
  if (!is_executable_file("/usr/bin/gpg")) GTEST_SKIP() << "gpg is not installed";
  quillbox::test::TempDir dir;
  fs::path home = dir / "gnupg";
  fs::create_directories(home);
  fs::permissions(home, fs::perms::owner_all);
  fs::create_directories(dir / "store" / "web");
  const std::string gnupg = "GNUPGHOME=" + home.string();
  auto gpg = [&](std::vector<std::string> args, std::string_view input = {}) {
    args.insert(args.begin(),
                {"gpg", "--batch", "--quiet", "--pinentry-mode", "loopback", "--passphrase", ""});
    return quillbox::test::run_program(args, input, {gnupg});
  };
  ASSERT_EQ(
      gpg({"--quick-gen-key", "pass-test@example.invalid", "future-default", "default", "never"})
          .exit_status,
      0);
  std::string plain = "s3cret\r\nurl: https://example.com\nusername: alice\nsecond line\n";
  auto encrypted = gpg({"--trust-model", "always", "-r", "pass-test@example.invalid", "--encrypt",
                        "-o", (dir / "store" / "web" / "mail.gpg").string()},
                       plain);
  ASSERT_EQ(encrypted.exit_status, 0) << encrypted.err;
  quillbox::test::write_file(dir / "store" / "broken.gpg", "not openpgp");

  quillbox::test::FixedEnvironment env{
      {"PATH", "/usr/bin:/bin"}, {"HOME", dir.path().string()}, {"GNUPGHOME", home.string()}};
  auto runner = new_system_command_runner(env);
  fs::rename(dir / "store" / "broken.gpg", dir / "broken.gpg");
  auto walked = walk_pass_store((dir / "store").string(), "gpg", *runner);
  fs::rename(dir / "broken.gpg", dir / "store" / "broken.gpg");
  auto failed = walk_pass_store((dir / "store").string(), "gpg", *runner);
  quillbox::test::run_program({"gpgconf", "--kill", "gpg-agent"}, {}, {gnupg});

  ASSERT_TRUE(walked.has_value()) << walked.error().text();
  ASSERT_EQ(walked->size(), 1u);
  const ImportedEntry& entry = (*walked)[0];
  EXPECT_EQ(entry.path, "web/mail");
  EXPECT_EQ(field_text(entry, "password"), "s3cret");
  EXPECT_EQ(field_text(entry, "url"), "https://example.com");
  EXPECT_EQ(field_text(entry, "username"), "alice");
  EXPECT_EQ(field_text(entry, "notes"), "second line");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message.rfind(
                "decrypt pass entry " + (dir / "store" / "broken.gpg").string() + ": gpg: ", 0),
            0u)
      << failed.error().message;
}

}  // namespace
}  // namespace quillbox::sync
