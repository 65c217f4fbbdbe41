// The `file` group end to end: attaching sources with their limits and refusals, what the entry
// holds afterwards, exporting by every way of naming the field (chunked and line-broken content
// included), and handing an attachment to a program.
#include "cli/commands/file_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/cli_entries.hpp"
#include "testing/cli_vault.hpp"
#include "testing/command_lines.hpp"

namespace quillbox::test {
namespace {

std::string error_line(std::string_view message) { return "Error: " + std::string(message) + "\n"; }

std::string digest_of(std::string_view text) { return cli::sha256_hex(as_bytes(text)); }

class FileCommands : public SharedCliVaultTest {
 protected:
  // A source file beside the vault.
  static std::string source(const std::string& name, std::string_view content) {
    std::filesystem::path path = vault_->home().home() / name;
    write_file(path, content);
    return path.string();
  }
};

TEST_F(FileCommands, AddRefusesBeforeTheVaultIsTouched) {
  std::string small = source("small.bin", "abc");
  std::string empty = source("empty.bin", "");
  std::string missing = (vault_->home().home() / "missing.bin").string();
  struct Case {
    const char* name;
    std::vector<std::string> words;
    int status;
    std::string err;
  } const cases[] = {
      {"no field", {"file", "add", "f", "--from", small}, 9, error_line("--field is required")},
      {"no source", {"file", "add", "f", "--field", "a"}, 9, error_line("--from is required")},
      {"missing source",
       {"file", "add", "f", "--field", "a", "--from", missing},
       1,
       error_line("cannot stat source file: stat " + missing + ": no such file or directory")},
      {"a directory",
       {"file", "add", "f", "--field", "a", "--from", vault_->dir().string()},
       1,
       error_line("cannot read source file: read " + vault_->dir().string() + ": is a directory")},
      {"over the limit",
       {"file", "add", "f", "--field", "a", "--from", small, "--max-size", "2"},
       9,
       error_line("source file is 3 bytes, exceeds the 2 byte limit (override with --max-size)")},
      {"zero limit, non-empty",
       {"file", "add", "f", "--field", "a", "--from", small, "--max-size", "0"},
       9,
       error_line("source file is 3 bytes, exceeds the 0 byte limit (override with --max-size)")},
      {"negative limit",
       {"file", "add", "f", "--field", "a", "--from", empty, "--max-size=-1"},
       9,
       error_line("source file is 0 bytes, exceeds the -1 byte limit (override with --max-size)")},
      {"no file name",
       {"file", "add", "f", "--field", "a", "--from", small + "/.."},
       1,
       error_line("cannot stat source file: stat " + small + "/..: not a directory")},
  };
  for (const Case& c : cases) {
    RunResult run = vault_->run_unlocked(c.words);
    EXPECT_EQ(run.exit_status, c.status) << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
  }
  EXPECT_FALSE(stored_entry(*vault_, "f").has_value());

  RunResult zero = vault_->run_unlocked(
      {"file", "add", "z", "--field", "blob", "--from", empty, "--max-size", "0"});
  EXPECT_EQ(zero.exit_status, 0) << zero.err;
  EXPECT_EQ(zero.out, "Attached empty.bin to z#blob (0 bytes, sha256:" + digest_of("") + ")\n");
}

TEST_F(FileCommands, AddMergesIntoAnExistingEntry) {
  vault_->write_entry("svc", R"({"data":{"username":"u","cert":"b2xk"},)"
                             R"("meta":{"tags":["keep"],"version":4},)"
                             R"("secret_meta":{"type":"api_key"}})");
  const std::int64_t version = stored_entry(*vault_, "svc")->meta.version;
  std::string first = source("first.p12", "first content");
  std::string second = source("cert.p12", std::string("\x00\x01\xff binary", 10));
  ASSERT_EQ(
      vault_->run_unlocked({"file", "add", "svc", "--field", "cert", "--from", first}).exit_status,
      0);
  RunResult run = vault_->run_unlocked({"file", "add", "svc", "--field", "cert", "--from", second});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const std::string content = std::string("\x00\x01\xff binary", 10);
  EXPECT_EQ(run.out,
            "Attached cert.p12 to svc#cert (10 bytes, sha256:" + digest_of(content) + ")\n");

  auto entry = stored_entry(*vault_, "svc");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->data.find("username")->as_string(), "u");
  EXPECT_EQ(entry->data.find("cert")->as_string(), "AAH/IGJpbmFyeQ==");
  EXPECT_EQ(entry->meta.tags, std::vector<std::string>{"keep"});
  EXPECT_EQ(entry->meta.version, version + 2);  // one per attach
  EXPECT_EQ(entry->secret_meta.type, "api_key");
  ASSERT_EQ(entry->secret_meta.attachments.size(), 1u);
  const store::AttachmentInfo& info = entry->secret_meta.attachments.at("cert");
  EXPECT_EQ(info.filename, "cert.p12");
  EXPECT_EQ(info.size, 10);
  EXPECT_EQ(info.sha256, digest_of(content));

  // A new entry takes the --type; the source is shredded when asked.
  std::string key = source("id.key", "key bytes");
  run = vault_->run_unlocked(
      {"file", "add", "newkey", "--field", "key", "--from", key, "--type", "ssh_key", "--shred"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_NE(run.out.find("Shredded source file: " + key + "\n"), std::string::npos) << run.out;
  EXPECT_FALSE(std::filesystem::exists(key));
  entry = stored_entry(*vault_, "newkey");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->secret_meta.type, "ssh_key");

  // Through a link: the target is overwritten with zeros, the link removed.
  std::string target = source("target.key", "linked secret");
  std::string link = (vault_->home().home() / "link.key").string();
  std::filesystem::create_symlink(target, link);
  run =
      vault_->run_unlocked({"file", "add", "linked", "--field", "key", "--from", link, "--shred"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_NE(run.out.find("Shredded source file: " + link + "\n"), std::string::npos) << run.out;
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read_file(target), std::string(13, '\0'));
}

TEST_F(FileCommands, GetNamesTheFieldEveryWay) {
  vault_->write_entry(
      "bundle",
      R"({"data":{"a":"YWFh","b":"YmJi","wrapped":"aGVs\nbG8=\r\n",)"
      R"("big":"chunked-v1:p1, p2","p1":"aGVs","p2":"bG8=","big_chunk_count":2,"chunk_count":0,)"
      R"("bad":"chunked-v1:p1,,p2","odd":"chunked-v1:p1,p2,p1","odd_chunk_count":"2",)"
      R"("num":5,"notb64":"***","gap":"chunked-v1:p1,zz"},)"
      R"("secret_meta":{"attachments":{"a":{"filename":"a.txt","size":3,"sha256":"00"},)"
      R"("b":{"filename":"b.txt","size":3,"sha256":""}}}})");
  vault_->write_entry("single", R"({"data":{"only":"b25l"},"secret_meta":{"attachments":)"
                                R"({"only":{"filename":"o","size":3,"sha256":""}}}})");
  const std::string out = (vault_->home().home() / "out.bin").string();
  struct Case {
    const char* name;
    std::vector<std::string> words;
    int status;
    std::string content;  // of the output file, on success
    std::string err;
  } const cases[] = {
      {"field after #", {"file", "get", "bundle#b", "--field", "a", "--out", out}, 0, "bbb", ""},
      {"empty after # takes --field",
       {"file", "get", "bundle#", "--field", "b", "--out", out},
       0,
       "bbb",
       ""},
      {"the one attachment", {"file", "get", "single", "--out", out}, 0, "one", ""},
      {"digest differs: warned",
       {"file", "get", "bundle", "--field", "a", "--out", out},
       0,
       "aaa",
       "Warning: sha256 mismatch for bundle#a (expected 00, got " + digest_of("aaa") + ")\n"},
      {"line breaks are dropped", {"file", "get", "bundle#wrapped", "--out", out}, 0, "hello", ""},
      {"chunks, trimmed", {"file", "get", "bundle#big", "--out", out}, 0, "hello", ""},
      {"no --out",
       {"file", "get", "bundle#a", "--out", ""},
       9,
       "",
       error_line("--out is required")},
      {"several attachments",
       {"file", "get", "bundle", "--out", out},
       9,
       "",
       error_line("entry has multiple attachment fields (a, b); specify --field")},
      {"missing field",
       {"file", "get", "bundle#zz", "--out", out},
       2,
       "",
       error_line("field \"zz\" not found in entry") + "Try: quillbox find <search-term>\n"},
      {"empty chunk name",
       {"file", "get", "bundle#bad", "--out", out},
       1,
       "",
       "Error: invalid chunk manifest in field \"bad\": empty chunk name\n"},
      {"chunk count differs",
       {"file", "get", "bundle#odd", "--out", out},
       1,
       "",
       "Error: chunk count mismatch for field \"odd\": manifest lists 3 chunks, entry specifies "
       "2\n"},
      {"not a string",
       {"file", "get", "bundle#num", "--out", out},
       1,
       "",
       "Error: field \"num\" is not string-encoded content\n"},
      {"not base64",
       {"file", "get", "bundle#notb64", "--out", out},
       1,
       "",
       "Error: decode attachment content: illegal base64 data\n"},
      {"no entry",
       {"file", "get", "nobody#a", "--out", out},
       1,
       "",
       "Error: cannot read entry: entry not found: nobody\n"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(out);
    RunResult run = vault_->run_unlocked(c.words);
    EXPECT_EQ(run.exit_status, c.status) << c.name << ": " << run.err;
    if (c.status == 0) {
      EXPECT_EQ(read_file(out), c.content) << c.name;
      EXPECT_EQ(std::filesystem::status(out).permissions() & std::filesystem::perms::all,
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
          << c.name;
      EXPECT_TRUE(run.out.starts_with("Exported ")) << c.name;
    } else {
      EXPECT_FALSE(std::filesystem::exists(out)) << c.name;
    }
    // Errors not printed by the group are printed once by the frame.
    EXPECT_EQ(run.err, c.err) << c.name;
  }

  // A chunk the manifest lists but the entry lacks is a missing field: status 2 and the hint.
  RunResult gap = vault_->run_unlocked({"file", "get", "bundle#gap", "--out", out});
  EXPECT_EQ(gap.exit_status, 2) << gap.err;
  EXPECT_NE(gap.err.find("Error: chunk field \"zz\" not found in entry\n"), std::string::npos)
      << gap.err;
  EXPECT_TRUE(gap.err.ends_with("Try: quillbox find <search-term>\n")) << gap.err;
  EXPECT_FALSE(std::filesystem::exists(out));

  // A link at the output is refused, not followed.
  std::filesystem::path target = vault_->home().home() / "target";
  write_file(target, "keep");
  std::filesystem::create_symlink(target, out);
  RunResult linked = vault_->run_unlocked({"file", "get", "single", "--out", out});
  EXPECT_EQ(linked.exit_status, 1);
  EXPECT_NE(linked.err.find("cannot write output file: refusing a symlinked or non-regular target"),
            std::string::npos)
      << linked.err;
  EXPECT_EQ(read_file(target), "keep");
  std::filesystem::remove(out);
}

// An export never replaces a file unasked, never writes through a link and never lands in the
// vault's own files (a replaced config.yaml would stop every later command).
TEST_F(FileCommands, GetReplacesOnlyWhatItMay) {
  vault_->write_entry("cert", R"({"data":{"pem":"bmV3"},"secret_meta":{"attachments":)"
                              R"({"pem":{"filename":"p","size":3,"sha256":""}}}})");
  const std::filesystem::path home = vault_->home().home();
  const std::filesystem::path outside = home / "exports";
  std::filesystem::create_directories(outside);
  std::filesystem::create_directory_symlink(vault_->dir(), outside / "vault-link");
  const std::string config_before = read_file(vault_->at("config.yaml"));
  const std::string inside = "is inside the vault directory";
  const std::string exists = "already exists (use --force to replace it)";
  const std::string linked = "refusing a symlinked or non-regular target";
  struct Case {
    const char* name;
    std::string out;
    bool force;
    std::string existing;  // content written there first; "->x" makes a link to x instead
    int status;
    std::string err_part;  // in the error; empty on success
    std::string content;   // at out afterwards
  } const cases[] = {
      {"new file", (outside / "new.pem").string(), false, "", 0, "", "new"},
      {"existing file kept", (outside / "old.pem").string(), false, "old", 1, exists, "old"},
      {"existing file replaced with --force", (outside / "old2.pem").string(), true, "old", 0, "",
       "new"},
      {"link not followed, even with --force", (outside / "link.pem").string(), true,
       "->target.pem", 1, linked, "keep"},
      {"the vault's config.yaml", vault_->at("config.yaml").string(), true, "", 1, inside,
       config_before},
      {"a new file in the vault", vault_->at("entries/x.pem").string(), true, "", 1, inside, ""},
      {"the vault through a linked directory", (outside / "vault-link" / "config.yaml").string(),
       true, "", 1, inside, config_before},
      {"the vault through ..", (outside / ".." / "vault" / "identity.age").string(), true, "", 1,
       inside, read_file(vault_->at("identity.age"))},
  };
  for (const Case& c : cases) {
    if (c.existing.starts_with("->")) {
      write_file(outside / c.existing.substr(2), "keep");
      std::filesystem::create_symlink(outside / c.existing.substr(2), c.out);
    } else if (!c.existing.empty()) {
      write_file(c.out, c.existing);
    }
    std::vector<std::string> words = {"file", "get", "cert", "--out", c.out};
    if (c.force) words.push_back("--force");
    RunResult run = vault_->run_unlocked(words);
    EXPECT_EQ(run.exit_status, c.status) << c.name << ": " << run.err;
    if (c.err_part.empty()) {
      EXPECT_EQ(run.err, "") << c.name;
      EXPECT_EQ(std::filesystem::status(c.out).permissions() & std::filesystem::perms::all,
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
          << c.name;
    } else {
      EXPECT_EQ(run.err, error_line("cannot write output file: " +
                                    (c.err_part == linked ? "" : c.out + " ") + c.err_part))
          << c.name;
      EXPECT_EQ(run.out, "") << c.name;
    }
    if (c.content.empty()) {
      EXPECT_FALSE(std::filesystem::exists(c.out)) << c.name;
    } else {
      EXPECT_EQ(read_file(c.out), c.content) << c.name;
    }
  }
  EXPECT_EQ(read_file(vault_->at("config.yaml")), config_before);
  EXPECT_EQ(read_file(outside / "target.pem"), "keep");
  // No temporary sibling is left behind by a refused or finished write.
  for (const auto& item : std::filesystem::directory_iterator(outside)) {
    EXPECT_EQ(item.path().filename().string().find(".quillbox-tmp-"), std::string::npos)
        << item.path();
  }
  // The vault still opens: its own files were never touched.
  EXPECT_EQ(vault_->run_unlocked({"list"}).exit_status, 0);
}

TEST_F(FileCommands, UseHandsTheFileToAProgram) {
  std::string cert = source("c.p12", "certificate bytes");
  ASSERT_EQ(vault_->run_unlocked({"file", "add", "tls", "--field", "cert_p12", "--from", cert})
                .exit_status,
            0);
  RunResult run = vault_->run_unlocked(
      {"file", "use", "tls", "--timeout", "0s", "--", "sh", "-c",
       "echo \"$QUILLBOX_FILE_CERT_P12\" | grep -c quillbox >/dev/null; wc -c < "
       "\"$QUILLBOX_FILE_CERT_P12\"; echo note >&2"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, "17\n");
  EXPECT_EQ(run.err, "note\n");

  run = vault_->run_unlocked({"file", "use", "tls#cert_p12", "--as", "CERT", "--", "sh", "-c",
                              "test -f \"$QUILLBOX_FILE_CERT\" && exit 3"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, error_line("command exited with code 3"));

  run = vault_->run_unlocked({"file", "use", "ghost", "--", "true"});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.err, error_line("ghost: entry not found") + "Try: quillbox find <search-term>\n");

  run = vault_->run_unlocked({"file", "use", "tls", "--timeout", "-1s", "--", "true"});
  EXPECT_EQ(run.exit_status, 0) << run.err;

  // A program that cannot be started or outlives --timeout ends with status 1.
  struct Failure {
    const char* name;
    std::vector<std::string> words;
    std::string error;
  } const failures[] = {
      {"no such program",
       {"file", "use", "tls", "--", "no-such-program-q2"},
       "Error: failed to run command: exec: \"no-such-program-q2\": executable file not found in "
       "$PATH\n"},
      {"timed out",
       {"file", "use", "tls", "--timeout", "200ms", "--", "sleep", "30"},
       "Error: command timed out after 200ms\n"},
  };
  for (const Failure& f : failures) {
    run = vault_->run_unlocked(f.words);
    EXPECT_EQ(run.exit_status, 1) << f.name << ": " << run.err;
    EXPECT_NE(run.err.find(f.error), std::string::npos) << f.name << ": " << run.err;
  }
}

}  // namespace
}  // namespace quillbox::test
