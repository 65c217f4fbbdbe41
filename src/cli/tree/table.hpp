// The command tree as one constant table: every command of the program, with its path, hidden
// aliases, the declarations of its positionals and options (value kinds, defaults, repeat rules,
// value names) and what help says about it (summary, description, usage words, examples, root
// group, completion kind). The table drives the argument parser (parser.hpp); the usage
// pre-flight, the embedded command document (help pages, manual pages, completion) and the
// dispatcher read the same rows. It is built at compile time, so looking at it costs nothing at
// start-up and never touches a vault.
//
// Rows are in display order: the root first, then each command followed by its own subtree.
// A row's path is its words below the program ("agent token new"); the root's path is empty.
// Every command also has the help option -h/--help, which no row lists, and the root's global
// options wherever global_reaches says so.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillbox::cli::tree {

// How a word becomes a value (the Go-compatible readers of value_parsers.hpp).
enum class ValueKind : std::uint8_t {
  kGoBool,       // Go's ParseBool words; a value only joined with "="
  kGoBoolShort,  // the same words, refused with the short message "invalid boolean value {}"
  kGoInt,        // Go's ParseInt(word, 0, 64)
  kText,         // any UTF-8 word
  kPath,         // any non-empty word, bytes kept (need not be UTF-8)
  kUtf8Path,     // any UTF-8 word, the empty one included (the root's --vault)
  kRaw,          // any word, bytes kept
  kChoice,       // one of the argument's choices, compared exactly
};

// What an option's value must read as before the typed parse, as the earlier tool's option types
// read it: a Go integer, a Go duration, a comma-separated list.
enum class FlagCheck : std::uint8_t { kNone, kGoInt, kGoDuration, kGoCsv };

// Argument flags.
inline constexpr std::uint16_t kRequired = 1 << 0;
inline constexpr std::uint16_t kHidden = 1 << 1;
// An option takes its separate next word even when it begins with "-"; a positional takes words
// that begin with "-" and name no option of the command.
inline constexpr std::uint16_t kHyphenValues = 1 << 2;
// A single-valued option given again replaces its value instead of being refused.
inline constexpr std::uint16_t kLastWins = 1 << 3;
inline constexpr std::uint16_t kGlobal = 1 << 4;  // a root option every subcommand inherits
// A positional that, from its first word on, takes every remaining word, "--" included.
inline constexpr std::uint16_t kGreedy = 1 << 5;
inline constexpr std::uint16_t kHasDefault = 1 << 6;

struct ArgSpec {
  std::string_view id;  // also the record field; a leading "_" marks a field no body reads
  bool positional = false;
  bool list = false;  // a repeatable option, or a positional that takes several words
  ValueKind kind = ValueKind::kText;
  std::uint16_t flags = 0;
  char short_name = 0;
  std::string_view long_name;   // empty: derived from the id (see long_name below)
  std::string_view value_name;  // empty: derived from the id (see value_name below)
  std::string_view default_value;
  std::span<const std::string_view> choices;
  std::string_view help;
  FlagCheck value_check = FlagCheck::kNone;

  constexpr bool has(std::uint16_t flag) const { return (flags & flag) != 0; }
  constexpr bool is_go_bool() const {
    return kind == ValueKind::kGoBool || kind == ValueKind::kGoBoolShort;
  }

  // Builders that keep the declaration rows short.
  constexpr ArgSpec with(std::uint16_t flag) const {
    ArgSpec a = *this;
    a.flags |= flag;
    return a;
  }
  constexpr ArgSpec required() const { return with(kRequired); }
  constexpr ArgSpec hidden() const { return with(kHidden); }
  constexpr ArgSpec hyphen() const { return with(kHyphenValues); }
  constexpr ArgSpec last_wins() const { return with(kLastWins); }
  constexpr ArgSpec once() const {  // a Go boolean that may not be repeated
    ArgSpec a = *this;
    a.flags &= static_cast<std::uint16_t>(~kLastWins);
    return a;
  }
  constexpr ArgSpec dflt(std::string_view value) const {
    ArgSpec a = with(kHasDefault);
    a.default_value = value;
    return a;
  }
  constexpr ArgSpec shorthand(char c) const {
    ArgSpec a = *this;
    a.short_name = c;
    return a;
  }
  constexpr ArgSpec named(std::string_view long_form) const {
    ArgSpec a = *this;
    a.long_name = long_form;
    return a;
  }
  constexpr ArgSpec value(std::string_view name) const {
    ArgSpec a = *this;
    a.value_name = name;
    return a;
  }
  constexpr ArgSpec of(std::span<const std::string_view> words) const {
    ArgSpec a = *this;
    a.choices = words;
    return a;
  }
  constexpr ArgSpec about(std::string_view text) const {
    ArgSpec a = *this;
    a.help = text;
    return a;
  }
  constexpr ArgSpec checked(FlagCheck check) const {
    ArgSpec a = *this;
    a.value_check = check;
    return a;
  }
};

// An option that takes one value per occurrence.
constexpr ArgSpec opt(std::string_view id, ValueKind kind) {
  ArgSpec a;
  a.id = id;
  a.kind = kind;
  return a;
}
// An option that may repeat, each occurrence adding its one value.
constexpr ArgSpec list_opt(std::string_view id, ValueKind kind) {
  ArgSpec a = opt(id, kind);
  a.list = true;
  return a;
}
// A Go boolean: "false" when absent, "true" when bare, repeatable with the last one winning.
constexpr ArgSpec flag(std::string_view id) {
  return opt(id, ValueKind::kGoBool).last_wins().dflt("false");
}
constexpr ArgSpec pos(std::string_view id, ValueKind kind) {
  ArgSpec a = opt(id, kind);
  a.positional = true;
  return a;
}
constexpr ArgSpec pos_list(std::string_view id, ValueKind kind) {
  ArgSpec a = pos(id, kind);
  a.list = true;
  return a;
}

// The arguments of `args` followed by one more.
template <std::size_t N>
consteval std::array<ArgSpec, N + 1> append_arg(const ArgSpec (&args)[N], const ArgSpec& last) {
  std::array<ArgSpec, N + 1> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = args[i];
  out[N] = last;
  return out;
}

// Command flags.
inline constexpr std::uint8_t kHiddenCommand = 1 << 0;
// Cannot run without a subcommand; given no words at all it asks for its help page.
inline constexpr std::uint8_t kSubcommandRequired = 1 << 1;
// Every single-valued option of this command and of every command below it may repeat, the
// last occurrence winning.
inline constexpr std::uint8_t kRepeatAll = 1 << 2;
// A working command the earlier tool's command document never listed: it has no page of the
// embedded document, and its help page is built from this row (its summary or description and
// its subcommands' summaries).
inline constexpr std::uint8_t kOutsideDocument = 1 << 3;
// The command's body is not part of this build: running it answers "command not available in this
// build" with its path (or, with kUnavailableNamesTop too, with its top-level command's name).
// Every other command that can run is handled by the dispatcher's handler of its record.
inline constexpr std::uint8_t kUnavailable = 1 << 4;
inline constexpr std::uint8_t kUnavailableNamesTop = 1 << 5;
// Runs in agent mode without the agent check (kAgentModeExemptBelow: every command below it too).
inline constexpr std::uint8_t kAgentModeExempt = 1 << 6;
inline constexpr std::uint8_t kAgentModeExemptBelow = 1 << 7;

// How many positional words the usage pre-flight accepts, as the earlier tool's commands declared
// it; kAny leaves the count to the parser.
enum class ArgCount : std::uint8_t {
  kAny,
  kNoArgs,      // Cobra's NoArgs: "unknown command {} for {}"
  kExact,       // exactly min
  kAtLeast,     // at least min
  kAtMost,      // at most max
  kBetween,     // min to max
  kDeviceJoin,  // one with a non-empty --pairing-file, else two
  kFind,        // at most one, and one unless a non-empty --url is given
  kIntake,      // at least one unless a non-empty --stdin-as is given
};
struct ArgCountRule {
  ArgCount kind = ArgCount::kAny;
  std::uint8_t min = 0;
  std::uint8_t max = 0;
};

// One command: its grammar and everything help, manual pages and completion say about it.
struct CommandSpec {
  std::string_view path;
  std::span<const ArgSpec> args;
  std::string_view summary;  // the one-line description of help pages and command lists
  std::uint8_t flags = 0;
  std::span<const std::string_view> aliases;  // all hidden
  std::string_view description;  // the help page's long text; empty: the summary stands alone
  std::string_view examples;     // the "Examples:" block, lines indented by two spaces
  std::string_view usage;  // the words after the name on the usage line; empty: from positionals
  std::string_view group;  // a visible top-level command's section on the root's help page
  std::string_view completion;  // how positionals complete: "entries", "config", "none", "help"
  ArgCountRule arg_count;       // the pre-flight's positional count

  constexpr bool has(std::uint8_t flag) const { return (flags & flag) != 0; }
  // The last word of the path; empty for the root.
  constexpr std::string_view name() const {
    std::size_t space = path.rfind(' ');
    return space == std::string_view::npos ? path : path.substr(space + 1);
  }
  constexpr std::string_view parent_path() const {
    std::size_t space = path.rfind(' ');
    return space == std::string_view::npos ? std::string_view() : path.substr(0, space);
  }
  // The first word of the path: the top-level command.
  constexpr std::string_view top_level_name() const { return path.substr(0, path.find(' ')); }
  // What running the command answers when its body is not part of this build.
  constexpr std::string_view unavailable_name() const {
    return has(kUnavailableNamesTop) ? top_level_name() : path;
  }

  constexpr CommandSpec with(std::uint8_t flag) const {
    CommandSpec c = *this;
    c.flags |= flag;
    return c;
  }
  constexpr CommandSpec hidden() const { return with(kHiddenCommand); }
  constexpr CommandSpec subcommand_required() const { return with(kSubcommandRequired); }
  constexpr CommandSpec repeat_all() const { return with(kRepeatAll); }
  constexpr CommandSpec outside_document() const { return with(kOutsideDocument); }
  constexpr CommandSpec unavailable() const { return with(kUnavailable); }
  constexpr CommandSpec unavailable_as_top() const {
    return with(static_cast<std::uint8_t>(kUnavailable | kUnavailableNamesTop));
  }
  constexpr CommandSpec agent_mode_exempt() const { return with(kAgentModeExempt); }
  constexpr CommandSpec agent_mode_exempt_below() const {
    return with(static_cast<std::uint8_t>(kAgentModeExempt | kAgentModeExemptBelow));
  }
  constexpr CommandSpec arg_rule(ArgCount kind, std::uint8_t min = 0, std::uint8_t max = 0) const {
    CommandSpec c = *this;
    c.arg_count = {kind, min, max};
    return c;
  }
  constexpr CommandSpec no_args() const { return arg_rule(ArgCount::kNoArgs); }
  constexpr CommandSpec exact_args(std::uint8_t n) const {
    return arg_rule(ArgCount::kExact, n, n);
  }
  constexpr CommandSpec min_args(std::uint8_t n) const { return arg_rule(ArgCount::kAtLeast, n); }
  constexpr CommandSpec max_args(std::uint8_t n) const { return arg_rule(ArgCount::kAtMost, 0, n); }
  constexpr CommandSpec args_between(std::uint8_t min, std::uint8_t max) const {
    return arg_rule(ArgCount::kBetween, min, max);
  }
  constexpr CommandSpec alias(std::span<const std::string_view> words) const {
    CommandSpec c = *this;
    c.aliases = words;
    return c;
  }
  constexpr CommandSpec describe(std::string_view text) const {
    return with_text(&CommandSpec::description, text);
  }
  constexpr CommandSpec example(std::string_view text) const {
    return with_text(&CommandSpec::examples, text);
  }
  constexpr CommandSpec usage_words(std::string_view words) const {
    return with_text(&CommandSpec::usage, words);
  }
  constexpr CommandSpec in_group(std::string_view title) const {
    return with_text(&CommandSpec::group, title);
  }
  constexpr CommandSpec completes(std::string_view kind) const {
    return with_text(&CommandSpec::completion, kind);
  }
  constexpr CommandSpec with_text(std::string_view CommandSpec::*field,
                                  std::string_view text) const {
    CommandSpec c = *this;
    c.*field = text;
    return c;
  }
};

constexpr CommandSpec command(std::string_view path, std::span<const ArgSpec> args,
                              std::string_view summary = {}) {
  CommandSpec c;
  c.path = path;
  c.args = args;
  c.summary = summary;
  return c;
}

// A command's position in the table.
using CommandIndex = std::uint16_t;
inline constexpr CommandIndex kRoot = 0;

// The whole table in display order.
std::span<const CommandSpec> command_table();
const CommandSpec& command_at(CommandIndex index);

// The row of a path such as "agent token new" (canonical names only); nothing when unknown.
std::optional<CommandIndex> find_command(std::string_view path);
// The parent of a non-root command.
CommandIndex parent_of(CommandIndex index);
// The subcommands of a command, in display order.
std::span<const CommandIndex> subcommands_of(CommandIndex index);
// The subcommand of `index` whose name or alias is `word` (exact bytes).
std::optional<CommandIndex> find_subcommand(CommandIndex index, std::string_view word);

// The root's global options, in declaration order.
std::span<const ArgSpec> global_args();
// Whether the global option number `global` (an index into global_args) is an option of the
// command: it is, unless the command or one of its ancestors declares an argument of the same id.
bool global_reaches(CommandIndex index, std::size_t global);
// Whether repeated single-valued options of the command keep the last value (kRepeatAll on the
// command or an ancestor).
bool repeats_all(CommandIndex index);

// The value check of the option `name` (long name) of the command of `path`; kNone when the path
// has no row or the row no such option.
FlagCheck option_value_check(std::string_view path, std::string_view name);
// Whether agent mode lets the command of `path` run unchecked: its row, or a row above it that
// exempts everything below (a path that names no row counts by the rows of its leading words).
bool agent_mode_exempt(std::string_view path);

// The option's long name: the declared one, else the id without a leading "_" and with "_" as
// "-" ("dry_run" gives "dry-run"). Empty for positionals.
std::string long_name(const ArgSpec& arg);
bool long_name_is(const ArgSpec& arg, std::string_view word);
// The value name: the declared one, else the id without a leading "_" in capitals ("DRY_RUN").
std::string value_name(const ArgSpec& arg);
// The argument as the parser names it in messages: "--port <PORT>", "--stdio[=<STDIO>]",
// "<NAME>", "<FILE>...".
std::string display_name(const ArgSpec& arg);
// "quillbox agent token new", or "quillbox" for the root.
std::string command_display_path(CommandIndex index);

}  // namespace quillbox::cli::tree
