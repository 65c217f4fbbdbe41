// Invariants of the whole command table, and a parse of every command through its record
// reader: a row whose declaration and reader disagree fails here before any user sees it.
#include "cli/tree/table.hpp"

#include <gtest/gtest.h>

#include <set>

#include "base/panic.hpp"
#include "cli/tree/readers.hpp"
#include "cli/tree/value_parsers.hpp"
#include "testing/command_lines.hpp"

namespace quillbox::cli::tree {
namespace {

// The words of a command path, below the program.
std::vector<std::string> path_words(std::string_view path) {
  std::vector<std::string> words;
  while (!path.empty()) {
    std::size_t space = path.find(' ');
    words.emplace_back(path.substr(0, space));
    path = space == std::string_view::npos ? std::string_view() : path.substr(space + 1);
  }
  return words;
}

// Options of the command: its own and the global ones that reach it.
std::vector<const ArgSpec*> effective_options(CommandIndex index) {
  std::vector<const ArgSpec*> options;
  for (const ArgSpec& arg : command_at(index).args) {
    if (!arg.positional) options.push_back(&arg);
  }
  if (index != kRoot) {
    for (std::size_t g = 0; g < global_args().size(); ++g) {
      if (global_reaches(index, g)) options.push_back(&global_args()[g]);
    }
  }
  return options;
}

// A word that the argument's kind accepts.
std::string valid_word(const ArgSpec& arg) {
  switch (arg.kind) {
    case ValueKind::kGoBool:
    case ValueKind::kGoBoolShort:
      return "true";
    case ValueKind::kGoInt:
      return "7";
    case ValueKind::kChoice:
      return std::string(arg.choices.front());
    default:
      return "w";
  }
}

TEST(CommandTable, ParentsAndSubcommandsAgree) {
  std::span<const CommandSpec> table = command_table();
  ASSERT_EQ(table[kRoot].path, "");
  std::size_t listed = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    auto index = static_cast<CommandIndex>(i);
    EXPECT_EQ(find_command(table[i].path), index) << table[i].path;
    for (CommandIndex child : subcommands_of(index)) {
      EXPECT_EQ(parent_of(child), index) << table[child].path;
      EXPECT_EQ(table[child].parent_path(), table[i].path) << table[child].path;
      ++listed;
    }
    if (i != kRoot) {
      EXPECT_EQ(find_command(table[i].parent_path()), parent_of(index)) << table[i].path;
    }
  }
  EXPECT_EQ(listed, table.size() - 1);
  EXPECT_EQ(subcommands_of(kRoot).size(), std::size_t{48});
}

TEST(CommandTable, SiblingNamesAndAliasesAreUnique) {
  for (std::size_t i = 0; i < command_table().size(); ++i) {
    auto index = static_cast<CommandIndex>(i);
    std::set<std::string_view> words;
    for (CommandIndex child : subcommands_of(index)) {
      const CommandSpec& spec = command_at(child);
      EXPECT_TRUE(words.insert(spec.name()).second) << spec.path;
      EXPECT_EQ(find_subcommand(index, spec.name()), child) << spec.path;
      for (std::string_view alias : spec.aliases) {
        EXPECT_TRUE(words.insert(alias).second) << spec.path << " alias " << alias;
        EXPECT_EQ(find_subcommand(index, alias), child) << spec.path << " alias " << alias;
      }
    }
  }
}

TEST(CommandTable, OptionsAreUniquePerCommand) {
  for (std::size_t i = 0; i < command_table().size(); ++i) {
    auto index = static_cast<CommandIndex>(i);
    const CommandSpec& spec = command_at(index);
    std::set<std::string_view> ids;
    for (const ArgSpec& arg : spec.args) {
      EXPECT_TRUE(ids.insert(arg.id).second) << spec.path << " id " << arg.id;
    }
    std::set<std::string> long_names;
    std::set<char> shorts;
    for (const ArgSpec* arg : effective_options(index)) {
      std::string name = long_name(*arg);
      EXPECT_FALSE(name.empty()) << spec.path << " " << arg->id;
      EXPECT_NE(name, "help") << spec.path;
      EXPECT_TRUE(long_names.insert(name).second) << spec.path << " --" << name;
      if (arg->short_name != 0) {
        EXPECT_NE(arg->short_name, 'h') << spec.path << " --" << name;
        EXPECT_TRUE(shorts.insert(arg->short_name).second) << spec.path << " -" << arg->short_name;
      }
    }
  }
}

TEST(CommandTable, DeclarationsAreWellFormed) {
  for (const CommandSpec& spec : command_table()) {
    bool optional_seen = false;
    bool list_seen = false;
    for (const ArgSpec& arg : spec.args) {
      std::string where = std::string(spec.path) + " " + std::string(arg.id);
      if (arg.has(kHasDefault)) {
        EXPECT_TRUE(parse_value(arg, arg.default_value).has_value()) << where;
      }
      EXPECT_EQ(arg.kind == ValueKind::kChoice, !arg.choices.empty()) << where;
      if (arg.is_go_bool()) {
        EXPECT_FALSE(arg.positional || arg.list) << where;
        EXPECT_TRUE(arg.has(kHasDefault)) << where;
      }
      // Negative numbers are values, as with Go's flag library.
      if (arg.kind == ValueKind::kGoInt) {
        EXPECT_TRUE(arg.has(kHyphenValues)) << where;
      }
      if (arg.has(kGlobal)) {
        EXPECT_EQ(&spec, &command_at(kRoot)) << where;
      }
      if (arg.has(kGreedy)) {
        EXPECT_TRUE(arg.positional && arg.list) << where;
      }
      if (!arg.positional) continue;
      // Positionals fill in order: required ones first, one list at most and last.
      EXPECT_FALSE(list_seen) << where;
      if (arg.has(kRequired)) {
        EXPECT_FALSE(optional_seen) << where;
      }
      optional_seen |= !arg.has(kRequired);
      list_seen |= arg.list;
    }
    if (spec.has(kSubcommandRequired)) {
      EXPECT_FALSE(subcommands_of(*find_command(spec.path)).empty());
    }
  }
}

TEST(CommandTable, McpAndServeCarryTheSameSubtree) {
  CommandIndex mcp = *find_command("mcp");
  CommandIndex serve = *find_command("serve");
  EXPECT_EQ(command_at(mcp).args.data(), command_at(serve).args.data());
  ASSERT_EQ(subcommands_of(mcp).size(), subcommands_of(serve).size());
  for (std::size_t i = 0; i < subcommands_of(mcp).size(); ++i) {
    const CommandSpec& a = command_at(subcommands_of(mcp)[i]);
    const CommandSpec& b = command_at(subcommands_of(serve)[i]);
    EXPECT_EQ(a.name(), b.name());
    EXPECT_EQ(a.args.data(), b.args.data()) << a.path;
    EXPECT_EQ(a.flags, b.flags) << a.path;
    EXPECT_EQ(a.summary, b.summary) << a.path;
  }
}

// Every command parses from its path with its required words, and again with every one of its
// options given, and reads into the variant of its top-level command without a reader error.
TEST(CommandTable, EveryCommandParsesAndReads) {
  std::span<const CommandIndex> top = subcommands_of(kRoot);
  for (std::size_t i = 1; i < command_table().size(); ++i) {
    auto index = static_cast<CommandIndex>(i);
    const CommandSpec& spec = command_at(index);
    if (spec.has(kSubcommandRequired)) continue;
    CommandIndex top_level = index;
    while (parent_of(top_level) != kRoot) top_level = parent_of(top_level);
    auto variant =
        static_cast<std::size_t>(std::find(top.begin(), top.end(), top_level) - top.begin());

    std::vector<std::string> minimal = path_words(spec.path);
    std::vector<std::string> full = minimal;
    for (const ArgSpec& arg : spec.args) {
      if (arg.positional) {
        if (arg.has(kRequired)) minimal.push_back(valid_word(arg));
        continue;
      }
      std::string option = "--" + long_name(arg) + "=" + valid_word(arg);
      if (arg.has(kRequired)) minimal.push_back(option);
      full.push_back(option);
    }
    for (const ArgSpec& arg : spec.args) {
      if (arg.positional && (arg.has(kRequired) || arg.list)) full.push_back(valid_word(arg));
    }

    for (const auto& words : {minimal, full}) {
      std::string line = test::joined(words);
      try {
        auto parsed = test::parse_line(words);
        ASSERT_TRUE(parsed.has_value()) << line << ": " << parsed.error().message;
        ASSERT_TRUE(parsed->command.has_value()) << line;
        EXPECT_EQ(parsed->command->index(), variant) << line;
      } catch (const Panic& fault) {
        ADD_FAILURE() << line << ": " << fault.what();
      }
    }
  }
}

TEST(CommandTable, NamesFollowTheIdConvention) {
  ArgSpec dry_run = flag("dry_run");
  EXPECT_EQ(long_name(dry_run), "dry-run");
  EXPECT_EQ(value_name(dry_run), "DRY_RUN");
  EXPECT_TRUE(long_name_is(dry_run, "dry-run"));
  EXPECT_FALSE(long_name_is(dry_run, "dry_run"));
  ArgSpec print = flag("_print");
  EXPECT_EQ(long_name(print), "print");
  EXPECT_EQ(value_name(print), "PRINT");
  ArgSpec secret_type = opt("secret_type", ValueKind::kText).named("type");
  EXPECT_TRUE(long_name_is(secret_type, "type"));
  EXPECT_EQ(display_name(secret_type), "--type <SECRET_TYPE>");
  EXPECT_EQ(display_name(pos_list("files", ValueKind::kPath).value("FILE")), "<FILE>...");
  EXPECT_EQ(command_display_path(*find_command("agent token new")), "quillbox agent token new");
  EXPECT_EQ(command_display_path(kRoot), "quillbox");
}

TEST(CommandTable, GlobalOptionsStopAtADeclarationOfTheirId) {
  auto reaches = [](std::string_view path, std::string_view id) {
    for (std::size_t g = 0; g < global_args().size(); ++g) {
      if (global_args()[g].id == id) return global_reaches(*find_command(path), g);
    }
    return false;
  };
  EXPECT_TRUE(reaches("list", "output"));
  EXPECT_FALSE(reaches("audit export", "output"));
  EXPECT_TRUE(reaches("audit export", "json"));
  EXPECT_FALSE(reaches("generate", "quiet"));
  EXPECT_FALSE(reaches("generate manpages", "quiet"));
  EXPECT_TRUE(reaches("generate manpages", "vault"));
  EXPECT_FALSE(reaches("agent install", "output"));
  EXPECT_TRUE(reaches("agent skill refresh", "output"));
  EXPECT_FALSE(reaches("config migrate-secrets", "json"));
}

// Agent mode lets a command through by its row or by a row above it that exempts its subtree; a
// path that names no row counts by its leading words.
TEST(CommandTable, AgentModeExemptionsFollowTheRows) {
  const struct {
    std::string_view path;
    bool exempt;
  } cases[] = {
      {"config", true},        {"config set", true},     {"config no such words", true},
      {"audit", true},         {"audit export", true},   {"audit rotate-key", false},
      {"agent list", true},    {"agent", false},         {"agent token new", false},
      {"get", false},          {"__complete", false},    {"", false},
      {"update apply", true},  {"policy apply", true},   {"configure", false},
  };
  for (const auto& c : cases) EXPECT_EQ(agent_mode_exempt(c.path), c.exempt) << c.path;
}

// The value checks of the usage pre-flight are read from the option's row.
TEST(CommandTable, OptionValueChecksComeFromTheRows) {
  EXPECT_EQ(option_value_check("add", "length"), FlagCheck::kGoInt);
  EXPECT_EQ(option_value_check("run", "timeout"), FlagCheck::kGoDuration);
  EXPECT_EQ(option_value_check("agent token rotate", "tools"), FlagCheck::kGoCsv);
  EXPECT_EQ(option_value_check("add", "username"), FlagCheck::kNone);
  EXPECT_EQ(option_value_check("no such command", "length"), FlagCheck::kNone);
}

}  // namespace
}  // namespace quillbox::cli::tree
