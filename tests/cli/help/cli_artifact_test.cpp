// The embedded command document: its reader, the invariants of the document the build writes,
// and the lookups the dispatcher, help and completion walk command lines with.
#include "cli/help/cli_artifact.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "cli/help/cobra_tables.hpp"
#include "cli/tree/extra_flags.hpp"

namespace quillbox::cli {
namespace {

constexpr std::string_view kFlag =
    R"({"name":"help","shorthand":"h","type":"bool","usage":"help for x","no_opt_default":"true",)"
    R"("deprecated":"","hidden":false,"default":"false"})";

std::string command_json(std::string_view extra_members = {}) {
  return std::string(R"({"name":"quillbox","path":"quillbox","short":"s","hidden":false,)"
                     R"("deprecated":"","disable_flag_parsing":false,"available":true,)"
                     R"("dynamic":"","local_flags":[)") +
         std::string(kFlag) + R"(],"persistent_flags":[])" + std::string(extra_members) + "}";
}

std::string document_json(std::string_view command, std::string_view tail = "") {
  return R"({"schema_version":1,"oracle_commit":"x","entry_completions":[{"a":[1]}],"commands":[)" +
         std::string(command) +
         R"(],"config_keys":["a"],"help":{"quillbox":"page\n"},"completions":{},"manpages":{}})" +
         std::string(tail);
}

TEST(CliArtifactReader, KeepsTheKeptKeysAndRefusesBrokenDocuments) {
  auto parsed = parse_cli_artifact(document_json(command_json(R"(,"aliases":null)")) + "\n \t");
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
  ASSERT_EQ(parsed->commands.size(), 1u);
  EXPECT_FALSE(parsed->commands[0].aliases.has_value());
  EXPECT_FALSE(parsed->commands[0].local_flags[0].annotations.has_value());
  EXPECT_EQ(parsed->help.at("quillbox"), "page\n");

  struct Case {
    const char* name;
    std::string text;
    const char* error;
  } cases[] = {
      {"missing member", document_json("{}"), "missing field `name`"},
      {"repeated member", document_json(command_json(R"(,"hidden":true)")),
       "duplicate field `hidden`"},
      {"trailing text", document_json(command_json(), " x"), "trailing characters"},
      {"wrong type", document_json(command_json(R"(,"aliases":"new")")), "invalid type"},
      {"missing document key", R"({"commands":[]})", "missing field `config_keys`"},
  };
  for (const Case& c : cases) {
    auto result = parse_cli_artifact(c.text);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_NE(result.error().text().find(c.error), std::string::npos)
        << c.name << ": " << result.error().text();
  }
}

std::string_view below_program(std::string_view path) {
  return path == kProgramPath ? std::string_view() : path.substr(kProgramPath.size() + 1);
}

TEST(EmbeddedDocument, CommandsAreSortedWholeAndCarryTheirHelpOption) {
  const CliArtifact& doc = load_cli_artifact();
  ASSERT_EQ(doc.commands.size(), 140u);
  std::set<std::string> paths;
  for (std::size_t i = 0; i < doc.commands.size(); ++i) {
    const ArtifactCommand& c = doc.commands[i];
    if (i > 0) {
      EXPECT_LT(doc.commands[i - 1].path, c.path);
    }
    EXPECT_TRUE(paths.insert(c.path).second) << c.path;
    EXPECT_TRUE(c.path == kProgramPath || c.path.ends_with(" " + c.name)) << c.path;
    EXPECT_LE(std::ranges::count(c.path, ' '), 3) << c.path;
    std::size_t space = c.path.rfind(' ');
    if (space != std::string::npos) {
      EXPECT_NE(find_artifact_command(doc, c.path.substr(0, space)), nullptr) << c.path;
    }
    auto help = std::ranges::find(c.local_flags, "help", &ArtifactFlag::name);
    ASSERT_NE(help, c.local_flags.end()) << c.path;
    EXPECT_EQ(help->shorthand, "h");
    EXPECT_EQ(help->usage, "help for " + c.name);
    EXPECT_EQ(help->annotation("cobra_annotation_flag_set_by_cobra").size(), 1u) << c.path;
    EXPECT_TRUE(std::ranges::is_sorted(c.local_flags, {}, &ArtifactFlag::name)) << c.path;
    EXPECT_EQ(c.persistent_flags.empty(), c.path != kProgramPath) << c.path;
    EXPECT_TRUE(doc.help.contains(c.path)) << c.path;
    EXPECT_EQ(c.available, !c.hidden && c.name != "help") << c.path;
    for (const ArtifactFlag& flag : c.local_flags) {
      EXPECT_EQ(flag.no_opt_default, flag.type == "bool" ? "true" : "")
          << c.path << " " << flag.name;
      EXPECT_FALSE(flag.usage.empty()) << c.path << " " << flag.name;
    }
  }
  EXPECT_EQ(doc.help.size(), 140u);
  EXPECT_EQ(doc.completions.size(), 8u);
  EXPECT_EQ(doc.config_keys.size(), 93u);
}

// The pre-flight's recorded paths, the document's paths and the required options are two views
// of one grammar.
TEST(EmbeddedDocument, AgreesWithThePreflightTables) {
  const CliArtifact& doc = load_cli_artifact();
  std::vector<std::string_view> recorded;
  for (const ArtifactCommand& c : doc.commands) {
    std::string_view path = below_program(c.path);
    if (path.empty() || path == "completion" || path.starts_with("completion ")) continue;
    recorded.push_back(path);
  }
  EXPECT_TRUE(std::ranges::equal(recorded, kRecordedPaths));

  std::vector<std::string> required;
  for (const ArtifactCommand& c : doc.commands) {
    for (const ArtifactFlag& flag : c.local_flags) {
      if (!flag.annotation("cobra_annotation_bash_completion_one_required_flag").empty()) {
        required.push_back(std::string(below_program(c.path)) + " " + flag.name);
      }
    }
  }
  std::vector<std::string> expected;
  for (const RequiredFlag& r : kRequiredFlags) {
    expected.push_back(std::string(r.path) + " " + std::string(r.name));
  }
  std::ranges::sort(expected);
  EXPECT_EQ(required, expected);

  // Every option whose value the pre-flight checks has the matching type in the document.
  for (const tree::CommandSpec& row : tree::command_table()) {
    if (row.has(tree::kOutsideDocument)) continue;
    for (const tree::ArgSpec& arg : row.args) {
      if (arg.value_check == FlagCheck::kNone) continue;
      std::string name = tree::long_name(arg);
      const ArtifactCommand* c = find_artifact_command(doc, "quillbox " + std::string(row.path));
      ASSERT_NE(c, nullptr) << row.path;
      auto flag = std::ranges::find(c->local_flags, name, &ArtifactFlag::name);
      ASSERT_NE(flag, c->local_flags.end()) << row.path << " " << name;
      std::string_view want = arg.value_check == FlagCheck::kGoDuration ? "duration"
                              : arg.value_check == FlagCheck::kGoCsv    ? "stringSlice"
                                                                        : "int";
      EXPECT_TRUE(flag->type.starts_with(want)) << row.path << " " << name;
    }
  }
}

TEST(EmbeddedDocument, MarksHiddenCommandsAndCompletionKinds) {
  const CliArtifact& doc = load_cli_artifact();
  std::set<std::string> hidden;
  std::map<std::string, std::set<std::string>> kinds;
  for (const ArtifactCommand& c : doc.commands) {
    if (c.hidden) hidden.insert(std::string(below_program(c.path)));
    if (!c.dynamic.empty()) kinds[c.dynamic].insert(std::string(below_program(c.path)));
  }
  EXPECT_EQ(hidden,
            (std::set<std::string>{"agent setup", "mcp token", "mcp token create", "mcp token list",
                                   "mcp token revoke", "mcp-config", "mcp-token-rotate", "serve",
                                   "serve token", "serve token create", "serve token list",
                                   "serve token revoke"}));
  EXPECT_EQ(kinds["entries"],
            (std::set<std::string>{"add", "delete", "edit", "find", "get", "list", "set"}));
  EXPECT_EQ(kinds["config"], (std::set<std::string>{"config get", "config set"}));
  EXPECT_EQ(kinds["help"], (std::set<std::string>{"help"}));
  EXPECT_EQ(kinds["none"].size(), 5u);
  EXPECT_EQ(doc.manpages.size(), 119u);
}

TEST(ArtifactLookups, FindChildrenAndOptionsTheWayCobraDid) {
  const CliArtifact& doc = load_cli_artifact();
  const ArtifactCommand& root = artifact_root(doc);
  struct ChildCase {
    std::string_view word;
    const char* path;  // nullptr: nothing
  } children[] = {
      {"search", "quillbox find"}, {"find", "quillbox find"}, {"mcp-config", "quillbox mcp-config"},
      {"find x", nullptr},         {"token", nullptr},  // a grandchild, not a child
      {"Find", nullptr},
  };
  for (const ChildCase& c : children) {
    const ArtifactCommand* found = find_artifact_subcommand(doc, root, c.word);
    if (c.path == nullptr) {
      EXPECT_EQ(found, nullptr) << c.word;
    } else {
      ASSERT_NE(found, nullptr) << c.word;
      EXPECT_EQ(found->path, c.path) << c.word;
    }
  }

  std::vector<ArtifactFlag> get =
      collect_effective_flags(doc, *find_artifact_command(doc, "quillbox get"));
  struct FlagCase {
    std::string_view word;
    const char* name;
  } flags[] = {
      {"--vault=/tmp/v", "vault"},
      {"-h", "help"},
      {"-p=true", "print"},
      {"--print", "print"},
      {"--", nullptr},
      {"-", nullptr},
      {"-hp", nullptr},
      {"", nullptr},
      {"vault", nullptr},
  };
  for (const FlagCase& c : flags) {
    const ArtifactFlag* found = find_artifact_flag(get, c.word);
    if (c.name == nullptr) {
      EXPECT_EQ(found, nullptr) << c.word;
    } else {
      ASSERT_NE(found, nullptr) << c.word;
      EXPECT_EQ(found->name, c.name) << c.word;
    }
  }
}

std::vector<std::string> names(const std::vector<ArtifactFlag>& flags) {
  std::vector<std::string> out;
  for (const ArtifactFlag& f : flags) out.push_back(f.name);
  return out;
}

TEST(ArtifactLookups, EffectiveOptionsAreInheritedThenOwn) {
  const CliArtifact& doc = load_cli_artifact();
  EXPECT_EQ(names(collect_effective_flags(doc, artifact_root(doc))),
            (std::vector<std::string>{"color", "help", "json", "no-pipe-warning", "output",
                                      "profile", "quiet", "theme", "vault"}));
  // intake defines its own json, which hides the global one; the added stdin-as is its own.
  std::vector<std::string> intake =
      names(collect_effective_flags(doc, *find_artifact_command(doc, "quillbox intake")));
  std::vector<std::string> inherited(intake.begin(), intake.begin() + 7);
  EXPECT_EQ(inherited, (std::vector<std::string>{"color", "no-pipe-warning", "output", "profile",
                                                 "quiet", "theme", "vault"}));
  EXPECT_NE(std::ranges::find(intake.begin() + 7, intake.end(), "stdin-as"), intake.end());
  EXPECT_NE(std::ranges::find(intake.begin() + 7, intake.end(), "json"), intake.end());
}

// The column where the usage texts of a page's "Flags:" block start.
std::size_t usage_column(std::string_view page) {
  std::size_t help = page.find("help for ");
  return help - (page.rfind('\n', help) + 1);
}

std::string_view line_of(std::string_view page, std::string_view needle) {
  std::size_t at = page.find(needle);
  if (at == std::string_view::npos) return {};
  std::size_t start = page.rfind('\n', at) + 1;
  return page.substr(start, page.find('\n', at) - start);
}

TEST(HelpPageWithExtraFlags, InsertsTheAddedOptionsInNameOrderAndAlignsTheBlock) {
  const CliArtifact& doc = load_cli_artifact();
  for (const tree::ExtraArtifactFlag& extra : tree::extra_artifact_flags()) {
    std::string path = "quillbox " + std::string(extra.path);
    std::optional<std::string> page = help_page_with_extra_flags(doc, path);
    ASSERT_TRUE(page.has_value()) << path;
    std::string head = "      --" + std::string(extra.name);
    std::string_view line = line_of(*page, head + " ");
    ASSERT_FALSE(line.empty()) << path;
    std::size_t column = usage_column(*page);
    EXPECT_EQ(line.substr(column), extra.usage) << path;
    EXPECT_EQ(line.find("(default"), std::string_view::npos) << path;

    // Every option line of the block starts its usage at the same column, in name order.
    std::string_view block = *page;
    block = block.substr(block.find("Flags:\n") + 7);
    block = block.substr(0, block.find("\n\n"));
    std::string previous;
    for (std::size_t at = 0; at < block.size();) {
      std::size_t end = std::min(block.find('\n', at), block.size());
      std::string_view flag_line = block.substr(at, end - at);
      EXPECT_EQ(flag_line[column - 1], ' ') << path << ": " << flag_line;
      EXPECT_NE(flag_line[column], ' ') << path << ": " << flag_line;
      std::string_view name = flag_line.substr(flag_line.find("--") + 2);
      name = name.substr(0, name.find(' '));
      EXPECT_LT(previous, name) << path;
      previous = name;
      at = end + 1;
    }
  }
  EXPECT_EQ(usage_column(*help_page_with_extra_flags(doc, "quillbox find")),
            std::string_view("      --scope string   ").size());
  EXPECT_EQ(help_page_with_extra_flags(doc, "quillbox version"), doc.help.at("quillbox version"));
  EXPECT_FALSE(help_page_with_extra_flags(doc, "quillbox nosuch").has_value());
}

TEST(HelpPageWithExtraFlags, NeedsTheFlagsBlockOnPagesThatGetOptions) {
  constexpr std::string_view kPage =
      "Usage:\n  quillbox broker [flags]\n\nFlags:\n  -h, --help     help for broker\n"
      "      --strict   Strict\n\nGlobal Flags:\n      --json   JSON\n";
  std::optional<std::string> page = insert_extra_help_flags(kPage, "quillbox broker");
  ASSERT_TRUE(page.has_value());
  // Column 17 is too narrow for "--templates strings": the block widens to 6 + 19 + 3.
  std::string widened = "  -h, --help" + std::string(16, ' ') + "help for broker\n" +
                        "      --strict" + std::string(14, ' ') + "Strict\n" +
                        "      --templates strings   Inject credentials only";
  EXPECT_NE(page->find(widened), std::string::npos) << *page;
  EXPECT_TRUE(page->ends_with("\n\nGlobal Flags:\n      --json   JSON\n")) << *page;
  EXPECT_FALSE(insert_extra_help_flags("Usage:\n  x\n", "quillbox broker").has_value());
  EXPECT_FALSE(insert_extra_help_flags("Flags:\n      --strict   Strict\n\n", "quillbox broker")
                   .has_value());
  EXPECT_EQ(insert_extra_help_flags("anything", "quillbox get"), "anything");
}

TEST(GoQuoting, QuotesBytesAsGoDoes) {
  struct Case {
    std::string_view bytes;
    std::string_view quoted;
  } cases[] = {
      {"a\xff"
       "b",
       R"("a\xffb")"},
      {"\xe2\x82", R"("\xe2\x82")"},
      {"a\n", R"("a\n")"},
      {"", R"("")"},
      {"caf\xc3\xa9 \"x\"", "\"caf\xc3\xa9 \\\"x\\\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quote_go_bytes(c.bytes), c.quoted) << c.quoted;
  EXPECT_EQ(go_quote_inner("a\tb"), R"(a\tb)");
}

TEST(ConfigPathPlaceholder, ReplacesEveryOccurrenceOnly) {
  EXPECT_EQ(fill_config_path_placeholder("a __CONFIG_PATH__ b __CONFIG_PATH__", "/c/config.yaml"),
            "a /c/config.yaml b /c/config.yaml");
  EXPECT_EQ(fill_config_path_placeholder("no placeholder"), "no placeholder");
  const CliArtifact& doc = load_cli_artifact();
  EXPECT_NE(doc.help.at("quillbox mcp").find(kConfigPathPlaceholder), std::string::npos);
  EXPECT_EQ(fill_config_path_placeholder(doc.help.at("quillbox mcp")).find(kConfigPathPlaceholder),
            std::string::npos);
}

}  // namespace
}  // namespace quillbox::cli
