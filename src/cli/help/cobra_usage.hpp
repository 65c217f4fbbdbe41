// The usage pre-flight: before the typed parse, every command line is checked the way the
// earlier tool's Cobra commands and pflag options checked it, so that scripts see the same
// usage errors, suggestions and exit statuses. It locates the target command as Cobra's command
// search did, reads the options with pflag's rules over the command table's definitions, and
// applies the fixed rules of cobra_tables.hpp (argument counts, value types, machine-output
// support, required options) and the agent-mode check.
//
// It writes nothing and opens nothing: the dispatcher prints a refusal unchanged on standard
// error in every output mode (never as a JSON envelope) and ends with its status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "cli/tree/table.hpp"

namespace quillbox::cli {

struct PreflightOutcome {
  enum class Kind : std::uint8_t {
    kProceed,   // go on with the typed parse
    kShowHelp,  // the help page of `path` (empty for the root) is what the earlier tool showed
    kRefuse,    // print `message` on standard error and end with `status`
  };
  Kind kind = Kind::kProceed;
  std::string path;
  std::string message;  // complete, line ends included
  std::uint8_t status = 0;

  static PreflightOutcome proceed() { return {}; }
  static PreflightOutcome show_help(std::string path) {
    return {Kind::kShowHelp, std::move(path), {}, 0};
  }
  static PreflightOutcome refuse(std::string message, std::uint8_t status) {
    return {Kind::kRefuse, {}, std::move(message), status};
  }
  friend bool operator==(const PreflightOutcome&, const PreflightOutcome&) = default;
};

// The agent-mode check the dispatcher hands in (enforce_agent_mode): the command path text and
// the --vault and --profile values; a refusal's message and exit status, or nothing.
struct PreflightRefusal {
  std::string message;
  std::uint8_t status = 1;
};
using AgentModeCheck = std::function<std::optional<PreflightRefusal>(
    std::string_view path, const std::optional<std::string>& vault,
    const std::optional<std::string>& profile)>;

// Checks the words after the program name (leading global options included).
PreflightOutcome check_cobra_command_line(std::span<const std::string> words,
                                          const AgentModeCheck& agent_mode);

struct CommandLocation {
  std::optional<std::size_t> last_command_word;  // index into the words
  std::vector<std::string> path;                 // canonical command names
  // The table's command at `path`: the root for an empty path; nothing once the path has gone
  // past what the table defines (the earlier tool's "update check", "import review", ...).
  std::optional<tree::CommandIndex> command;
  std::vector<std::string> rest;              // the words less those taken as command names
  std::optional<std::string> unmatched_word;  // a first command word that names nothing

  std::string path_text() const;  // the names joined by blanks
};

// Cobra's command search over the table and the earlier tool's recorded command paths.
CommandLocation find_cobra_command(std::span<const std::string> words);

// An option as pflag sees it.
struct PflagOption {
  std::string long_name;
  char32_t shorthand = 0;  // 0: none
  bool is_switch = false;  // takes no separate value; an attached one must be a Go boolean
  bool is_help = false;
};

// The command's own options (the root's for nothing), the help option included.
std::vector<PflagOption> pflag_local_options(std::optional<tree::CommandIndex> command);
// The root's global options.
std::vector<PflagOption> pflag_global_options();

struct FlagScan {
  std::vector<std::string> positionals;
  std::vector<std::string> set_flags;  // long names, one per occurrence, never help
  std::optional<std::string> output;
  std::optional<std::string> vault;
  std::optional<std::string> profile;
  bool find_url = false;
  bool pairing_file = false;
  bool stdin_as = false;
  bool json = false;
  bool help = false;
};

// pflag's reading of the words (options anywhere, "--" ends them). The error is the bare
// message. A lenient scan skips options it does not know.
Result<FlagScan, std::string> parse_pflag_arguments(std::span<const std::string> words,
                                                    std::span<const PflagOption> local,
                                                    std::span<const PflagOption> global,
                                                    std::string_view path, bool lenient);

// The value checks of the earlier tool's option types (Go integer, duration, CSV record).
Result<void, std::string> check_flag_value(std::string_view path, std::string_view name,
                                           const PflagOption& option, std::string_view value);

// Go's strconv.ParseBool words.
bool is_go_bool(std::string_view text);

// One record of Go's encoding/csv reader with its defaults; the empty text is no fields.
Result<std::vector<std::string>, std::string> read_go_csv_record(std::string_view text);

// The values of a string-slice option: each occurrence read as one CSV record, the fields
// joined in order; `defaults` when there is no occurrence.
std::vector<std::string> parse_string_slice_flag(std::span<const std::string> values,
                                                 std::span<const std::string> defaults);

// Cobra's suggestions for an unknown top-level word: the candidates within an edit distance of
// two, or that begin with the word, case ignored, in candidate order.
std::vector<std::string_view> suggest_commands(std::string_view word);

// The refused format: "json" when --json is refused by the path, the --output value when it is
// not "text" and refused; nothing otherwise.
std::optional<std::string> check_output_format_support(std::string_view path, bool json,
                                                       const std::optional<std::string>& output);

// "required flag(s) \"a\", \"b\" not set" for the path's required options missing from the set.
std::optional<std::string> check_required_flags(std::string_view path,
                                                std::span<const std::string> set_flags);

}  // namespace quillbox::cli
