// The access path through the built binary: help, and refusals as one envelope line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/access/access_request.hpp"
#include "testing/quillbox_home.hpp"

namespace quillbox::test {
namespace {

TEST(AccessFrame, HelpAndRefusalsOnStandardOutputOnly) {
  QuillboxHome home;
  struct Case {
    const char* name;
    std::vector<std::string> words;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {"no subcommand", {"access"}, 0, std::string(cli::kAccessUsage)},
      {"help after the global options",
       {"--json", "access", "status", "-h"},
       0,
       std::string(cli::kAccessUsage)},
      {"unknown flag",
       {"access", "status", "--nope"},
       9,
       R"({"schema_version":1,"error":{"code":"invalid_value","exit_code":9,)"
       R"("message":"unknown flag: --nope"}})"
       "\n"},
      {"output before the word counts",
       {"--output", "yaml", "access", "status"},
       9,
       R"({"schema_version":1,"error":{"code":"invalid_value","exit_code":9,)"
       R"x("message":"output format \"yaml\" is not supported by 'access' (supported: text, json)"}})x"
       "\n"},
  };
  for (const Case& c : cases) {
    RunResult run = home.run(c.words);
    EXPECT_EQ(run.exit_status, c.status) << c.name;
    EXPECT_EQ(run.out, c.out) << c.name;
    EXPECT_EQ(run.err, "") << c.name;
  }
}

}  // namespace
}  // namespace quillbox::test
