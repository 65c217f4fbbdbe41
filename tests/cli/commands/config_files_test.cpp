#include "cli/commands/config_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "testing/captured_stream.hpp"
#include "testing/fault_file_ops.hpp"
#include "testing/fixed_environment.hpp"
#include "testing/testing.hpp"

namespace quillbox::cli {
namespace {

namespace fs = std::filesystem;
using test::FixedEnvironment;

TEST(ConfigFilePath, ChoosesFileVaultOrHome) {
  FixedEnvironment env{{"HOME", "/home/u"}};
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::optional<std::string> vault;
    std::string want;
  } cases[] = {
      {"file kept uncleaned", "./x/../config.yaml", "/v", "./x/../config.yaml"},
      {"empty file is no file", "", "/v//a/", "/v/a/config.yaml"},
      {"vault", std::nullopt, "rel/./v", "rel/v/config.yaml"},
      {"home", std::nullopt, std::nullopt, "/home/u/.quillbox/config.yaml"},
  };
  for (const Case& c : cases) {
    auto got = resolve_config_file_path(c.file, c.vault, env);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
  FixedEnvironment no_home{{"HOME", ""}};
  auto none = resolve_config_file_path(std::nullopt, std::nullopt, no_home);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "cannot determine config file path");
  EXPECT_EQ(config_vault_dir("config.yaml"), ".");
  EXPECT_EQ(config_vault_dir("/v/config.yaml"), "/v");
  EXPECT_EQ(config_vault_dir("/config.yaml"), "/");
}

TEST(ConfigFilePath, GoPathErrorTexts) {
  struct Case {
    int code;
    bool read;
    std::optional<std::string> want;
  } cases[] = {
      {ENOENT, false, "open p: no such file or directory"},
      {EACCES, false, "open p: permission denied"},
      {EISDIR, true, "read p: is a directory"},
      {EISDIR, false, "open p: is a directory"},
      {ENOTDIR, true, "open p: not a directory"},
      {ENAMETOOLONG, true, "open p: file name too long"},
      {ELOOP, true, "open p: too many levels of symbolic links"},
      {EIO, true, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_go_path_error("p", IoError::from_errno(c.code), c.read), c.want) << c.code;
  }
  EXPECT_EQ(format_go_path_error_for_op("rename", "p", IoError::from_errno(EISDIR)),
            "read p: is a directory");
  EXPECT_EQ(format_go_path_error_for_op("sync", "p", IoError::from_errno(ENOSPC)),
            "sync p: input/output error");
}

TEST(ConfigFileRead, WordsFailuresAsLoadFailures) {
  test::TempDir dir;
  auto missing = read_config_file((dir / "x/../nope.yaml").string(), true);
  ASSERT_FALSE(missing);
  std::string inner = "cannot read config file: open " + (dir / "nope.yaml").string() +
                      ": no such file or directory";
  EXPECT_EQ(missing.error().kind, CommandErrorKind::kConfigInvalid);
  EXPECT_EQ(missing.error().message, "cannot load config: " + inner);

  auto directory = read_config_file(dir.path().string(), false);
  ASSERT_FALSE(directory);
  std::string read = "read " + dir.path().string() + ": is a directory";
  EXPECT_EQ(directory.error().message, "cannot load config: " + read);

  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  auto fifo = read_config_file((dir / "fifo").string(), false);
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().kind, CommandErrorKind::kGeneral);
  EXPECT_EQ(fifo.error().exit_code, 6);
  EXPECT_EQ(fifo.error().message, "cannot load config: not a regular file");

  test::write_file(dir / "c.yaml", "a: 1\n");
  fs::create_symlink(dir / "c.yaml", dir / "link.yaml");
  auto linked = read_config_file((dir / "link.yaml").string(), true);
  ASSERT_TRUE(linked);
  EXPECT_EQ(*linked, "a: 1\n");
}

TEST(ConfigFileWrite, ReplacesThroughPrivateTemporaryFile) {
  test::TempDir dir;
  fs::path target = dir / "config.yaml";
  test::write_file(target, "old\n");
  ASSERT_TRUE(write_config_atomic(target.string(), "new\n"));
  EXPECT_EQ(test::read_file(target), "new\n");
  EXPECT_EQ(test::file_mode(target) & 0777, 0600u);
  EXPECT_EQ(test::names_in(dir.path()), std::set<std::string>{"config.yaml"});

  // A leftover temporary file of this process makes the write fail and stays untouched.
  fs::path stale = dir / (".config.yaml.tmp-" + std::to_string(::getpid()));
  test::write_file(stale, "stale");
  auto refused = write_config_atomic(target.string(), "newer\n");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "cannot write config: File exists (os error 17)");
  EXPECT_EQ(test::read_file(target), "new\n");

  EXPECT_EQ(write_config_atomic((dir / "..").string(), "x").error(),
            "cannot write config: invalid path");
}

TEST(ConfigFileWrite, FailedSyncLeavesTargetAndRemovesTemporary) {
  test::TempDir dir;
  fs::path target = dir / "config.yaml";
  test::write_file(target, "old\n");
  test::FaultFileOps ops;
  ops.fail_nth("fsync", 1, EIO);
  auto failed = write_config_atomic(target.string(), "new\n", ops);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "cannot write config: Input/output error (os error 5)");
  EXPECT_EQ(test::read_file(target), "old\n");
  EXPECT_EQ(test::names_in(dir.path()), std::set<std::string>{"config.yaml"});
}

TEST(ConfigValueOutput, JsonAndPlainForms) {
  struct Case {
    const char* format;
    std::string key;
    std::string value;
    std::string want;
  } cases[] = {
      {"json", "vaultDir", "8080", "{\"vaultDir\":\"8080\"}\n"},
      {"json", "k\xE2\x80\xA8", "<a&b>\n\"\\", "{\"k\\u2028\":\"<a&b>\\n\\\"\\\\\"}\n"},
      {"yaml", "k", "plain: text", "plain: text\n"},
      {"text", "k", "", "\n"},
  };
  for (const Case& c : cases) {
    test::CapturedStream out;
    ASSERT_TRUE(print_config_value(c.value, c.key, c.format, out.get())) << c.format;
    EXPECT_EQ(out.text(), c.want) << c.format << " " << c.key;
  }
}

TEST(ConfigColors, FollowsTerminalAndEnvironment) {
  struct Case {
    const char* name;
    FixedEnvironment env;
    bool tty;
    std::uint8_t color;
    std::string want;
  } cases[] = {
      {"256 colours", {{"TERM", "xterm-256color"}}, true, 220, "\x1b[38;5;220mw\x1b[0m"},
      {"true colour",
       {{"TERM", "xterm"}, {"COLORTERM", "TrueColor"}},
       true,
       82,
       "\x1b[38;5;82mw\x1b[0m"},
      {"screen true colour is basic",
       {{"TERM", "screen"}, {"COLORTERM", "truecolor"}},
       true,
       82,
       "\x1b[92mw\x1b[0m"},
      {"basic other", {{"TERM", "xterm"}}, true, 203, "\x1b[91mw\x1b[0m"},
      {"dumb", {{"TERM", "dumb"}}, true, 220, "w"},
      {"NO_COLOR", {{"TERM", "xterm-256color"}, {"NO_COLOR", "1"}}, true, 220, "w"},
      {"not a terminal", {{"TERM", "xterm-256color"}}, false, 220, "w"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(colorize_text_for("w", c.color, c.env, c.tty, true), c.want) << c.name;
  }
}

TEST(ConfigPaths, CanonicalizesExistingPrefix) {
  test::TempDir dir;
  fs::create_directory(dir / "real");
  fs::create_symlink(dir / "real", dir / "link");
  std::string real = fs::canonical(dir / "real").string();
  EXPECT_EQ(canonicalize_existing_prefix((dir / "link/a/b").string()), real + "/a/b");
  EXPECT_EQ(canonicalize_existing_prefix("no-such-relative"), "no-such-relative");
  EXPECT_TRUE(path_has_parent_component("a/../b"));
  EXPECT_FALSE(path_has_parent_component("a/..b/c"));
}

}  // namespace
}  // namespace quillbox::cli
