// Help, usage errors, completion and manual pages through the built binary, as a shell and a
// user meet them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/help/cli_artifact.hpp"
#include "testing/command_lines.hpp"
#include "testing/quillbox_home.hpp"

namespace quillbox::test {
namespace {

std::string page(std::string_view path) {
  return cli::load_cli_artifact().help.at(std::string(path));
}

struct Case {
  std::vector<std::string> words;
  int status;
  std::string out;
  std::string err;
};

TEST(HelpCommandLine, HelpPagesUsageErrorsAndCompletionReachTheUser) {
  QuillboxHome home;
  std::string root = page("quillbox");
  const Case cases[] = {
      {{}, 0, root, ""},
      {{"--help"}, 0, root, ""},
      {{"help"}, 0, root, ""},
      {{"help", "agent"}, 0, page("quillbox agent"), ""},
      {{"agent", "--help"}, 0, page("quillbox agent"), ""},
      {{"agent"}, 0, page("quillbox agent"), ""},
      {{"ls", "-h"}, 0, page("quillbox list"), ""},
      {{"--vault", "/v", "agent", "token", "--help=true"}, 0, page("quillbox agent token"), ""},
      {{"completion"}, 0, page("quillbox completion"), ""},
      {{"completion", "nosuch"}, 0, page("quillbox completion"), ""},
      {{"completion", "zsh", "--no-descriptions"},
       0,
       cli::load_cli_artifact().completions.at("zsh/plain"),
       ""},
      {{"get", "x", "--bogus"}, 1, "", "Error: unknown flag: --bogus\n"},
      {{"update", "check", "extra"},
       1,
       "",
       "Error: unknown command \"extra\" for \"quillbox update check\"\n"},
      {{"__complete", "ge"},
       0,
       "generate\tGenerate a secure password\nget\tGet a password entry\n:4\n",
       "Completion ended with directive: ShellCompDirectiveNoFileComp\n"},
      {{"--vault", "/nowhere", "__completeNoDesc", "get", ""},
       0,
       ":4\n",
       "Completion ended with directive: ShellCompDirectiveNoFileComp\n"},
      {{"__complete"}, 1, "", "Error: requires at least 1 arg(s), only received 0\n"},
  };
  for (const Case& c : cases) {
    RunResult r = home.run(c.words);
    EXPECT_EQ(r.exit_status, c.status) << joined(c.words) << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << joined(c.words);
    EXPECT_EQ(r.err, c.err) << joined(c.words);
  }
}

TEST(HelpCommandLine, GeneratesTheManualPages) {
  QuillboxHome home;
  std::string dir = (home.home() / "man").string();
  RunResult r =
      home.run({"generate", "manpages", dir, "--quiet"}, {"SOURCE_DATE_EPOCH=0", "TZ=UTC0"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "Generated manpages in " + dir + "\n");
  EXPECT_EQ(names_in(home.home() / "man").size(), cli::load_cli_artifact().manpages.size());
  EXPECT_EQ(read_file(home.home() / "man" / "quillbox-version.1"),
            cli::load_cli_artifact().manpages.at("quillbox-version.1"));

  RunResult bad = home.run({"generate", "manpages", dir}, {"SOURCE_DATE_EPOCH=12a"});
  EXPECT_EQ(bad.exit_status, 1);
  EXPECT_EQ(bad.err,
            "Error: generate manpages: invalid SOURCE_DATE_EPOCH: invalid digit found in string\n");
}

// The stored bash script driven by bash itself against the built binary: the words typed so far
// go to "__complete" and the candidates come back into COMPREPLY.
TEST(HelpCommandLine, BashCompletesThroughTheBinary) {
  QuillboxHome home;
  std::string script = (home.home() / "quillbox.bash").string();
  write_file(script, cli::load_cli_artifact().completions.at("bash/descriptions"));
  struct BashCase {
    std::string words;
    std::string cur;
    std::string reply;
  } cases[] = {
      {"completion ", "", "bash|fish|powershell|zsh|"},
      {"agent tok", "tok", "token|"},
      {"get --pr", "--pr", "--profile|--print|"},
  };
  for (const BashCase& c : cases) {
    std::string driver = "source '" + script + "'\nwords=('" + QUILLBOX_BINARY + "' " + c.words +
                         (c.cur.empty() ? "''" : "") + "); cword=$((${#words[@]}-1)); cur='" +
                         c.cur + "'\nCOMP_TYPE=37; COMPREPLY=()\n" +
                         "__quillbox_get_completion_results\n"
                         "__quillbox_process_completion_results 2>/dev/null\n"
                         "printf '%s|' \"${COMPREPLY[@]}\"\n";
    RunResult r = run_program({"bash", "-c", driver}, {},
                              {"HOME=" + home.home().string(), "QUILLBOX_TEST_KEYRING=memory"});
    EXPECT_EQ(r.exit_status, 0) << c.words << ": " << r.err;
    EXPECT_EQ(r.out, c.reply) << c.words;
  }
}

}  // namespace
}  // namespace quillbox::test
