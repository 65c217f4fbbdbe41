// Skill files: the template dialect, rendering with its front matter, install and refresh on
// disk, the exported archive as GNU tar and Python's tarfile read it, and `agent doctor`.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/commands/agent/skill_files.hpp"
#include "cli/commands/agent/skill_install.hpp"
#include "cli/commands/agent/skill_template.hpp"
#include "testing/quillbox_home.hpp"
#include "testing/testing.hpp"

namespace quillbox::cli::agent {
namespace {

using test::QuillboxHome;
using test::read_file;
using test::run_program;
using test::TempDir;
using test::write_file;

SkillTemplateData record() {
  SkillTemplateData data;
  data.agent_name = "codex";
  data.profile_tier = "standard";
  return data;
}

Result<std::string, std::string> render_sources(const std::vector<std::string>& sources,
                                                const SkillTemplateData& data = record()) {
  SkillTemplateSet set;
  SkillNodes last;
  for (const std::string& source : sources) {
    auto tokens = lex_skill_template(source);
    if (!tokens) return unexpected(tokens.error());
    std::size_t position = 0;
    auto parsed = parse_skill_template(*tokens, position, set);
    if (!parsed) return unexpected(parsed.error());
    last = parsed->nodes;
  }
  return execute_skill_template(last, data, set);
}

TEST(SkillTemplate, RendersTheDialect) {
  struct Case {
    std::vector<std::string> sources;
    std::string output;
  };
  const Case cases[] = {
      {{"Hello {{.AgentName}}!"}, "Hello codex!"},
      {{"a \n {{-.AgentName-}} \n b"}, "acodexb"},
      {{"{{if .SlashPrefix}}x{{end}}y"}, "y"},
      {{"{{if eq .ProfileTier \"safe\"}}S{{else if eq ProfileTier \"admin\"}}A{{else}}E{{end}}"},
       "E"},
      {{"{{if eq ..ProfileTier \"standard\"}}std{{end}}"}, "std"},
      {{"{{define \"t\"}}T{{end}}top text", "[{{template \"t\" .}}]"}, "[T]"},
      {{"{{define \"t\"}}1{{end}}{{define \"t\"}}2{{end}}{{template \"t\"}}"}, "2"},
      {{"first{{end}}second"}, "first"},
  };
  for (const Case& c : cases) {
    auto out = render_sources(c.sources);
    ASSERT_TRUE(out) << c.sources.back() << ": " << out.error();
    EXPECT_EQ(*out, c.output) << c.sources.back();
  }
}

TEST(SkillTemplate, RefusesWithTheExactTexts) {
  struct Case {
    std::string source;
    std::string error;
  };
  const Case cases[] = {
      {"{{ .AgentName - }}", "unsupported action: .AgentName -"},
      {"{{}}", "unsupported action: "},
      {"{{ }}", "unsupported action: "},
      {"{{--}}", "unsupported action: "},
      {"text {{ .AgentName", "unterminated action"},
      {"{{if eq .ProfileTier}}x{{end}}", "unsupported literal: "},
      {"{{if .Nope}}x{{end}}", "unknown template variable: .Nope"},
      {"{{if .AgentName}}x", "unexpected "},
      {"{{define \"t\"}}x", "define t without end"},
      {"{{define \"t\"}}x{{else}}y{{end}}", "define t without end"},
      {"{{template \"missing\"}}", "template not defined: missing"},
      {"{{.}}", "unknown template variable: ."},
      {"{{if a b}}{{end}}", "unsupported condition: a b"},
      {"{{template \"open}}", "unterminated literal: \"open"},
      {"{{define \"loop\"}}{{template \"loop\"}}{{end}}{{template \"loop\"}}",
       "template calls nest too deep: loop"},
  };
  for (const Case& c : cases) {
    auto out = render_sources({c.source});
    ASSERT_FALSE(out) << c.source;
    EXPECT_EQ(out.error(), c.error) << c.source;
  }
}

TEST(SkillFiles, RenderingCarriesTheToolsPrefixesAndItsOwnDigest) {
  SkillTemplateData hermes = skill_tool_prefixes("hermes", "/v", "2026-01-02T03:04:05Z");
  auto text = render_skill("hermes", hermes);
  ASSERT_TRUE(text) << text.error();
  EXPECT_TRUE(text->starts_with("---\nname: orvanel\n"));
  EXPECT_NE(text->find("\nmanaged_by: orvanel\n"), std::string::npos);
  EXPECT_NE(text->find("\n---\n\n# Orvanel Vault (hermes)\n"), std::string::npos);
  EXPECT_NE(text->find("## Slash Commands"), std::string::npos);
  EXPECT_NE(text->find("`/orvanel:`"), std::string::npos);
  EXPECT_NE(text->find("- `mcp_orvanel_get_entry`"), std::string::npos);
  EXPECT_NE(text->find("Limited access"), std::string::npos);  // the tier starts as safe
  auto digest = parse_skill_frontmatter(*text);
  ASSERT_TRUE(digest);
  EXPECT_NE(text->find("managed_hash: " + *digest + "\n"), std::string::npos);
  EXPECT_EQ(*render_skill("hermes", hermes), *text);
  EXPECT_TRUE(is_managed_skill(*text));

  SkillTemplateData codex = skill_tool_prefixes("codex", "/v", "2026-01-02T03:04:05Z");
  codex.profile_tier = "read-only";
  auto codex_text = render_skill("codex", codex);
  ASSERT_TRUE(codex_text);
  EXPECT_EQ(codex_text->find("## Slash Commands"), std::string::npos);
  EXPECT_NE(codex_text->find("- `get_entry`"), std::string::npos);
  EXPECT_NE(codex_text->find("Codex uses `` as the tool prefix"), std::string::npos);
  EXPECT_NE(codex_text->find("tier is **read-only**.\n\n## Cache Validation"), std::string::npos);

  auto cursor = render_skill("cursor", codex);
  ASSERT_FALSE(cursor);
  EXPECT_EQ(cursor.error(), "unknown agent: cursor");
}

TEST(SkillFiles, VersionIsQuotedWhereYamlWouldNotReadText) {
  struct Case {
    std::string version;
    std::string line;
  };
  const Case cases[] = {{"1.5", "\"1.5\""},   {"7", "\"7\""},       {"NaN", "\"NaN\""},
                        {"true", "\"true\""}, {"TRUE", "\"TRUE\""}, {"~", "\"~\""},
                        {"", "\"\""},         {"0.28.0", "0.28.0"}, {"beta", "beta"}};
  for (const Case& c : cases) {
    SkillTemplateData data = skill_tool_prefixes("codex", "/v", "t");
    data.orvanel_vault_version = c.version;
    auto text = render_skill("codex", data);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\nmanaged_version: " + c.line + "\n"), std::string::npos) << c.version;
  }
}

TEST(SkillFiles, FrontMatterReading) {
  struct Case {
    std::string text;
    bool readable;
    bool managed;
  };
  const Case cases[] = {
      {"---\nmanaged_by: orvanel\n---\nbody", true, true},
      {"---\r\nmanaged_by: orvanel\r\n---\r\nbody", true, true},
      {"---\nmanaged_by: Orvanel\n---\nbody", true, false},
      {"---\nother: 1\n---\nbody", true, false},
      {"---\nmanaged_by: orvanel\nmanaged_by: orvanel\n---\nbody", false, false},
      {"---\nmanaged_by: [a\n---\nbody", false, false},
      {"---\nmanaged_by: orvanel\nno end", false, false},
      {"\n---\nmanaged_by: orvanel\n---\nbody", false, false},
      {"# plain markdown\n", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split_skill_frontmatter(c.text).has_value(), c.readable) << c.text;
    EXPECT_EQ(is_managed_skill(c.text), c.managed) << c.text;
  }
  auto missing = parse_skill_frontmatter("no front matter");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no frontmatter found: missing opening ---");
}

TEST(SkillInstall, WritesBacksUpAndRefusesForeignFiles) {
  TempDir dir;
  std::string path = (dir / "deep/er/SKILL.md").string();
  ASSERT_TRUE(install_skill_file("/v", "hermes", path, false, "standard"));
  std::string first = read_file(path);
  EXPECT_NE(first.find("managed_profile_tier: standard"), std::string::npos);
  // The same body: nothing is written, not even a backup.
  ASSERT_TRUE(install_skill_file("/v", "hermes", path, false, "standard"));
  EXPECT_EQ(read_file(path), first);
  EXPECT_FALSE(std::filesystem::exists(path + ".bak"));
  // A hand-edited body is kept in the backup.
  write_file(path, first + "my note\n");
  ASSERT_TRUE(install_skill_file("/v", "hermes", path, false, "standard"));
  EXPECT_EQ(read_file(path + ".bak"), first + "my note\n");
  EXPECT_NE(read_file(path), first + "my note\n");

  std::string foreign = (dir / "mine.md").string();
  write_file(foreign, "my own skill\n");
  auto refused = install_skill_file("/v", "hermes", foreign, false, "safe");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "skill file exists without managed sentinel: " + foreign);
  EXPECT_EQ(read_file(foreign), "my own skill\n");
  ASSERT_TRUE(install_skill_file("/v", "hermes", foreign, true, "safe"));
  EXPECT_TRUE(is_managed_skill(read_file(foreign)));
  EXPECT_FALSE(std::filesystem::exists(foreign + ".bak"));

  for (std::string bad : {"a/../b", "a\\..\\b"}) {
    auto traversal = install_skill_file("/v", "hermes", bad, false, "safe");
    ASSERT_FALSE(traversal);
    EXPECT_EQ(traversal.error(), "target path contains traversal: " + bad);
  }
}

constexpr const char* kCodexProfile =
    "agents:\n    codex:\n        tier: standard\n"
    "        skillPath: ~/.codex/skills/quillbox/AGENTS.md\n";

TEST(SkillCommand, RefreshRewritesTheManagedFileWithTierSafe) {
  QuillboxHome home;
  auto vault = home.make_vault("v", kCodexProfile);
  std::filesystem::path skill = home.home() / ".codex/skills/quillbox/AGENTS.md";
  auto missing = home.run({"--vault", vault.string(), "agent", "skill", "refresh", "codex"});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_NE(missing.err.find("Error: refresh skill: skill not installed: open " + skill.string() +
                             ": no such file or directory"),
            std::string::npos)
      << missing.err;

  ASSERT_TRUE(install_skill_file(vault.string(), "codex", skill.string(), false, "standard"));
  auto refreshed = home.run({"--vault", vault.string(), "agent", "skill", "refresh", "codex"});
  EXPECT_EQ(refreshed.exit_status, 0) << refreshed.err;
  EXPECT_EQ(refreshed.out, "Refreshed skill for codex at " + skill.string() + "\n");
  EXPECT_NE(read_file(skill).find("managed_profile_tier: safe"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(skill.string() + ".bak"));

  for (const auto& [words, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{}, "accepts 1 arg(s), received 0"},
           {{"a", "b"}, "accepts 1 arg(s), received 2"},
           {{"nobody"}, "no skill path configured for agent nobody"}}) {
    std::vector<std::string> argv = {"--vault", vault.string(), "agent", "skill", "refresh"};
    argv.insert(argv.end(), words.begin(), words.end());
    auto result = home.run(argv);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.err.find("Error: " + message), std::string::npos) << result.err;
  }
}

TEST(SkillCommand, ExportIsAUstarArchiveThatTarAndTarfileList) {
  QuillboxHome home;
  auto vault = home.make_vault("v", kCodexProfile);
  TempDir work;
  auto result =
      run_program({"sh", "-c", "cd \"$0\" && \"$1\" --vault \"$2\" agent skill export codex",
                   work.path().string(), QUILLBOX_BINARY, vault.string()},
                  {}, {"HOME=" + home.home().string(), "QUILLBOX_TEST_KEYRING=memory"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, "Exported skill for codex to quillbox-codex-skill.tar.gz\n");
  std::string archive = (work / "quillbox-codex-skill.tar.gz").string();

  auto listed = run_program({"tar", "--numeric-owner", "-tvzf", archive});
  ASSERT_EQ(listed.exit_status, 0) << listed.err;
  EXPECT_NE(listed.out.find("-rw-r--r-- 0/0"), std::string::npos) << listed.out;
  EXPECT_LT(listed.out.find("AGENTS.md"), listed.out.find("INSTALL.md")) << listed.out;

  auto python = run_program({"python3", "-c",
                             "import sys, tarfile\n"
                             "t = tarfile.open(sys.argv[1], 'r:gz')\n"
                             "for m in t: print(m.name, oct(m.mode), m.mtime, m.uid, m.gid, "
                             "m.isreg(), t.fileobj is not None)\n"
                             "h = open(sys.argv[1], 'rb').read()\n"
                             "import gzip; raw = gzip.decompress(h); print(raw[257:265])\n"
                             "print(t.extractfile('INSTALL.md').read().decode().splitlines()[8])\n",
                             archive});
  ASSERT_EQ(python.exit_status, 0) << python.err;
  EXPECT_EQ(python.out,
            "AGENTS.md 0o644 0 0 0 True True\nINSTALL.md 0o644 0 0 0 True True\n"
            "b'ustar\\x0000'\n"
            "   quillbox agent token new codex --tools list_entries,get_entry --ttl 90d\n");

  auto unknown =
      run_program({"sh", "-c", "cd \"$0\" && \"$1\" --vault \"$2\" agent skill export cursor",
                   work.path().string(), QUILLBOX_BINARY, vault.string()},
                  {}, {"HOME=" + home.home().string(), "QUILLBOX_TEST_KEYRING=memory"});
  EXPECT_EQ(unknown.exit_status, 1);
  EXPECT_NE(unknown.err.find("Error: export skill: unknown agent: cursor"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(work / "quillbox-cursor-skill.tar.gz"));
}

TEST(AgentDoctor, ChecksInOrderAndNamesTheRepair) {
  QuillboxHome home;
  auto vault =
      home.make_vault("v", std::string(kCodexProfile) + "    bare:\n        approvalMode: deny\n");
  std::filesystem::path skill = home.home() / ".codex/skills/quillbox/AGENTS.md";
  auto doctor = [&](const std::string& agent) {
    return home.run({"--vault", vault.string(), "agent", "doctor", agent});
  };

  auto none = doctor("ghost");
  EXPECT_EQ(none.exit_status, 1);
  EXPECT_EQ(none.out, "❌ No profile found for agent ghost\n   Run: quillbox agent install ghost\n");
  EXPECT_NE(none.err.find("Error: agent ghost not configured"), std::string::npos);

  auto no_path = doctor("bare");
  EXPECT_EQ(no_path.out,
            "✓ Profile found: bare (tier=standard)\n⚠ No skill path configured for agent bare\n"
            "   Run: quillbox agent install bare --skill-only\n");

  auto missing = doctor("codex");
  EXPECT_NE(missing.out.find("❌ Skill file not found: " + skill.string() + "\n"),
            std::string::npos);

  std::filesystem::create_directories(skill.parent_path());
  write_file(skill, "---\nname: mine\n---\nmy own\n");
  auto foreign = doctor("codex");
  EXPECT_NE(foreign.out.find("⚠ Skill file is not managed by Orvanel Vault\n"), std::string::npos);
  EXPECT_NE(foreign.err.find("Error: unmanaged skill file"), std::string::npos);

  ASSERT_TRUE(install_skill_file(vault.string(), "codex", skill.string(), true, "standard"));
  auto healthy = doctor("codex");
  EXPECT_EQ(healthy.exit_status, 0) << healthy.err;
  EXPECT_EQ(healthy.out,
            "✓ Profile found: codex (tier=standard)\n"
            "✓ Skill file is managed by Orvanel Vault\n"
            "   Path:    " +
                skill.string() +
                "\n"
                "   Version: 0.28.0\n"
                "   Tier:    standard\n"
                "✓ Skill hash is current (no drift)\n"
                "\nAll checks passed for codex\n");

  write_file(skill, read_file(skill) + "edited\n");
  auto drift = doctor("codex");
  EXPECT_EQ(drift.exit_status, 1);
  EXPECT_NE(drift.out.find("\n⚠ Skill version drift detected\n   Installed:  0.28.0\n"
                           "   Expected:   0.28.0\n   Run: quillbox agent skill refresh codex\n"),
            std::string::npos)
      << drift.out;

  write_file(skill, "---\n: : :\n---\nbody\n");
  auto broken = doctor("codex");
  EXPECT_NE(broken.out.find("⚠ Skill file exists but has no valid frontmatter\n   Path: "),
            std::string::npos);
  EXPECT_NE(broken.err.find("Error: invalid skill file frontmatter"), std::string::npos);

  std::filesystem::remove(vault / "config.yaml");
  auto no_config = doctor("codex");
  EXPECT_EQ(no_config.out, "");
  EXPECT_NE(no_config.err.find("Error: load config: open " + (vault / "config.yaml").string() +
                               ": no such file or directory"),
            std::string::npos)
      << no_config.err;
}

}  // namespace
}  // namespace quillbox::cli::agent
