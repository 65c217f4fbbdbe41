// `generate manpages`: the pages written, their dates and configuration path, the added options,
// and the errors of a bad directory or SOURCE_DATE_EPOCH.
#include "cli/help/manpage_commands.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "testing/captured_stream.hpp"
#include "testing/fixed_environment.hpp"
#include "testing/testing.hpp"

namespace quillbox::cli {
namespace {

using test::CapturedStream;
using test::FixedEnvironment;

// Sets the process's time zone for one test.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    const char* old = std::getenv("TZ");
    if (old != nullptr) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(ManpageDates, AreTheLocalCalendarDateOfTheInstant) {
  struct Case {
    const char* zone;
    std::int64_t instant;
    const char* title;
    const char* history;
  } cases[] = {
      {"UTC0", 0, "Jan 1970", "1-Jan-1970"},
      {"XST5", 0, "Dec 1969", "31-Dec-1969"},
      {"UTC0", 1772668800, "Mar 2026", "5-Mar-2026"},
      {"UTC0", 253402300799, "Dec 9999", "31-Dec-9999"},
  };
  for (const Case& c : cases) {
    TimeZone zone(c.zone);
    auto dates = manpage_dates(c.instant);
    ASSERT_TRUE(dates.has_value()) << c.instant;
    EXPECT_EQ(dates->title, c.title) << c.zone << " " << c.instant;
    EXPECT_EQ(dates->history, c.history) << c.zone << " " << c.instant;
  }
}

TEST(ManpageInstant, ReadsSourceDateEpochAsWholeSeconds) {
  struct Case {
    const char* value;
    std::optional<std::int64_t> instant;
    const char* error;
  } cases[] = {
      {"0", 0, nullptr},
      {"+86400", 86400, nullptr},
      {"-86400", -86400, nullptr},
      {"253402300799", 253402300799, nullptr},
      {"-377705116800", -377705116800, nullptr},
      {"12a", std::nullopt, "invalid SOURCE_DATE_EPOCH: invalid digit found in string"},
      {"-", std::nullopt, "invalid SOURCE_DATE_EPOCH: invalid digit found in string"},
      {"\xff", std::nullopt, "invalid SOURCE_DATE_EPOCH: invalid digit found in string"},
      {"99999999999999999999", std::nullopt,
       "invalid SOURCE_DATE_EPOCH: number too large to fit in target type"},
      {"-99999999999999999999", std::nullopt,
       "invalid SOURCE_DATE_EPOCH: number too small to fit in target type"},
      {"253402300800", std::nullopt, "invalid SOURCE_DATE_EPOCH: timestamp was not in range"},
  };
  for (const Case& c : cases) {
    FixedEnvironment env{{"SOURCE_DATE_EPOCH", c.value}};
    auto instant = manpage_instant(env);
    if (c.instant) {
      ASSERT_TRUE(instant.has_value()) << c.value << ": " << instant.error();
      EXPECT_EQ(*instant, *c.instant) << c.value;
    } else {
      ASSERT_FALSE(instant.has_value()) << c.value;
      EXPECT_EQ(instant.error(), c.error) << c.value;
    }
  }
  std::int64_t before = std::time(nullptr);
  auto now = manpage_instant(FixedEnvironment{{"SOURCE_DATE_EPOCH", ""}});
  ASSERT_TRUE(now.has_value());
  EXPECT_GE(*now, before);
}

TEST(RoffEscaping, KeepsTextLiteral) {
  struct Case {
    std::string_view text;
    std::string_view escaped;
  } cases[] = {
      {"/home/u/.config/orvanel-vault/config.yaml", "/home/u/.config/orvanel-vault/config.yaml"},
      {".home/config.yaml", "\\&.home/config.yaml"},
      {"'x", "\\&'x"},
      {"a\\b", "a\\\\b"},
      {"a\tb\nc", "a\\\\tb\\\\nc"},
      {std::string_view("a\x01\x7f", 3), "a\\\\x01\\\\x7f"},
      {"\xc2\x85 \xe2\x80\xa8", "\\\\u0085 \\\\u2028"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_roff_text(c.text), c.escaped) << c.text;
}

struct Generated {
  Result<void, std::string> result;
  std::string out;
};

Generated generate(std::string_view directory, const FixedEnvironment& env) {
  CapturedStream out;
  Generated g{generate_manpages(directory, env, real_file_ops(), out.get()), {}};
  g.out = out.text();
  return g;
}

TEST(GenerateManpages, WritesEveryStoredPageWithItsDateAndConfigurationPath) {
  TimeZone zone("UTC0");
  test::TempDir dir;
  FixedEnvironment env{{"SOURCE_DATE_EPOCH", "1772668800"}, {"HOME", "/home/u"}};
  std::string target = (dir / "man").string();
  for (int run = 0; run < 2; ++run) {  // a second run overwrites the pages
    Generated g = generate(target + "/../man/./pages", env);
    ASSERT_TRUE(g.result.has_value()) << g.result.error();
    EXPECT_EQ(g.out, "Generated manpages in " + target + "/pages\n");
  }
  const CliArtifact& doc = load_cli_artifact();
  std::set<std::string> written = test::names_in(dir / "man" / "pages");
  EXPECT_EQ(written.size(), doc.manpages.size());
  EXPECT_EQ(written.size(), 119u);

  std::string version = test::read_file(dir / "man" / "pages" / "quillbox-version.1");
  EXPECT_NE(version.find(".TH \"QUILLBOX\" \"1\" \"Mar 2026\" \"Orvanel Vault\""),
            std::string::npos);
  EXPECT_NE(version.find("\n5-Mar-2026 Auto generated"), std::string::npos);
  EXPECT_EQ(version.find("1970"), std::string::npos);

  std::string mcp = test::read_file(dir / "man" / "pages" / "quillbox-mcp.1");
  EXPECT_NE(mcp.find("/home/u/.config/orvanel-vault/config.yaml"), std::string::npos);
  EXPECT_EQ(mcp.find(kConfigPathPlaceholder), std::string::npos);

  std::string find = test::read_file(dir / "man" / "pages" / "quillbox-find.1");
  // The page lists the options of the earlier document, which had no --scope (its example
  // may still use it).
  EXPECT_NE(find.find("\\fB--url\\fP"), std::string::npos);
  EXPECT_EQ(find.find("\\fB--scope\\fP"), std::string::npos);
  std::string run = test::read_file(dir / "man" / "pages" / "quillbox-run.1");
  EXPECT_NE(run.find("\\fB--broker-strict\\fP[=false]\n\tWith --broker: refuse requests to hosts "
                     "without a template\n\n.PP\n\\fB--broker-templates\\fP=[]\n\tWith --broker: "
                     "inject credentials only for these templates"),
            std::string::npos);
  std::string pair = test::read_file(dir / "man" / "pages" / "quillbox-device-approval-pair.1");
  std::size_t start_server = pair.find("\\fB--start-server\\fP[=false]\n\tStart 'quillbox serve'");
  ASSERT_NE(start_server, std::string::npos);
  EXPECT_LT(pair.find("\\fB--host\\fP"), start_server);
  EXPECT_LT(start_server, pair.find(".SH OPTIONS INHERITED"));
  std::string intake = test::read_file(dir / "man" / "pages" / "quillbox-intake.1");
  EXPECT_NE(intake.find("\\fB--stdin-as\\fP=\"\"\n\tRead one text source from stdin"),
            std::string::npos);
}

TEST(GenerateManpages, NamesTheConfigurationFileFromHomeAlone) {
  TimeZone zone("UTC0");
  struct Case {
    std::vector<std::pair<const std::string, std::string>> vars;
    std::string path;
  } cases[] = {
      {{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/x"}}, "/x/orvanel-vault/config.yaml"},
      {{}, "in\nconfig.yaml."},
      {{{"HOME", ".rel"}}, "in\n\\&.rel/.config/orvanel-vault/config.yaml."},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    FixedEnvironment env;
    for (const auto& [name, value] : c.vars) env.set(name, value);
    env.set("SOURCE_DATE_EPOCH", "0");
    ASSERT_TRUE(generate(dir.path().string(), env).result.has_value()) << c.path;
    std::string mcp = test::read_file(dir / "quillbox-mcp.1");
    EXPECT_NE(mcp.find(c.path), std::string::npos) << c.path << "\n" << mcp;
    EXPECT_NE(mcp.find("\"Jan 1970\""), std::string::npos);
  }
}

TEST(GenerateManpages, ReportsWhatStoppedIt) {
  TimeZone zone("UTC0");
  test::TempDir dir;
  test::write_file(dir / "file", "x");
  Generated blocked = generate((dir / "file" / "man").string(), FixedEnvironment{});
  ASSERT_FALSE(blocked.result.has_value());
  EXPECT_EQ(blocked.result.error(), "create manpage directory: Not a directory (os error 20)");

  Generated bad_epoch =
      generate((dir / "pages").string(), FixedEnvironment{{"SOURCE_DATE_EPOCH", "12a"}});
  ASSERT_FALSE(bad_epoch.result.has_value());
  EXPECT_EQ(bad_epoch.result.error(),
            "generate manpages: invalid SOURCE_DATE_EPOCH: invalid digit found in string");
  EXPECT_TRUE(test::names_in(dir / "pages").empty());  // the directory exists, nothing in it

  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  auto printed =
      generate_manpages((dir / "pages").string(), FixedEnvironment{{"SOURCE_DATE_EPOCH", "0"}},
                        real_file_ops(), full);
  std::fclose(full);
  ASSERT_FALSE(printed.has_value());
  EXPECT_EQ(printed.error(), "write manpage result: No space left on device (os error 28)");
  EXPECT_EQ(test::names_in(dir / "pages").size(), 119u);
}

TEST(ManpageCommandPath, KeepsHyphenatedCommandWordsWhole) {
  const CliArtifact& doc = load_cli_artifact();
  EXPECT_EQ(manpage_command_path(doc, "quillbox-device-approval-pair.1"),
            "quillbox device approval-pair");
  EXPECT_EQ(manpage_command_path(doc, "quillbox-mcp-token-rotate.1"), "quillbox mcp-token-rotate");
  EXPECT_EQ(manpage_command_path(doc, "quillbox.1"), "quillbox");
  EXPECT_EQ(manpage_command_path(doc, "quillbox-no-such.1"), "quillbox no such");
  EXPECT_EQ(manpage_command_path(doc, "quillbox"), "");
}

}  // namespace
}  // namespace quillbox::cli
