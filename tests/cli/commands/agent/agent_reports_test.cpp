// `agent list` and `agent whoami` through the built binary, with Python reading the JSON and
// YAML they write.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/quillbox_home.hpp"
#include "testing/testing.hpp"

namespace quillbox::test {
namespace {

// Python's readers print what they understood, one line per agent.
RunResult python_read(std::string_view format, std::string_view text) {
  std::string script =
      std::string("import sys, json, yaml\n") +
      (format == "json" ? "d = json.load(sys.stdin)\n" : "d = yaml.safe_load(sys.stdin)\n") +
      "for a in d['agents']:\n"
      "    print('|'.join(str(a.get(k)) for k in sorted(a)))\n"
      "print(d['count'])\n";
  return run_program({"python3", "-c", script}, text);
}

constexpr std::string_view kConfig =
    "agents:\n"
    "  zed-bot:\n    tier: standard\n    skillPath: ~/skills/zed.md\n"
    "  alpha:\n    tier: admin\n    skillPath: ~/skills/alpha.md\n"
    "  \"line\\u2028sep\":\n    canWrite: true\n";

std::string token(std::string_view id, std::string_view agent, std::string_view extra) {
  return "\"" + std::string(id) + "\":{\"id\":\"" + std::string(id) +
         "\",\"hash\":\"ab\",\"agent_name\":\"" + std::string(agent) + "\"" + std::string(extra) +
         "}";
}

struct ListVault {
  ListVault() {
    vault = home.make_vault("vault", kConfig);
    write_file(
        vault / "mcp-tokens.json",
        "{\"version\":2,\"tokens\":{" +
            token("tok-b", "alpha",
                  ",\"last_used_at\":\"2025-03-04T10:20:30+02:00\",\"revoked\":false") +
            "," + token("tok-a", "alpha", ",\"last_used_at\":\"2025-03-04T07:00:00Z\"") + "," +
            token("tok-c", "alpha", ",\"last_used_at\":\"2026-01-01T00:00:00Z\",\"revoked\":true") +
            "," + token("tok-z", "zed-bot", ",\"expires_at\":\"2001-01-01T00:00:00Z\"") + "}}");
    std::filesystem::create_directories(home.home() / "skills");
    write_file(home.home() / "skills/alpha.md",
               "---\r\nname: alpha\r\nmanaged_by: orvanel\r\n---\r\nbody\r\n");
    write_file(home.home() / "skills/zed.md", "---\nmanaged_by: Orvanel\n---\nbody\n");
  }
  RunResult run(std::vector<std::string> words, std::vector<std::string> env = {}) const {
    env.push_back("QUILLBOX_VAULT=" + vault.string());
    return home.run(words, env);
  }
  QuillboxHome home;
  std::filesystem::path vault;
};

TEST(AgentList, TableJsonAndYamlAgree) {
  ListVault v;
  RunResult table = v.run({"agent", "list"});
  ASSERT_EQ(table.exit_status, 0) << table.err;
  EXPECT_EQ(table.out, "");
  // Built-in profiles are part of every configuration; the written ones are checked here.
  EXPECT_NE(table.err.find("AGENT          TIER       TOKEN      SKILL        LAST SEEN\n" +
                           std::string(70, '-') + "\n"),
            std::string::npos)
      << table.err;
  EXPECT_NE(table.err.find("alpha          admin      valid      managed      2025-03-04 10:20\n"),
            std::string::npos)
      << table.err;
  EXPECT_NE(table.err.find("zed-bot        standard   none       installed    -\n"),
            std::string::npos)
      << table.err;

  RunResult json = v.run({"agent", "list", "--output", "json"});
  ASSERT_EQ(json.exit_status, 0) << json.err;
  EXPECT_NE(json.out.find("{\"name\":\"alpha\",\"tier\":\"admin\",\"token_id\":\"tok-a\","
                          "\"token_valid\":true,\"skill_installed\":true,\"skill_managed\":true,"
                          "\"last_seen\":\"2025-03-04 10:20\"}"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("line\\u2028sep"), std::string::npos) << json.out;
  RunResult yaml = v.run({"agent", "list", "--output", "yaml"});
  ASSERT_EQ(yaml.exit_status, 0) << yaml.err;
  EXPECT_NE(yaml.out.find("    - name: zed-bot\n      tier: standard\n      tokenid: \"\"\n"
                          "      tokenvalid: false\n"),
            std::string::npos)
      << yaml.out;

  RunResult from_json = python_read("json", json.out);
  RunResult from_yaml = python_read("yaml", yaml.out);
  ASSERT_EQ(from_json.exit_status, 0) << from_json.err;
  ASSERT_EQ(from_yaml.exit_status, 0) << from_yaml.err;
  EXPECT_NE(from_json.out.find("2025-03-04 10:20|alpha|True|True|admin|tok-a|True\n"),
            std::string::npos)
      << from_json.out;
  EXPECT_NE(from_yaml.out.find("2025-03-04 10:20|alpha|True|True|admin|tok-a|True\n"),
            std::string::npos)
      << from_yaml.out;
  EXPECT_EQ(from_json.out.substr(from_json.out.rfind('|')),
            from_yaml.out.substr(from_yaml.out.rfind('|')));

  RunResult quiet = v.run({"--quiet", "agent", "list", "--output", "json"});
  EXPECT_EQ(quiet.exit_status, 0);
  EXPECT_EQ(quiet.out, "");
  RunResult no_home = v.run({"agent", "list"}, {"HOME="});
  EXPECT_EQ(no_home.err, "Error: cannot determine home directory\n");
}

TEST(AgentWhoami, ShowsTheProfileOfTheAgentInTheEnvironment) {
  ListVault v;
  write_file(v.vault / "config.yaml",
             "agents:\n  ci:\n    allowedPaths: [\"a&b/*\"]\n    max_reads_per_hour: -1\n"
             "    max_reads_per_day: 5\n");
  write_file(v.vault / "mcp-tokens.json",
             "{\"tokens\":{" + token("tok-1", "ci", ",\"revoked\":true") + "," +
                 token("tok-2", "ci", ",\"expires_at\":\"2001-01-01T00:00:00Z\"") + "," +
                 token("tok-3", "other", "") + "," + token("tok-4", "ci", "") + "}}");
  RunResult text = v.run({"agent", "whoami"}, {"QUILLBOX_AGENT=ci"});
  ASSERT_EQ(text.exit_status, 0) << text.err;
  EXPECT_EQ(text.out,
            "Agent:      ci\nVault Dir:  " + v.vault.string() +
                "\nPaths:      a&b/*\nWrite:      false\nRead Vals:  false\nClipboard:  false\n"
                "Autotype:   false\nCommands:   false\nConfig:     false\nApproval:   \n"
                "Quota/day:  5\nTokens:     1 active\n");

  RunResult json = v.run({"agent", "whoami", "-o", "json"}, {"QUILLBOX_AGENT=ci"});
  ASSERT_EQ(json.exit_status, 0) << json.err;
  EXPECT_NE(json.out.find("\"allowed_paths\": [\n    \"a\\u0026b/*\"\n  ],"), std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"quotas\": {\n    \"max_reads_per_hour\": -1,\n    "
                          "\"max_reads_per_day\": 5\n  }"),
            std::string::npos)
      << json.out;
  RunResult read =
      run_program({"python3", "-c",
                   "import json,sys; d=json.load(sys.stdin); print(d['name'], d['token_count'])"},
                  json.out);
  EXPECT_EQ(read.out, "ci 1\n");

  for (const char* unset : {"QUILLBOX_AGENT", "QUILLBOX_AGENT="}) {
    RunResult missing = v.run({"agent", "whoami"}, {unset});
    EXPECT_EQ(missing.exit_status, 1);
    EXPECT_EQ(missing.err,
              "Error: QUILLBOX_AGENT not set. Run without agent context or set "
              "QUILLBOX_AGENT=<name>\n");
  }
  RunResult unknown = v.run({"agent", "whoami"}, {"QUILLBOX_AGENT=ghost"});
  EXPECT_EQ(unknown.err, "Error: agent ghost not found in config\n");
}

}  // namespace
}  // namespace quillbox::test
