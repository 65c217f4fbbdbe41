#include "core/config_writer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <set>

#include "testing/fault_file_ops.hpp"
#include "testing/testing.hpp"

namespace quillbox::core {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename());
  return names;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(NormalizeLastRotated, RewritesTimestampShapes) {
  struct Case {
    std::string_view stored;
    std::optional<std::string_view> written;  // nothing: written as stored, through the emitter
  };
  const Case cases[] = {
      {"2024-1-2 3:4:5", "2024-01-02T03:04:05Z"},
      {"2024-01-02T03:04:05.500+00:00", "2024-01-02T03:04:05.5Z"},
      {"2024-01-02T03:04:05-05:30", "2024-01-02T03:04:05-05:30"},
      {"2024-01-02t03:04:05.000Z", "2024-01-02T03:04:05Z"},
      {"2024-01-02T03:04:05.123456789-00:00", "2024-01-02T03:04:05.123456789Z"},
      {"2024-01-02", "2024-01-02T00:00:00Z"},
      {"2024-02-29", "2024-02-29T00:00:00Z"},
      {"2024-02-30", std::nullopt},
      {"2023-02-29", std::nullopt},
      {"1900-02-29", std::nullopt},
      {"2000-02-29", "2000-02-29T00:00:00Z"},
      {"2024-01-02 03:04:05Z", std::nullopt},  // a zone after a space
      {"2024-01-02T03:04:05+0530", std::nullopt},
      {"2024-01-02T03:04:05Z05:30", std::nullopt},
      {"2024-01-02T03:04:05+24:00", std::nullopt},
      {"2024-01-02T24:00:00Z", std::nullopt},
      {"2024-01-02T03:04Z", std::nullopt},
      {"2024-01-02T03:04:05.Z", std::nullopt},
      {"2024-01-02T03:04:05.1234567890Z", std::nullopt},
      {"2024-01-02T", std::nullopt},
      {"24-01-02", std::nullopt},
      {"2024-001-02", std::nullopt},
      {"2024-01-02-03", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_last_rotated(c.stored), c.written) << c.stored;
  }
}

TEST(ParseDigitField, LengthAndDigits) {
  EXPECT_EQ(parse_digit_field("2024", 4, 4), 2024u);
  EXPECT_EQ(parse_digit_field("07", 1, 2), 7u);
  EXPECT_EQ(parse_digit_field("7", 2, 2), std::nullopt);
  EXPECT_EQ(parse_digit_field("123", 1, 2), std::nullopt);
  EXPECT_EQ(parse_digit_field("1a", 1, 2), std::nullopt);
  EXPECT_EQ(parse_digit_field("\u0662", 1, 2), std::nullopt);
  EXPECT_EQ(parse_digit_field("", 0, 2), 0u);
}

TEST(ConfigValueTexts, QuoteAndIndentLikeTheWriter) {
  struct Case {
    std::string_view text;
    int column;
    std::string_view written;
  };
  const Case cases[] = {
      {"cards/visa", 8, "cards/visa"},
      {"50.00", 12, "\"50.00\""},
      {"", 8, "\"\""},
      {"~/.claude/skills/quillbox/SKILL.md", 8, "~/.claude/skills/quillbox/SKILL.md"},
      {"off", 8, "\"off\""},
      {"a\nb", 8, "|-\n            a\n            b"},
      {"a\n", 0, "|\n    a"},
      {"a\n\n", 4, "|+\n        a\n"},
      {" a\nb", 8, "|4-\n             a\n            b"},
      // Blocks the writer's layout cannot carry: double-quoted.
      {"\nab", 8, "\"\\nab\""},
      {"\ta\nb", 8, "\"\\ta\\nb\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render_config_text(c.text, c.column), c.written)
        << testing::PrintToString(c.text) << " at " << c.column;
  }
}

TEST(ConfigValueTexts, ListItems) {
  std::string out;
  write_yaml_list_items(out, {"shop-a", "", " x\ny", "a\nb", "1:30"}, 12);
  EXPECT_EQ(out,
            "            - shop-a\n"
            "            - \"\"\n"
            "            - \" x\\ny\"\n"
            "            - |-\n"
            "              a\n"
            "              b\n"
            "            - \"1:30\"\n");
}

TEST(WriteFileAtomically, ReplacesWithAPrivateFileAndLeavesNoTemporary) {
  TempDir dir;
  const fs::path target = dir / "config.yaml";
  write_file(target, "old");
  ::chmod(target.c_str(), 0644);
  ASSERT_TRUE(write_file_atomically(target.string(), "new: 1\n").has_value());
  EXPECT_EQ(read_file(target), "new: 1\n");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"config.yaml"});
}

TEST(WriteFileAtomically, NamesTheTemporaryAfterTheFileAndProcess) {
  TempDir dir;
  test::FaultFileOps ops;
  ASSERT_TRUE(write_file_atomically((dir / "config.yaml").string(), "x", ops).has_value());
  std::string temp;
  for (const std::string& call : ops.calls) {
    if (call.rfind("openat ", 0) == 0) temp = call.substr(7);
  }
  const std::string prefix =
      (dir / ".config.yaml.tmp-").string() + std::to_string(::getpid()) + "-";
  ASSERT_EQ(temp.substr(0, prefix.size()), prefix) << temp;
  EXPECT_EQ(temp.size(), prefix.size() + 16) << temp;
}

TEST(WriteFileAtomically, AFailedStepKeepsTheOldFileAndRemovesTheTemporary) {
  struct Case {
    std::string_view op;
    bool temp_created;
  };
  const Case cases[] = {
      {"random", false}, {"openat", false}, {"write", true}, {"fsync", true}, {"renameat", true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path target = dir / "config.yaml";
    write_file(target, "old");
    test::FaultFileOps ops;
    ops.fail_nth(std::string(c.op), 1, EIO);
    auto written = write_file_atomically(target.string(), "new", ops);
    ASSERT_FALSE(written.has_value()) << c.op;
    EXPECT_NE(written.error().text().find("Input/output error"), std::string::npos)
        << c.op << ": " << written.error().text();
    EXPECT_EQ(read_file(target), "old") << c.op;
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"config.yaml"}) << c.op;
    EXPECT_EQ(ops.count("unlinkat"), c.temp_created ? 1 : 0) << c.op;
  }
}

}  // namespace
}  // namespace quillbox::core
