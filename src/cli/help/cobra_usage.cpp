#include "cli/help/cobra_usage.hpp"

#include <algorithm>

#include "base/go_duration.hpp"
#include "base/go_quote.hpp"
#include "base/go_strconv.hpp"
#include "base/unicode_case.hpp"
#include "base/utf8.hpp"
#include "cli/frame/error_report.hpp"
#include "cli/help/cobra_tables.hpp"
#include "cli/help/document_texts.hpp"
#include "sync/csv.hpp"

namespace quillbox::cli {
namespace {

using tree::ArgSpec;
using tree::CommandIndex;

bool listed(std::span<const std::string_view> list, std::string_view word) {
  return std::ranges::find(list, word) != list.end();
}

bool is_recorded_path(std::string_view path) {
  return std::ranges::binary_search(kRecordedPaths, path);
}

std::string join_words(std::span<const std::string> words) {
  std::string out;
  for (const std::string& word : words) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// One character between single quotes, escaped as the debug form escapes it, with a single
// quote escaped and a double quote not.
std::string quote_debug_char(char32_t c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string text;
  append_utf8(text, c);
  std::string quoted = quote_debug_string(text);
  return "'" + quoted.substr(1, quoted.size() - 2) + "'";
}

std::string option_display_name(const PflagOption& option) {
  if (option.shorthand == 0) return "--" + option.long_name;
  std::string out = "-";
  append_utf8(out, option.shorthand);
  return out + ", --" + option.long_name;
}

std::string strconv_error(const PflagOption& option, std::string_view value,
                          std::string_view function, std::string_view reason) {
  std::string quoted = quote_debug_string(value);
  return "invalid argument " + quoted + " for " + quote_debug_string(option_display_name(option)) +
         " flag: strconv." + std::string(function) + ": parsing " + quoted + ": " +
         std::string(reason);
}

const PflagOption* find_long(std::span<const PflagOption> local,
                             std::span<const PflagOption> global, std::string_view name) {
  for (auto list : {local, global}) {
    for (const PflagOption& option : list) {
      if (option.long_name == name) return &option;
    }
  }
  return nullptr;
}

const PflagOption* find_short(std::span<const PflagOption> local,
                              std::span<const PflagOption> global, char32_t c) {
  for (auto list : {local, global}) {
    for (const PflagOption& option : list) {
      if (option.shorthand != 0 && option.shorthand == c) return &option;
    }
  }
  return nullptr;
}

PflagOption option_of(const ArgSpec& arg) {
  PflagOption option;
  option.long_name = tree::long_name(arg);
  option.shorthand = static_cast<unsigned char>(arg.short_name);
  option.is_switch = arg.is_go_bool();
  return option;
}

PflagOption help_option() {
  return PflagOption{.long_name = "help", .shorthand = 'h', .is_switch = true, .is_help = true};
}

void note_value(FlagScan& scan, std::string_view path, std::string_view name,
                std::string_view value) {
  if (name == "vault") scan.vault = std::string(value);
  if (name == "output") scan.output = std::string(value);
  if (name == "profile") scan.profile = std::string(value);
  if (path == "find" && name == "url") scan.find_url = !value.empty();
  if (path == "device join" && name == "pairing-file") scan.pairing_file = !value.empty();
  if (path == "intake" && name == "stdin-as") scan.stdin_as = !value.empty();
}

// The options the update forms read themselves, which a lenient scan accepts as switches.
bool update_switch(std::string_view path, std::string_view name) {
  if (path == "update apply") return name == "json" || name == "force" || name == "dry-run";
  if (path == "update check") return name == "json" || name == "force" || name == "quiet";
  if (path == "update info") return name == "json";
  return false;
}

// A long option word: "--name" or "--name=value".
Result<void, std::string> scan_long(std::span<const std::string> words, std::size_t& i,
                                    std::span<const PflagOption> local,
                                    std::span<const PflagOption> global, std::string_view path,
                                    bool lenient, FlagScan& scan) {
  std::string_view word = words[i];
  std::string_view body = word.substr(2);
  std::size_t equals = body.find('=');
  std::string_view name = body.substr(0, equals);
  std::optional<std::string_view> attached;
  if (equals != std::string_view::npos) attached = body.substr(equals + 1);

  if (lenient && update_switch(path, name)) {
    if (attached && !is_go_bool(*attached)) {
      std::string quoted = quote_debug_string(*attached);
      return unexpected("invalid argument " + quoted + " for \"--" + std::string(name) +
                        "\" flag: strconv.ParseBool: parsing " + quoted + ": invalid syntax");
    }
    return {};
  }
  const PflagOption* option = find_long(local, global, name);
  if (option == nullptr) {
    if (lenient) return {};
    return unexpected("unknown flag: --" + std::string(name));
  }
  if (option->is_help) {
    if (!attached) {
      scan.help = true;
    } else if (is_go_bool(*attached)) {
      scan.help = *parse_go_bool(*attached);
    } else {
      return unexpected(strconv_error(*option, *attached, "ParseBool", "invalid syntax"));
    }
    return {};
  }
  scan.set_flags.push_back(option->long_name);
  if (option->is_switch) {
    if (attached && !is_go_bool(*attached)) {
      return unexpected(strconv_error(*option, *attached, "ParseBool", "invalid syntax"));
    }
    if (option->long_name == "json") scan.json = !attached || *parse_go_bool(*attached);
    return {};
  }
  std::string_view value;
  if (attached) {
    value = *attached;
  } else if (i + 1 < words.size()) {
    value = words[++i];
  } else {
    return unexpected("flag needs an argument: --" + std::string(name));
  }
  TRY(check_flag_value(path, option->long_name, *option, value));
  note_value(scan, path, option->long_name, value);
  return {};
}

// A cluster of short options: "-abc", "-n5", "-n=5", "-h=false".
Result<void, std::string> scan_short(std::span<const std::string> words, std::size_t& i,
                                     std::span<const PflagOption> local,
                                     std::span<const PflagOption> global, std::string_view path,
                                     bool lenient, FlagScan& scan) {
  std::string_view word = words[i];
  for (std::size_t pos = 1; pos < word.size();) {
    std::size_t at = pos;
    char32_t c = decode_utf8(word, pos);
    std::string_view shorthands = word.substr(at);
    const PflagOption* option = find_short(local, global, c);
    if (option == nullptr) {
      if (lenient) return {};
      return unexpected("unknown shorthand flag: " + quote_debug_char(c) + " in -" +
                        std::string(shorthands));
    }
    if (!option->is_help) scan.set_flags.push_back(option->long_name);
    if (option->is_switch) {
      if (pos + 1 < word.size() && word[pos] == '=') {
        std::string_view value = word.substr(pos + 1);
        if (!is_go_bool(value)) {
          return unexpected(strconv_error(*option, value, "ParseBool", "invalid syntax"));
        }
        if (option->is_help) scan.help = *parse_go_bool(value);
        return {};
      }
      if (option->is_help) scan.help = true;
      continue;
    }
    std::string_view value;
    if (pos < word.size()) {
      value = word.substr(pos);
      if (value.starts_with('=')) value.remove_prefix(1);
    } else if (i + 1 < words.size()) {
      value = words[++i];
    } else {
      return unexpected("flag needs an argument: " + quote_debug_char(c) + " in -" +
                        std::string(shorthands));
    }
    TRY(check_flag_value(path, option->long_name, *option, value));
    note_value(scan, path, option->long_name, value);
    return {};
  }
  return {};
}

// The option a command-word scan meets, looked up at the current command, then globally.
const PflagOption* locate_option(std::string_view word, std::span<const PflagOption> local,
                                 std::span<const PflagOption> global) {
  if (word.starts_with("--")) return find_long(local, global, word.substr(2));
  std::size_t pos = 1;
  char32_t c = decode_utf8(word, pos);
  return find_short(local, global, c);
}

// The index in `rest` of the first word Cobra would take as a command name, skipping options
// and the values of options that take one.
std::optional<std::size_t> first_command_word(std::span<const std::string> rest,
                                              std::optional<CommandIndex> current,
                                              std::span<const PflagOption> global) {
  std::vector<PflagOption> local = pflag_local_options(current);
  for (std::size_t i = 0; i < rest.size(); ++i) {
    std::string_view word = rest[i];
    if (word == "--") return std::nullopt;
    if (word.empty()) continue;
    if (!word.starts_with('-')) return i;
    if (word.find('=') != std::string_view::npos || word == "-") continue;
    bool long_form = word.starts_with("--");
    if (!long_form && word.size() != 2) continue;  // a cluster of short options
    const PflagOption* option = locate_option(word, local, global);
    if (option == nullptr) {
      if (current) ++i;  // its value, as Cobra assumed
      continue;
    }
    if (!option->is_switch || option->is_help) ++i;
  }
  return std::nullopt;
}

std::string error_frame(std::string_view m) { return error_text(m, std::nullopt); }

// The count rule of the path's row, or of the command only the earlier tool's document has.
std::optional<ArgCountRule> arg_count_rule(std::string_view path) {
  ArgCountRule rule;
  if (std::optional<tree::CommandIndex> index = tree::find_command(path)) {
    rule = tree::command_at(*index).arg_count;
  } else {
    for (const authoring::DocumentCommand& command : authoring::document_only_commands()) {
      if (command.path == path) rule = command.arg_count;
    }
  }
  if (rule.kind == ArgCount::kAny) return std::nullopt;
  return rule;
}

std::string count_text(std::string_view form, std::size_t a, std::size_t n) {
  std::string out(form);
  out.replace(out.find("{}"), 2, std::to_string(a));
  out.replace(out.find("{}"), 2, std::to_string(n));
  return out;
}

// The argument-count refusal of the path, in its frame; nothing when the count is accepted.
std::optional<std::string> check_arg_count(std::string_view path, const FlagScan& scan) {
  std::optional<ArgCountRule> rule = arg_count_rule(path);
  if (!rule) return std::nullopt;
  std::size_t n = scan.positionals.size();
  constexpr std::string_view kAccepts = "accepts {} arg(s), received {}";
  constexpr std::string_view kAtLeast = "requires at least {} arg(s), only received {}";
  constexpr std::string_view kAtMost = "accepts at most {} arg(s), received {}";
  switch (rule->kind) {
    case ArgCount::kAny:
      return std::nullopt;
    case ArgCount::kNoArgs:
      if (n == 0) return std::nullopt;
      return error_frame("unknown command " + quote_go_string(scan.positionals[0]) + " for " +
                         quote_go_string("quillbox " + std::string(path)));
    case ArgCount::kExact:
      if (n == rule->min) return std::nullopt;
      return error_frame(count_text(kAccepts, rule->min, n));
    case ArgCount::kAtLeast:
      if (n >= rule->min) return std::nullopt;
      return error_frame(count_text(kAtLeast, rule->min, n));
    case ArgCount::kAtMost:
      if (n <= rule->max) return std::nullopt;
      return error_frame(count_text(kAtMost, rule->max, n));
    case ArgCount::kBetween:
      if (n >= rule->min && n <= rule->max) return std::nullopt;
      return error_frame("accepts between " + std::to_string(rule->min) + " and " +
                         std::to_string(rule->max) + " arg(s), received " + std::to_string(n));
    case ArgCount::kDeviceJoin:
      if (scan.pairing_file) {
        if (n == 1) return std::nullopt;
        return error_frame(
            "with --pairing-file, pass only the pairing token: 'device join --pairing-file "
            "<path> <token>'");
      }
      if (n == 2) return std::nullopt;
      return error_frame("accepts between 1 and 2 arg(s), received " + std::to_string(n) +
                         " \u2014 either '<remote-url> <token>' or '--pairing-file <path> "
                         "<token>'");
    case ArgCount::kFind:
      if (n > 1) return error_frame(count_text(kAtMost, 1, n));
      if (n == 0 && !scan.find_url) return error_frame(count_text(kAccepts, 1, 0));
      return std::nullopt;
    case ArgCount::kIntake:
      if (n == 0 && !scan.stdin_as) return error_frame(count_text(kAtLeast, 1, 0));
      return std::nullopt;
  }
  return std::nullopt;
}

bool is_shell(std::string_view word) {
  return word == "bash" || word == "zsh" || word == "fish" || word == "powershell";
}

// Levenshtein distance over characters.
std::size_t edit_distance(std::u32string_view a, std::u32string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::u32string characters(std::string_view text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) out += decode_utf8(text, pos);
  return out;
}

}  // namespace

std::string CommandLocation::path_text() const { return join_words(path); }

std::vector<PflagOption> pflag_local_options(std::optional<CommandIndex> command) {
  std::vector<PflagOption> out;
  for (const ArgSpec& arg : tree::command_at(command.value_or(tree::kRoot)).args) {
    if (!arg.positional) out.push_back(option_of(arg));
  }
  out.push_back(help_option());
  return out;
}

std::vector<PflagOption> pflag_global_options() {
  std::vector<PflagOption> out;
  for (const ArgSpec& arg : tree::global_args()) out.push_back(option_of(arg));
  return out;
}

CommandLocation find_cobra_command(std::span<const std::string> words) {
  CommandLocation at;
  at.command = tree::kRoot;
  at.rest.assign(words.begin(), words.end());
  std::vector<std::size_t> origin(words.size());
  for (std::size_t i = 0; i < origin.size(); ++i) origin[i] = i;
  std::vector<PflagOption> global = pflag_global_options();

  for (;;) {
    std::optional<std::size_t> found = first_command_word(at.rest, at.command, global);
    if (!found) return at;
    const std::string& word = at.rest[*found];
    std::optional<CommandIndex> child;
    if (at.command) child = tree::find_subcommand(*at.command, word);
    if (child) {
      at.path.emplace_back(tree::command_at(*child).name());
      at.command = child;
    } else {
      std::string candidate = at.path.empty() ? word : at.path_text() + " " + word;
      if (!is_recorded_path(candidate)) {
        if (at.path.empty()) at.unmatched_word = word;
        return at;
      }
      at.path.push_back(word);
      at.command.reset();
    }
    at.last_command_word = origin[*found];
    at.rest.erase(at.rest.begin() + static_cast<std::ptrdiff_t>(*found));
    origin.erase(origin.begin() + static_cast<std::ptrdiff_t>(*found));
  }
}

Result<FlagScan, std::string> parse_pflag_arguments(std::span<const std::string> words,
                                                    std::span<const PflagOption> local,
                                                    std::span<const PflagOption> global,
                                                    std::string_view path, bool lenient) {
  FlagScan scan;
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string_view word = words[i];
    if (word == "--") {
      scan.positionals.insert(scan.positionals.end(), words.begin() + static_cast<long>(i) + 1,
                              words.end());
      break;
    }
    if (word.size() < 2 || !word.starts_with('-')) {
      scan.positionals.emplace_back(word);
    } else if (word.starts_with("--")) {
      TRY(scan_long(words, i, local, global, path, lenient, scan));
    } else {
      TRY(scan_short(words, i, local, global, path, lenient, scan));
    }
  }
  return scan;
}

Result<void, std::string> check_flag_value(std::string_view path, std::string_view name,
                                           const PflagOption& option, std::string_view value) {
  FlagCheck check = tree::option_value_check(path, name);
  if (check == FlagCheck::kNone) return {};
  auto wrapped = [&](std::string_view cause) {
    return "invalid argument " + quote_debug_string(value) + " for " +
           quote_debug_string(option_display_name(option)) + " flag: " + std::string(cause);
  };
  switch (check) {
    case FlagCheck::kNone:
      return {};
    case FlagCheck::kGoInt: {
      auto parsed = parse_go_int(value);
      if (!parsed) {
        return unexpected(
            strconv_error(option, value, "ParseInt", go_int_error_text(parsed.error())));
      }
      return {};
    }
    case FlagCheck::kGoDuration: {
      auto parsed = parse_go_duration(value);
      if (!parsed) return unexpected(wrapped(parsed.error()));
      return {};
    }
    case FlagCheck::kGoCsv: {
      auto parsed = read_go_csv_record(value);
      if (!parsed) return unexpected(wrapped(parsed.error()));
      return {};
    }
  }
  return {};
}

bool is_go_bool(std::string_view text) { return parse_go_bool(text).has_value(); }

Result<std::vector<std::string>, std::string> read_go_csv_record(std::string_view text) {
  if (text.empty()) return std::vector<std::string>();
  sync::GoCsvReader reader(text);
  sync::CsvRecord record;
  auto read = reader.read(record);
  if (!read) return unexpected(read.error().text());
  if (!*read) return unexpected(std::string("EOF"));
  std::vector<std::string> fields;
  for (std::size_t i = 0; i < record.size(); ++i) fields.emplace_back(record[i]);
  return fields;
}

std::vector<std::string> parse_string_slice_flag(std::span<const std::string> values,
                                                 std::span<const std::string> defaults) {
  if (values.empty()) return {defaults.begin(), defaults.end()};
  std::vector<std::string> out;
  for (const std::string& value : values) {
    auto fields = read_go_csv_record(value);
    if (fields) out.insert(out.end(), fields->begin(), fields->end());
  }
  return out;
}

std::vector<std::string_view> suggest_commands(std::string_view word) {
  std::string lower = lower_case_text(word);
  std::u32string typed = characters(lower);
  std::vector<std::string_view> out;
  for (std::string_view candidate : kSuggestionCandidates) {
    std::string lower_candidate = lower_case_text(candidate);
    if (edit_distance(typed, characters(lower_candidate)) <= 2 ||
        std::string_view(lower_candidate).starts_with(lower)) {
      out.push_back(candidate);
    }
  }
  return out;
}

std::optional<std::string> check_output_format_support(std::string_view path, bool json,
                                                       const std::optional<std::string>& output) {
  bool shell = path.size() > 10 && path.starts_with("completion ");
  if (json && (shell || listed(kJsonRefused, path))) return std::string("json");
  if (!output || *output == "text") return std::nullopt;
  if (shell || listed(kOutputRefused, path)) return *output;
  return std::nullopt;
}

std::optional<std::string> check_required_flags(std::string_view path,
                                                std::span<const std::string> set_flags) {
  std::string missing;
  for (const RequiredFlag& required : kRequiredFlags) {
    if (required.path != path || std::ranges::find(set_flags, required.name) != set_flags.end()) {
      continue;
    }
    if (!missing.empty()) missing += ", ";
    missing += "\"" + std::string(required.name) + "\"";
  }
  if (missing.empty()) return std::nullopt;
  return "required flag(s) " + missing + " not set";
}

PreflightOutcome check_cobra_command_line(std::span<const std::string> words,
                                          const AgentModeCheck& agent_mode) {
  CommandLocation at = find_cobra_command(words);
  if (at.unmatched_word) {
    std::string m =
        "unknown command " + quote_debug_string(*at.unmatched_word) + " for \"quillbox\"";
    std::vector<std::string_view> suggestions = suggest_commands(*at.unmatched_word);
    if (!suggestions.empty()) {
      m += "\n\nDid you mean this?\n";
      for (std::string_view name : suggestions) m += "\t" + std::string(name) + "\n";
    }
    return PreflightOutcome::refuse(error_text(m, "Run 'quillbox --help' for usage."), 1);
  }

  std::string path = at.path_text();
  std::vector<PflagOption> local = pflag_local_options(at.command);
  std::vector<PflagOption> global = pflag_global_options();
  bool lenient = !at.command && !path.empty();
  auto scanned = parse_pflag_arguments(at.rest, local, global, path, lenient);
  if (!scanned) return PreflightOutcome::refuse(error_frame(scanned.error()), 1);
  const FlagScan& scan = *scanned;

  bool group = listed(kGroupPaths, path);
  if (scan.help) return group ? PreflightOutcome::show_help(path) : PreflightOutcome::proceed();
  if (path.empty() || group) return PreflightOutcome::show_help(path);

  if (auto refused = check_arg_count(path, scan)) return PreflightOutcome::refuse(*refused, 1);

  std::string output_path = path;
  bool shell_taken = false;
  if (path == "completion" && !scan.positionals.empty() && is_shell(scan.positionals[0])) {
    output_path = "completion " + scan.positionals[0];
    shell_taken = true;
    if (scan.positionals.size() > 1) {
      return PreflightOutcome::refuse(
          error_frame("unknown command " + quote_go_string(scan.positionals[1]) + " for " +
                      quote_go_string("quillbox " + output_path)),
          1);
    }
  }
  if (auto format = check_output_format_support(output_path, scan.json, scan.output)) {
    return PreflightOutcome::refuse(
        error_frame("output format " + quote_debug_string(*format) + " is not supported by '" +
                    "quillbox " + output_path +
                    "' (supported commands: " + std::string(kMachineOutputCommands) + ")"),
        9);
  }
  if (!(path == "completion" && !shell_taken) && agent_mode) {
    if (auto refusal = agent_mode(path, scan.vault, scan.profile)) {
      return PreflightOutcome::refuse(error_frame(refusal->message), refusal->status);
    }
  }
  if (auto missing = check_required_flags(path, scan.set_flags)) {
    return PreflightOutcome::refuse(error_frame(*missing), 1);
  }
  return PreflightOutcome::proceed();
}

}  // namespace quillbox::cli
