// Agent profiles shown, exported and edited through the built binary, with an editor that is a
// script; the display codec's rules checked case by case.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "cli/commands/agent/profile_view.hpp"
#include "testing/quillbox_home.hpp"
#include "testing/testing.hpp"

namespace quillbox::test {
namespace {

TEST(ProfileDurations, WholeSecondsReadBackAsGoDurations) {
  struct Case {
    std::uint64_t seconds;
    std::uint32_t nanos;
    std::string_view text;
  };
  const Case cases[] = {{0, 0, "0h0m0s"},
                        {59, 0, "59s"},
                        {60, 0, "1m0s"},
                        {3600, 0, "1h0m0s"},
                        {5400, 0, "90m0s"},
                        {3661, 0, "3661s"},
                        {1, 500000000, "1.500000000s"}};
  for (const Case& c : cases) {
    EXPECT_EQ(cli::format_go_whole_seconds(c.seconds, c.nanos), c.text) << c.seconds;
  }
}

TEST(ProfileYaml, SequencesMoveRightWithTheirBlockScalars) {
  EXPECT_EQ(
      cli::indent_yaml_sequences("a:\n- x\n- |-\n  one\n\n  two\nb:\n  k:\n  - y\nc: |\n  - "
                                 "not an item\nd: 1"),
      "a:\n  - x\n  - |-\n    one\n\n    two\nb:\n  k:\n    - y\nc: |\n  - not an item\nd: 1");
}

TEST(ProfileView, WronglyShapedRawValuesAreLeftOut) {
  auto raw = cli::read_raw_agent_section(
      "agents:\n  x:\n    perToolRedactFields:\n      get_entry: password\n"
      "    paymentPolicy:\n      max: 5\n    dynamicProviders: ~\n",
      "x");
  ASSERT_TRUE(raw.has_value() && raw->has_value());
  cli::ProfileView view = cli::build_profile_view("x", core::AgentProfile{}, *raw);
  EXPECT_FALSE(view.per_tool_redact_fields.has_value());
  EXPECT_FALSE(view.payment_policy.has_value());
  EXPECT_EQ(view.dynamic_providers, cli::ProfileListMap{});
  EXPECT_FALSE(cli::read_raw_agent_section("agents:\n  x:\n    1: a\n", "x").has_value());
  EXPECT_FALSE(cli::read_raw_agent_section("agents: [x]\n", "x")->has_value());
}

class ProfileCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    vault_ = home_.make_vault("vault",
                              "defaultAgent: ci-bot\n"
                              "agents:\n"
                              "  ci-bot:\n    tier: standard\n"
                              "  custom:\n    tier: safe\n    approvalTimeout: 5m\n"
                              "  plain:\n    canWrite: true\n    allowedPaths: []\n");
    temp_ = home_.home() / "tmp";
    std::filesystem::create_directories(temp_);
  }
  RunResult run(const std::vector<std::string>& words, std::string_view input = {},
                std::vector<std::string> env = {}) const {
    env.push_back("QUILLBOX_VAULT=" + vault_.string());
    env.push_back("TMPDIR=" + temp_.string());
    env.push_back("XDG_RUNTIME_DIR");
    return home_.run(words, env, input);
  }
  // An editor script: its body runs with the file as $1.
  std::string editor(std::string_view name, std::string_view body) const {
    std::filesystem::path path = home_.home() / name;
    write_file(path, "#!/bin/sh\n" + std::string(body) + "\n");
    ::chmod(path.c_str(), 0755);
    return path.string();
  }
  std::string config() const { return read_file(vault_ / "config.yaml"); }

  QuillboxHome home_;
  std::filesystem::path vault_;
  std::filesystem::path temp_;
};

TEST_F(ProfileCommands, ShowPrintsOnlyMeaningfulKeys) {
  RunResult standard = run({"agent", "profile", "show", "ci-bot"});
  ASSERT_EQ(standard.exit_status, 0) << standard.err;
  EXPECT_EQ(standard.out.substr(0, standard.out.find("allowedExecutables")),
            "tier: standard\napprovalMode: prompt\ncanWrite: false\ncanRunCommands: false\n"
            "canManageConfig: false\ncanUseClipboard: true\ncanUseAutotype: true\n"
            "canReadValues: true\nexposeValueTools: false\nautoUnseal: false\n"
            "requireApproval: true\n");
  EXPECT_NE(standard.out.find("allowedExecutables:\n  - curl\n"), std::string::npos);
  EXPECT_EQ(standard.out.find("skillPath"), std::string::npos);

  // safe names no preset.
  RunResult custom = run({"agent", "profile", "show", "custom"});
  ASSERT_EQ(custom.exit_status, 0) << custom.err;
  EXPECT_EQ(custom.out, "tier: safe\napprovalTimeout: 5m0s\n");

  RunResult plain = run({"agent", "profile", "show", "plain"});
  EXPECT_EQ(plain.out, "canWrite: true\nexposeValueTools: true\n");

  RunResult json = run({"agent", "profile", "show", "plain", "-o", "json"});
  ASSERT_EQ(json.exit_status, 0) << json.err;
  RunResult read = run_program(
      {"python3", "-c",
       "import json,sys; d=json.load(sys.stdin); print(list(d)[0], len(d), d['AllowedPaths'], "
       "d['CanWrite'], d['ApprovalTimeout'], d['PreCallHooks'])"},
      json.out);
  EXPECT_EQ(read.out, "Name 30 None True None None\n") << json.out;
  RunResult timeout = run({"agent", "profile", "show", "custom", "-o", "json"});
  EXPECT_NE(timeout.out.find("\"ApprovalTimeout\": 300000000000,"), std::string::npos);
  EXPECT_EQ(run({"agent", "profile", "show", "plain", "-o", "JSON"}).out, plain.out);

  RunResult missing = run({"agent", "profile", "show", "ghost"});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_EQ(missing.err, "Error: agent ghost not found in config\n");
}

TEST_F(ProfileCommands, ExportWritesTheYamlFile) {
  RunResult to_stdout = run({"agent", "profile", "export", "plain", "-o", ""});
  EXPECT_EQ(to_stdout.out, "canWrite: true\nexposeValueTools: true\n");
  std::filesystem::path file = home_.home() / "out.yaml";
  RunResult exported = run({"agent", "profile", "export", "plain", "-o", file.string()});
  ASSERT_EQ(exported.exit_status, 0) << exported.err;
  EXPECT_EQ(exported.out, "");
  EXPECT_EQ(read_file(file), to_stdout.out);
  std::filesystem::path nowhere = home_.home() / "missing" / "out.yaml";
  RunResult failed = run({"agent", "profile", "export", "plain", "-o", nowhere.string()});
  EXPECT_EQ(failed.exit_status, 1);
  EXPECT_EQ(failed.err, "Error: create output file: open " + nowhere.string() +
                            ": no such file or directory\n");
  EXPECT_FALSE(std::filesystem::exists(nowhere.parent_path()));
}

TEST_F(ProfileCommands, EditAppliesDiscardsAndRefusesConcurrentChanges) {
  std::string set_write = editor(
      "set-write", "sed -i 's/canWrite: true/canWrite: false\\nmax_reads_per_day: 7/' \"$1\"");
  std::string before = config();

  RunResult discarded = run({"agent", "profile", "edit", "plain"}, "n\n", {"EDITOR=" + set_write});
  ASSERT_EQ(discarded.exit_status, 0) << discarded.err;
  EXPECT_EQ(discarded.err,
            "Edited profile for plain:\n\nApply changes? [y/N] Changes discarded.\n");
  EXPECT_EQ(discarded.out, "canWrite: false\nmax_reads_per_day: 7\n");
  EXPECT_EQ(config(), before);

  std::string racing =
      editor("racing", "printf '# touched\\n' >> " + (vault_ / "config.yaml").string() +
                           "\nsed -i 's/canWrite: true/canWrite: false/' \"$1\"");
  RunResult refused = run({"agent", "profile", "edit", "plain"}, "yes\n", {"EDITOR=" + racing});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_NE(refused.err.find("Error: save config: config changed while editing; refusing to "
                             "overwrite\n"),
            std::string::npos)
      << refused.err;
  write_file(vault_ / "config.yaml", before);

  RunResult applied =
      run({"agent", "profile", "edit", "plain"}, "  YES \n", {"EDITOR", "VISUAL=" + set_write});
  ASSERT_EQ(applied.exit_status, 0) << applied.err;
  EXPECT_NE(applied.err.find("Profile for plain updated.\n"), std::string::npos);
  RunResult shown = run({"agent", "profile", "show", "plain"});
  EXPECT_EQ(shown.out, "canWrite: false\nexposeValueTools: true\nmax_reads_per_day: 7\n");
  EXPECT_NE(config().find("ci-bot"), std::string::npos);

  struct Case {
    std::string editor;
    std::string error;
  };
  const Case failures[] = {
      {editor("fails", "exit 1"), "Error: editor exited with error: exit status: 1\n"},
      {editor("sequence", "printf -- '- a\\n' > \"$1\""),
       "Error: invalid YAML in edited profile: profile must be a mapping\n"},
      {editor("bad-mode", "printf 'approvalMode: maybe\\n' > \"$1\""),
       "Error: invalid YAML in edited profile: "},
  };
  std::string current = config();
  for (const Case& c : failures) {
    RunResult r = run({"agent", "profile", "edit", "plain"}, "y\n", {"EDITOR=" + c.editor});
    EXPECT_EQ(r.exit_status, 1) << c.editor;
    EXPECT_EQ(r.err.substr(0, c.error.size()), c.error) << c.editor;
    EXPECT_EQ(config(), current) << c.editor;
  }
  // The temporary file is gone on every path.
  EXPECT_TRUE(names_in(temp_).empty());

  RunResult no_editor = run({"agent", "profile", "edit", "plain"}, "", {"EDITOR", "VISUAL"});
  EXPECT_EQ(no_editor.err, "Error: neither $EDITOR nor $VISUAL is set\n");
}

}  // namespace
}  // namespace quillbox::test
