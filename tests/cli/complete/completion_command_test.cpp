// The `completion` command and the stored scripts: what is printed for each shell, the early
// path before the parser, and the bash script driven against a stand-in program.
#include "cli/complete/completion_command.hpp"

#include <gtest/gtest.h>

#include "cli/help/cli_artifact.hpp"
#include "testing/captured_stream.hpp"
#include "testing/testing.hpp"

namespace quillbox::cli {
namespace {

using test::CapturedStream;

struct Printed {
  std::uint8_t status;
  std::string out;
  std::string err;
};

Printed completion(std::optional<std::string_view> shell, bool no_descriptions) {
  CapturedStream out;
  CapturedStream err;
  std::uint8_t status = run_completion_command(shell, no_descriptions, out.get(), err.get());
  return {status, out.text(), err.text()};
}

TEST(CompletionCommand, PrintsTheStoredScriptOfEachShell) {
  const CliArtifact& doc = load_cli_artifact();
  for (std::string_view shell : {"bash", "zsh", "fish", "powershell"}) {
    for (bool plain : {false, true}) {
      Printed printed = completion(shell, plain);
      std::string key = std::string(shell) + (plain ? "/plain" : "/descriptions");
      EXPECT_EQ(printed.status, 0) << key;
      EXPECT_EQ(printed.out, doc.completions.at(key)) << key;
      EXPECT_EQ(printed.err, "") << key;
      // The variants differ only in the request word, which each holds once.
      std::string_view word = plain ? "__completeNoDesc" : "__complete ";
      EXPECT_NE(printed.out.find(word), std::string::npos) << key;
    }
  }
  EXPECT_TRUE(doc.completions.at("bash/plain").starts_with("# bash completion V2 for quillbox"));
  EXPECT_TRUE(doc.completions.at("zsh/plain")
                  .starts_with("#compdef quillbox\ncompdef _quillbox quillbox\n"));
  EXPECT_NE(doc.completions.at("bash/descriptions")
                .find("complete -o default -F __start_quillbox quillbox"),
            std::string::npos);
  EXPECT_NE(doc.completions.at("fish/descriptions").find("QUILLBOX_ACTIVE_HELP=0"),
            std::string::npos);
  EXPECT_NE(doc.completions.at("powershell/descriptions")
                .find("Register-ArgumentCompleter -CommandName 'quillbox'"),
            std::string::npos);
}

TEST(CompletionCommand, WithoutAShellPrintsTheHelpPageAndRefusesUnknownShells) {
  Printed help = completion(std::nullopt, false);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, load_cli_artifact().help.at("quillbox completion"));

  Printed unknown = completion("tcsh", false);
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "unsupported completion shell: tcsh\n");

  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  CapturedStream err;
  EXPECT_EQ(run_completion_command("bash", false, full, err.get()), 1);
  std::fclose(full);
  EXPECT_EQ(err.text(), "");
}

TEST(EarlyCompletion, AnswersOnlyTheFormsBeforeTheParser) {
  std::string page = load_cli_artifact().help.at("quillbox completion");
  struct Case {
    std::vector<std::string> words;
    std::optional<std::uint8_t> status;
    std::string out;
    std::string err;
  } cases[] = {
      {{"completion", "nosuch"}, 0, page, ""},
      {{"completion", "fish", "extra"},
       1,
       "",
       "Error: unknown command \"extra\" for \"quillbox completion fish\"\n"},
      {{"completion", "bash"}, std::nullopt, "", ""},
      {{"completion"}, std::nullopt, "", ""},
      {{"completion", "bash", "--no-descriptions"}, std::nullopt, "", ""},
      {{"completion", "nosuch", "\xff"}, std::nullopt, "", ""},
      {{"get", "bash"}, std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    CapturedStream out;
    CapturedStream err;
    EXPECT_EQ(run_early_completion(c.words, out.get(), err.get()), c.status) << c.words.size();
    EXPECT_EQ(out.text(), c.out);
    EXPECT_EQ(err.text(), c.err);
  }
}

TEST(CompletionScripts, AreValidShellWhereTheShellIsInstalled) {
  const CliArtifact& doc = load_cli_artifact();
  test::TempDir dir;
  for (const auto& [key, script] : doc.completions) {
    std::string shell = key.substr(0, key.find('/'));
    if (shell == "powershell") continue;
    std::string path = (dir / (shell + ".sh")).string();
    test::write_file(path, script);
    auto which = test::run_program({"sh", "-c", "command -v " + shell});
    if (which.exit_status != 0) continue;  // not installed here
    auto checked = test::run_program({shell, "-n", path});
    EXPECT_EQ(checked.exit_status, 0) << key << ": " << checked.err;
  }
}

// The bash script asks a program for candidates and fills COMPREPLY from its answer. A stand-in
// program records the request and prints a fixed answer.
TEST(CompletionScripts, BashScriptReadsCandidatesAndTheDirective) {
  test::TempDir dir;
  std::string script = (dir / "quillbox.bash").string();
  test::write_file(script, load_cli_artifact().completions.at("bash/descriptions"));
  std::string program = (dir / "stand-in").string();
  test::write_file(program,
                   "#!/bin/sh\nprintf '%s|' \"$@\" > \"$0.request\"\n"
                   "printf 'work/aws\\tAWS keys\\nwork/db\\tDatabase\\n:4\\n'\n");
  ASSERT_EQ(test::run_program({"chmod", "+x", program}).exit_status, 0);

  struct Case {
    std::string cur;
    std::string request;
    std::string reply;
  } cases[] = {
      {"", "__complete|get||", "work/aws  (AWS keys)|work/db   (Database)|"},
      {"work/a", "__complete|get|work/a|", "work/aws|"},
  };
  for (const Case& c : cases) {
    std::string driver = "source '" + script + "'\n" + "words=('" + program + "' get '" + c.cur +
                         "'); cword=2; cur='" + c.cur +
                         "'\nCOMP_TYPE=9; COLUMNS=80; COMPREPLY=()\n"
                         "__quillbox_get_completion_results\n"
                         "__quillbox_process_completion_results 2>/dev/null\n"
                         "printf '%s|' \"${COMPREPLY[@]}\"\n";
    auto run = test::run_program({"bash", "-c", driver});
    EXPECT_EQ(run.exit_status, 0) << c.cur << ": " << run.err;
    EXPECT_EQ(run.out, c.reply) << c.cur;
    EXPECT_EQ(test::read_file(program + ".request"), c.request) << c.cur;
  }
}

}  // namespace
}  // namespace quillbox::cli
