// The layout of the help pages and manual pages the build writes: pflag's option lines, Cobra's
// sections in their order, and the pages of the real document read back as structure.
#include "cli/help/document_render.hpp"

#include <gtest/gtest.h>

#include "cli/help/cli_artifact.hpp"

namespace quillbox::cli::authoring {
namespace {

AuthoredFlag flag(std::string name, std::string type, std::string default_value,
                  std::string shorthand = "", std::string usage = "Usage") {
  AuthoredFlag f;
  f.flag.name = std::move(name);
  f.flag.type = std::move(type);
  f.flag.shorthand = std::move(shorthand);
  f.flag.usage = std::move(usage);
  if (f.flag.type == "bool") f.flag.no_opt_default = "true";
  f.default_value = std::move(default_value);
  return f;
}

TEST(FlagUsages, AlignAtTheLongestHeadAndShowOnlyDefaultsThatAreNotZero) {
  std::vector<AuthoredFlag> flags = {
      flag("count", "int", "20", "n"),
      flag("help", "bool", "false", "h"),
      flag("name", "string", "app"),
      flag("path", "string", ""),
      flag("timeout", "duration", "1h0m0s"),
      flag("tools", "stringSlice", "[*]"),
      flag("wait", "duration", "0s"),
      flag("env", "stringArray", "[]", "e"),
      flag("size", "int64", "0"),
  };
  std::string expected =
      "  -n, --count int          Usage (default 20)\n"
      "  -h, --help               Usage\n"
      "      --name string        Usage (default \"app\")\n"
      "      --path string        Usage\n"
      "      --timeout duration   Usage (default 1h0m0s)\n"
      "      --tools strings      Usage (default [*])\n"
      "      --wait duration      Usage\n"
      "  -e, --env stringArray    Usage\n"
      "      --size int           Usage\n";
  EXPECT_EQ(render_flag_usages(flags), expected);
  // A usage of several lines continues at the usage column.
  EXPECT_EQ(render_flag_usages(std::vector{flag("x", "bool", "false", "", "one\ntwo")}),
            "      --x   one\n            two\n");
}

AuthoredCommand command(std::string path, std::string short_text, bool runnable = true) {
  AuthoredCommand c;
  c.record.path = std::move(path);
  c.record.name = c.record.path.substr(c.record.path.rfind(' ') + 1);
  c.record.short_text = std::move(short_text);
  c.use = c.record.name;
  c.runnable = runnable;
  c.record.available = true;
  c.local_flags.push_back(flag("help", "bool", "false", "h", "help for " + c.record.name));
  return c;
}

TEST(HelpPageLayout, GroupsListChildrenPadsNamesAndCloses) {
  AuthoredDocument doc;
  AuthoredCommand root = command("quillbox", "Root", false);
  root.persistent_flags.push_back(flag("vault", "string", "~/.quillbox", "", "Vault directory"));
  doc.commands.push_back(root);
  AuthoredCommand group = command("quillbox agent", "Manage agents", false);
  doc.commands.push_back(group);
  AuthoredCommand list = command("quillbox agent list", "List agents");
  list.record.aliases = std::vector<std::string>{"ls"};
  list.example = "  quillbox agent list";
  list.local_flags.push_back(flag("vault", "string", "", "", "Own vault"));
  doc.commands.push_back(list);
  AuthoredCommand secret = command("quillbox agent a-very-long-hidden", "Hidden");
  secret.record.hidden = true;
  secret.record.available = false;
  doc.commands.push_back(secret);

  EXPECT_EQ(render_help_page(doc, doc.commands[1]),
            "Manage agents\n\n"
            "Usage:\n  quillbox agent [command]\n\n"
            "Available Commands:\n  list               List agents\n\n"
            "Flags:\n  -h, --help   help for agent\n\n"
            "Global Flags:\n      --vault string   Vault directory (default \"~/.quillbox\")\n\n"
            "Use \"quillbox agent [command] --help\" for more information about a command.\n");
  // The command's own --vault hides the inherited one.
  EXPECT_EQ(render_help_page(doc, doc.commands[2]),
            "List agents\n\n"
            "Usage:\n  quillbox agent list [flags]\n\n"
            "Aliases:\n  list, ls\n\n"
            "Examples:\n  quillbox agent list\n\n"
            "Flags:\n  -h, --help           help for list\n"
            "      --vault string   Own vault\n");
}

// The sections a help page may have, in Cobra's order.
constexpr std::string_view kSections[] = {
    "\nUsage:\n",      "\nAliases:\n", "\nExamples:\n",     "\nAvailable Commands:\n",
    "\nEssentials:\n", "\nFlags:\n",   "\nGlobal Flags:\n", "\nUse \""};

TEST(HelpPageLayout, EveryStoredPageHasCobrasSectionsInOrder) {
  const CliArtifact& doc = load_cli_artifact();
  for (const ArtifactCommand& c : doc.commands) {
    const std::string& page = doc.help.at(c.path);
    EXPECT_TRUE(page.ends_with("\n") && !page.ends_with("\n\n")) << c.path;
    std::size_t last = 0;
    for (std::string_view section : kSections) {
      std::size_t at = page.find(section);
      if (at == std::string::npos) continue;
      EXPECT_GT(at, last) << c.path << ": " << section;
      last = at;
    }
    EXPECT_NE(page.find("\nUsage:\n"), std::string::npos) << c.path;
    EXPECT_NE(page.find("\nFlags:\n"), std::string::npos) << c.path;
    EXPECT_EQ(page.find("\nGlobal Flags:\n") == std::string::npos, c.path == kProgramPath)
        << c.path;
    if (c.aliases) {
      std::string line = "\nAliases:\n  " + c.name;
      for (const std::string& alias : *c.aliases) line += ", " + alias;
      EXPECT_NE(page.find(line + "\n"), std::string::npos) << c.path;
    }
    for (const ArtifactFlag& f : c.local_flags) {
      std::string head =
          f.shorthand.empty() ? "      --" + f.name : "  -" + f.shorthand + ", --" + f.name;
      EXPECT_NE(page.find("\n" + head + " "), std::string::npos) << c.path << ": " << head;
    }
    // Listings show the visible children and never a hidden one.
    std::string prefix = c.path + " ";
    for (const ArtifactCommand& child : doc.commands) {
      if (!child.path.starts_with(prefix) ||
          child.path.find(' ', prefix.size()) != std::string::npos) {
        continue;
      }
      bool listed = page.find("\n  " + child.name + " ") != std::string::npos;
      EXPECT_EQ(listed, !child.hidden) << c.path << " lists " << child.name;
    }
  }
}

TEST(HelpPageLayout, TheRootSortsItsCommandsIntoGroups) {
  const CliArtifact& doc = load_cli_artifact();
  const std::string& page = doc.help.at("quillbox");
  std::size_t last = 0;
  for (std::string_view title : root_group_titles()) {
    std::size_t at = page.find("\n\n" + std::string(title) + "\n");
    ASSERT_NE(at, std::string::npos) << title;
    EXPECT_GT(at, last) << title;
    last = at;
  }
  std::string_view additional = std::string_view(page).substr(last);
  additional = additional.substr(0, additional.find("\n\nFlags:"));
  EXPECT_EQ(additional,
            "\n\nAdditional Commands:\n"
            "  completion       Generate a shell completion script\n"
            "  help             Help about any command\n"
            "  version          Print the version of Orvanel Vault");
  EXPECT_EQ(page.find("\n  serve "), std::string::npos);
  EXPECT_EQ(page.find("\n  mcp-config "), std::string::npos);
}

TEST(ManpageLayout, PagesHaveTheRoffSectionsAndNameTheirFamily) {
  const CliArtifact& doc = load_cli_artifact();
  for (const auto& [name, page] : doc.manpages) {
    EXPECT_TRUE(
        page.starts_with(".nh\n.TH \"QUILLBOX\" \"1\" \"Jan 1970\" \"Orvanel Vault\" "
                         "\"Orvanel Vault Manual\"\n\n.SH NAME\n" +
                         name.substr(0, name.size() - 2) + " - "))
        << name;
    std::size_t last = 0;
    for (std::string_view section : {"\n\n\n.SH SYNOPSIS\n", "\n\n\n.SH DESCRIPTION\n",
                                     "\n\n\n.SH OPTIONS\n", "\n\n\n.SH SEE ALSO\n"}) {
      std::size_t at = page.find(section);
      ASSERT_NE(at, std::string::npos) << name << section;
      EXPECT_GT(at, last) << name << section;
      last = at;
    }
    EXPECT_EQ(page.find("\n\n\n.SH OPTIONS INHERITED FROM PARENT COMMANDS\n") == std::string::npos,
              name == "quillbox.1")
        << name;
    EXPECT_EQ(page.find(".SH HISTORY\n1-Jan-1970 Auto generated") == std::string::npos,
              name != "quillbox-version.1")
        << name;
  }
  const std::string& run = doc.manpages.at("quillbox-run.1");
  EXPECT_NE(run.find("\\fB--broker-strict\\fP[=false]\n\tWith --broker"), std::string::npos);
  EXPECT_NE(run.find("\\fB-t\\fP, \\fB--timeout\\fP=0s\n"), std::string::npos);
  EXPECT_NE(run.find("\\fB--vault\\fP=\"~/.quillbox\"\n"), std::string::npos);
  EXPECT_TRUE(doc.manpages.at("quillbox-agent.1")
                  .find("\\fBquillbox(1)\\fP, \\fBquillbox-agent-audit(1)\\fP") !=
              std::string::npos);
  EXPECT_FALSE(doc.manpages.contains("quillbox-serve.1"));
  EXPECT_FALSE(doc.manpages.contains("quillbox-completion.1"));
  EXPECT_FALSE(doc.manpages.contains("quillbox-help.1"));
  EXPECT_EQ(doc.manpages.at("quillbox.1").find("quillbox-completion(1)"), std::string::npos);
}

}  // namespace
}  // namespace quillbox::cli::authoring
