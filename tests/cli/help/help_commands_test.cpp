// The help printer and the `help` command.
#include "cli/help/help_commands.hpp"

#include <gtest/gtest.h>

#include "cli/help/cli_artifact.hpp"
#include "testing/captured_stream.hpp"

namespace quillbox::cli {
namespace {

using test::CapturedStream;

std::string page_of(std::string_view path) {
  return load_cli_artifact().help.at(std::string(path));
}

std::string printed(std::optional<std::string_view> topic) {
  CapturedStream out;
  auto result = lookup_frozen_help_page(topic, out.get());
  EXPECT_TRUE(result.has_value()) << result.error();
  return out.text();
}

std::string help_output(std::vector<std::string> words) {
  CapturedStream out;
  auto result = run_help_command(words, out.get());
  EXPECT_TRUE(result.has_value()) << result.error();
  return out.text();
}

TEST(HelpCommand, WalksCommandNamesFromTheRoot) {
  struct Case {
    std::vector<std::string> words;
    std::optional<std::string_view> topic;
  } cases[] = {
      {{}, std::nullopt},
      {{"-"}, std::nullopt},
      {{"agent"}, "agent"},
      {{"agent", "nosuch"}, "agent"},
      {{"agent", "-", "token", "new"}, "agent token new"},
      {{"search"}, "find"},
      {{"mcp-config"}, "mcp-config"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& w : c.words) joined += w + " ";
    EXPECT_EQ(help_output(c.words), printed(c.topic)) << joined;
  }
  EXPECT_NE(page_of("quillbox").find("-h, --help"), std::string::npos);
  EXPECT_NE(printed("find").find("--scope"), std::string::npos);
}

TEST(HelpCommand, AnswersAnUnknownTopicWithTheRootUsage) {
  std::string root = page_of("quillbox");
  std::string usage = root.substr(root.find("Usage:\n"));
  std::string without_help;
  for (std::size_t at = 0; at < usage.size();) {
    std::size_t end = usage.find('\n', at) + 1;
    std::string line = usage.substr(at, end - at);
    if (line.find("-h, --help") == std::string::npos) without_help += line;
    at = end;
  }
  struct Case {
    std::vector<std::string> words;
    const char* topic;
  } cases[] = {
      {{"nosuch", "other"}, "Unknown help topic [`nosuch` `other`]\n"},
      {{"-", "nosuch"}, "Unknown help topic [`-` `nosuch`]\n"},
      {{"a`b", "c\nd", "e\tf"}, "Unknown help topic [\"a`b\" \"c\\nd\" `e\tf`]\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(help_output(c.words), c.topic + without_help) << c.topic;
  }
}

TEST(FrozenHelpPages, ArePreparedOnTheWayOut) {
  EXPECT_EQ(printed(std::nullopt), page_of("quillbox"));
  EXPECT_EQ(printed("version"), page_of("quillbox version"));

  std::string migrate = printed("migrate");
  EXPECT_TRUE(migrate.starts_with(page_of("quillbox migrate")));
  EXPECT_TRUE(
      migrate.ends_with("more information about a command.\n\nPost-quantum transition:\n"
                        "'quillbox migrate pq' re-encrypts every entry of a vault from "
                        "X25519 to\nhybrid mlkem768x25519 recipients. It writes a verified "
                        "backup first,\nkeeps the old key in identity-legacy.age for "
                        "reading older entries, and\nsupports '--dry-run' to preview. See "
                        "docs/migration-pq.md.\n\nHardening cutover:\n"
                        "A vault that has not finished the keychain hardening cutover "
                        "refuses\nproduct commands with 'hardening_migration_required' "
                        "(exit 5). Inspect it\nwith 'quillbox hardening status' and "
                        "complete it with\n'quillbox hardening migrate' (see "
                        "docs/migration-0.26.md).\n"))
      << migrate;

  std::string join = printed("device join");
  EXPECT_TRUE(join.starts_with("Join an existing vault and generate a local device identity.\n"));
  EXPECT_EQ(join.find("Examples:"), std::string::npos);
  EXPECT_NE(join.find("Usage:\n  quillbox device join <remote-url> <token> [flags]\n"
                      "  quillbox device join --pairing-file <path> <token> [flags]\n\nFlags:\n"),
            std::string::npos);
  EXPECT_NE(join.find("path to the invitation artifact"), std::string::npos);
  EXPECT_EQ(join.find("<token>.json"), std::string::npos);
  std::string stored_join = page_of("quillbox device join");
  EXPECT_TRUE(join.ends_with(stored_join.substr(stored_join.find("\nGlobal Flags:\n"))));

  EXPECT_TRUE(
      printed("device pair").starts_with("Generate a pairing token for an existing vault."));
  EXPECT_TRUE(printed("device accept").starts_with("Accept a device join request"));
  EXPECT_NE(printed("find").find("      --scope string   Search scope: paths"), std::string::npos);
  std::string mcp = printed("mcp");
  EXPECT_EQ(mcp.find(kConfigPathPlaceholder), std::string::npos);
  EXPECT_NE(mcp.find(help_config_file_path()), std::string::npos);
}

TEST(FrozenHelpPages, ReportUnknownTopicsAndWriteErrors) {
  CapturedStream out;
  auto unknown = lookup_frozen_help_page("nosuch", out.get());
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "unknown frozen help topic");
  EXPECT_EQ(out.text(), "");

  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  auto failed = run_help_command(std::vector<std::string>{}, full);
  std::fclose(full);
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().find("No space left on device"), std::string::npos) << failed.error();
}

TEST(ExtraHelpText, LeavesOtherPagesAndPagesWithoutFlagsAlone) {
  EXPECT_EQ(render_extra_help_text("quillbox device join", "no flags block\n"), "no flags block\n");
  EXPECT_EQ(render_extra_help_text("quillbox get", "page\n"), "page\n");
  EXPECT_TRUE(render_extra_help_text("quillbox migrate", "page").starts_with("page\n\nPost-"));
}

}  // namespace
}  // namespace quillbox::cli
