#include "cli/tree/parser.hpp"

#include <optional>

#include "base/go_quote.hpp"
#include "base/go_strconv.hpp"
#include "base/panic.hpp"
#include "base/utf8.hpp"

namespace quillbox::cli::tree {
namespace {

bool looks_like_option(std::string_view word) { return word.size() > 1 && word[0] == '-'; }

// An argument of the current level and where its values go.
struct Slot {
  const ArgSpec* arg;
  ArgValues* values;
};

class Parser {
 public:
  explicit Parser(std::span<const std::string> words) : words_(words) {}

  Result<Matches, ParseError> run() {
    enter(kRoot);
    while (next_ < words_.size()) {
      const std::string& word = words_[next_++];
      if (trailing_ || greedy_positional_started()) {
        TRY(positional(word));
      } else if (word == "--") {
        trailing_ = true;
      } else if (word.starts_with("--")) {
        TRY(long_option(word));
      } else if (looks_like_option(word)) {
        TRY(short_options(word));
      } else {
        TRY(positional_or_subcommand(word));
      }
    }
    TRY(finish());
    return std::move(matches_);
  }

 private:
  LevelMatches& level() { return matches_.levels.back(); }
  CommandIndex command() { return level().command; }

  void enter(CommandIndex command) {
    matches_.levels.push_back(LevelMatches::empty_for(command));
    next_positional_ = 0;
  }

  // --- errors --------------------------------------------------------------------------------

  Unexpected<ParseError> fail(ParseErrorKind kind, std::string message) {
    return unexpected(ParseError{kind, std::move(message), command()});
  }

  Unexpected<ParseError> missing_value(const ArgSpec& arg) {
    return fail(ParseErrorKind::kMissingValue,
                "a value is required for '" + display_name(arg) + "' but none was supplied");
  }

  Unexpected<ParseError> value_error(const ArgSpec& arg, std::string_view word, ValueError error) {
    switch (error.kind) {
      case ValueErrorKind::kInvalidUtf8:
        return fail(ParseErrorKind::kInvalidUtf8,
                    "invalid UTF-8 was detected in the value of '" + display_name(arg) + "'");
      case ValueErrorKind::kEmpty:
        return missing_value(arg);
      case ValueErrorKind::kInvalid:
        break;
    }
    // Only booleans, integers and fixed choices are refused here, never a secret.
    return fail(ParseErrorKind::kInvalidValue, "invalid value '" + std::string(word) + "' for '" +
                                                   display_name(arg) + "': " + error.cause);
  }

  // The word is shown up to its "=", so that a value joined to a mistyped option name is not.
  Unexpected<ParseError> unknown_option(std::string_view shown) {
    return fail(ParseErrorKind::kUnknownArgument,
                "unexpected argument " + quote_debug_string(shown) + " found");
  }

  // --- lookups -------------------------------------------------------------------------------

  template <class Match>
  std::optional<Slot> find_option(Match&& match) {
    LevelMatches& current = level();
    std::span<const ArgSpec> own = command_at(current.command).args;
    for (std::size_t i = 0; i < own.size(); ++i) {
      if (!own[i].positional && match(own[i])) return Slot{&own[i], &current.args[i]};
    }
    if (current.command == kRoot) return std::nullopt;  // the root's own args are the globals
    std::span<const ArgSpec> globals = global_args();
    for (std::size_t g = 0; g < globals.size(); ++g) {
      if (global_reaches(current.command, g) && match(globals[g])) {
        return Slot{&globals[g], &current.globals[g]};
      }
    }
    return std::nullopt;
  }

  std::optional<Slot> find_long(std::string_view name) {
    return find_option([name](const ArgSpec& arg) { return long_name_is(arg, name); });
  }

  std::optional<Slot> find_short(char c) {
    return find_option([c](const ArgSpec& arg) { return arg.short_name == c; });
  }

  // The positional that the next positional word fills, if any.
  std::optional<Slot> current_positional() {
    LevelMatches& current = level();
    std::span<const ArgSpec> own = command_at(current.command).args;
    std::size_t seen = 0;
    for (std::size_t i = 0; i < own.size(); ++i) {
      if (!own[i].positional) continue;
      if (seen++ == next_positional_) return Slot{&own[i], &current.args[i]};
    }
    return std::nullopt;
  }

  bool positional_takes_option_words() {
    std::optional<Slot> slot = current_positional();
    return slot && slot->arg->has(kHyphenValues);
  }

  bool greedy_positional_started() {
    std::optional<Slot> slot = current_positional();
    return slot && slot->arg->has(kGreedy) && !slot->values->values.empty();
  }

  // --- storing -------------------------------------------------------------------------------

  Result<void, ParseError> store(const Slot& slot, std::string_view word) {
    const ArgSpec& arg = *slot.arg;
    ArgValues& values = *slot.values;
    if (values.occurrences > 0 && !arg.list && !arg.positional && !arg.has(kLastWins) &&
        !repeats_all(command())) {
      return fail(ParseErrorKind::kRepeatedArgument,
                  "the argument '" + display_name(arg) + "' cannot be used multiple times");
    }
    auto value = parse_value(arg, word);
    if (!value) return value_error(arg, word, std::move(value).error());
    if (!arg.list) values.values.clear();
    values.values.push_back(std::move(*value));
    values.occurrences++;
    level().any_given = true;
    return {};
  }

  // The separate word after an option that needs a value.
  Result<std::string_view, ParseError> next_value(const ArgSpec& arg) {
    if (next_ >= words_.size()) return missing_value(arg);
    std::string_view word = words_[next_];
    if (looks_like_option(word) && !arg.has(kHyphenValues)) return missing_value(arg);
    ++next_;
    return word;
  }

  // -h or --help, with an optional Go boolean joined with "=" ("--help=false" asks nothing).
  Result<void, ParseError> help(std::optional<std::string_view> joined) {
    if (joined) {
      auto wanted = parse_go_bool(*joined);
      if (!wanted) {
        return fail(ParseErrorKind::kInvalidValue,
                    "invalid value '" + utf8_lossy(*joined) + "' for '--help': " + wanted.error());
      }
      if (!*wanted) return {};
    }
    return fail(ParseErrorKind::kDisplayHelp, {});
  }

  // --- words ---------------------------------------------------------------------------------

  Result<void, ParseError> long_option(const std::string& word) {
    std::string_view body = std::string_view(word).substr(2);
    std::size_t equals = body.find('=');
    std::string_view name = body.substr(0, equals);
    std::optional<std::string_view> joined;
    if (equals != std::string_view::npos) joined = body.substr(equals + 1);

    std::optional<Slot> slot = find_long(name);
    if (!slot) {
      if (name == "help") return help(joined);
      if (positional_takes_option_words()) return positional(word);
      return unknown_option(word.substr(0, 2 + name.size()));
    }
    if (slot->arg->is_go_bool()) return store(*slot, joined.value_or("true"));
    if (joined) return store(*slot, *joined);
    std::string_view value = TRY(next_value(*slot->arg));
    return store(*slot, value);
  }

  // A cluster of one-letter options: switches combine, and a value option takes the rest of
  // the word (one leading "=" dropped) or else the next word.
  Result<void, ParseError> short_options(const std::string& word) {
    if (positional_takes_option_words() && !all_short_options_known(word)) return positional(word);
    std::size_t at = 1;
    while (at < word.size()) {
      char c = word[at++];
      std::optional<Slot> slot;
      if (static_cast<unsigned char>(c) < 0x80) slot = find_short(c);
      if (!slot) {
        if (c == 'h') {
          if (at < word.size() && word[at] == '=') {
            return help(std::string_view(word).substr(at + 1));
          }
          return help(std::nullopt);
        }
        std::size_t start = at - 1;
        std::size_t end = start;
        decode_utf8(word, end);  // show the whole character that names no option
        return unknown_option("-" + word.substr(start, end - start));
      }
      if (slot->arg->is_go_bool()) {
        if (at < word.size() && word[at] == '=') {
          return store(*slot, std::string_view(word).substr(at + 1));
        }
        TRY(store(*slot, "true"));
        continue;
      }
      if (at < word.size()) {
        std::string_view rest = std::string_view(word).substr(at);
        if (rest.front() == '=') rest.remove_prefix(1);
        return store(*slot, rest);
      }
      std::string_view value = TRY(next_value(*slot->arg));
      return store(*slot, value);
    }
    return {};
  }

  bool all_short_options_known(const std::string& word) {
    for (std::size_t i = 1; i < word.size(); ++i) {
      char c = word[i];
      if (c != 'h' && (static_cast<unsigned char>(c) >= 0x80 || !find_short(c))) return false;
    }
    return true;
  }

  Result<void, ParseError> positional_or_subcommand(const std::string& word) {
    if (next_positional_ == 0 && current_positional_is_empty()) {
      if (std::optional<CommandIndex> sub = find_subcommand(command(), word)) {
        enter(*sub);
        return {};
      }
    }
    return positional(word);
  }

  bool current_positional_is_empty() {
    std::optional<Slot> slot = current_positional();
    return !slot || slot->values->values.empty();
  }

  Result<void, ParseError> positional(std::string_view word) {
    std::optional<Slot> slot = current_positional();
    if (!slot) {
      // A group without positionals: the word was meant as a subcommand.
      if (!subcommands_of(command()).empty()) {
        return unexpected(unrecognized_subcommand_error(lossy_quoted(word), command()));
      }
      return fail(ParseErrorKind::kUnexpectedArgument, "unexpected extra argument at position " +
                                                           std::to_string(next_) + " for '" +
                                                           command_display_path(command()) + "'");
    }
    TRY(store(*slot, word));
    if (!slot->arg->list) ++next_positional_;
    return {};
  }

  static std::string lossy_quoted(std::string_view word) {
    std::string quoted = quote_debug_string(word);
    return quoted.substr(1, quoted.size() - 2);
  }

  // --- after the last word -------------------------------------------------------------------

  Result<void, ParseError> finish() {
    for (LevelMatches& current : matches_.levels) {
      const CommandSpec& spec = command_at(current.command);
      for (std::size_t i = 0; i < spec.args.size(); ++i) {
        const ArgSpec& arg = spec.args[i];
        if (arg.has(kRequired) && current.args[i].occurrences == 0) {
          return unexpected(
              ParseError{ParseErrorKind::kMissingRequiredArgument,
                         "the following required argument was not provided: " + display_name(arg),
                         current.command});
        }
      }
    }
    LevelMatches& last = level();
    if (command_at(last.command).has(kSubcommandRequired)) {
      if (!last.any_given) return fail(ParseErrorKind::kDisplayHelpForGroup, {});
      return unexpected(missing_subcommand_error(last.command));
    }
    propagate_globals();
    for (LevelMatches& current : matches_.levels) fill_defaults(current);
    return {};
  }

  // Later levels win; the root level ends up holding every global option's value.
  void propagate_globals() {
    LevelMatches& root = matches_.levels.front();
    for (std::size_t i = 1; i < matches_.levels.size(); ++i) {
      LevelMatches& current = matches_.levels[i];
      for (std::size_t g = 0; g < current.globals.size(); ++g) {
        if (current.globals[g].occurrences > 0) root.args[g] = std::move(current.globals[g]);
      }
    }
  }

  static void fill_defaults(LevelMatches& current) {
    std::span<const ArgSpec> args = command_at(current.command).args;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (!args[i].has(kHasDefault) || !current.args[i].values.empty()) continue;
      auto value = parse_value(args[i], args[i].default_value);
      if (!value) panic("a default of the command table does not parse");
      current.args[i].values.push_back(std::move(*value));
    }
  }

  std::span<const std::string> words_;
  std::size_t next_ = 0;
  bool trailing_ = false;
  std::size_t next_positional_ = 0;  // index among the current level's positionals
  Matches matches_;
};

}  // namespace

Result<Matches, ParseError> parse_words(std::span<const std::string> words) {
  return Parser(words).run();
}

}  // namespace quillbox::cli::tree
