// The hidden "__complete" and "__completeNoDesc" commands that the completion scripts run on
// every TAB, with the protocol of Go's Cobra library: one candidate per line (value, TAB,
// description), then ":" and a directive number, and a note on standard error.
//
// The protocol works only on the embedded command document (cli_artifact.hpp): it finds the
// target command there, reads the words with pflag's rules against the recorded options and
// answers from the records. Entry names come only from an unlock session that is already
// cached: completion never prompts, never unlocks, and prints names only, never values.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.hpp"
#include "base/result.hpp"
#include "cli/help/cli_artifact.hpp"
#include "core/keyring.hpp"

namespace quillbox::cli {

// Cobra's directive numbers, as the scripts read them.
enum class ShellCompDirective : std::uint8_t {
  kDefault = 0,
  kNoFileComp = 4,
  kFilterFileExt = 8,
  kFilterDirs = 16,
};

// "ShellCompDirectiveNoFileComp" and the others; "ShellCompDirectiveDefault" for any other value.
std::string_view directive_name(ShellCompDirective directive);

struct CompletionAnswer {
  std::vector<std::string> candidates;  // "value" or "value\tdescription"
  ShellCompDirective directive = ShellCompDirective::kDefault;
  std::optional<std::string> error;
};

// Where values known only at run time come from. Each gives an empty list on any failure.
struct CompletionSources {
  // Entry names of the vault that --vault and --profile select, in byte order.
  std::function<std::vector<std::string>(const std::optional<std::string>& vault,
                                         const std::optional<std::string>& profile)>
      entry_names;
  // The configured profile names, in name order.
  std::function<std::vector<std::string>()> profile_names;
};

// The vault directory a completion request means (the dispatcher's vault resolution followed
// by its initialised-vault check), or an error text.
using CompletionVaultResolver = std::function<Result<std::string, std::string>(
    const std::optional<std::string>& vault, const std::optional<std::string>& profile)>;

// The program's sources: entry names through `resolve` and the cached identity of the vault's
// unlock session (the keyring is opened only when entry names are asked for), profiles from the
// configuration directory's "config.yaml".
CompletionSources vault_completion_sources(
    CompletionVaultResolver resolve,
    std::function<std::shared_ptr<core::KeyringBackend>()> open_keyring);

// The entry names of an initialised vault directory whose unlock session is cached in
// `keyring` (renewing the session's last access), in byte order; empty when there is no usable
// session or anything fails.
std::vector<std::string> cached_vault_entry_names(const std::string& vault_dir,
                                                  std::shared_ptr<core::KeyringBackend> keyring);

// The names that begin with the word, after white space is trimmed from the word.
std::vector<std::string> list_matching_entry_names(std::span<const std::string> names,
                                                   std::string_view word);

// The answer to the words after the command word at `index` of `args` (the raw argument vector;
// the words between the program name and the command word are the leading global options).
// The caller has checked that there is at least one such word and that all are UTF-8.
CompletionAnswer compute_completion_answer(std::span<const std::string> args, std::size_t index,
                                           const CompletionSources& sources);

// The index of the protocol word ("__complete" or "__completeNoDesc") when it is the first word
// after the leading options of the raw argument vector, read against the root's options of the
// document; nothing otherwise.
std::optional<std::size_t> completion_request_index(std::span<const std::string> args);

// The protocol: checks the request, computes the answer and writes it. Returns the exit status.
std::uint8_t run_complete_protocol(std::span<const std::string> args, std::size_t index,
                                   const CompletionSources& sources,
                                   const Environment& env = process_environment(),
                                   std::FILE* out = stdout, std::FILE* err = stderr);

// Whether "__complete" sends descriptions: unless QUILLBOX_COMPLETION_DESCRIPTIONS is a Go
// boolean false.
bool completion_descriptions_enabled(const Environment& env);

// The candidate lines and the directive line as the protocol writes them.
std::string format_completion_output(const CompletionAnswer& answer, bool descriptions);

// The value of the last "--name value" or "--name=value" among the words (the last word only
// counts in the joined form).
std::optional<std::string> last_option_value(std::span<const std::string> words,
                                             std::string_view name);

// Cobra's checks of a value by the option's type: bool, int and int64, duration.
Result<void, std::string> validate_complete_flag_value(const ArtifactFlag& flag,
                                                       std::string_view value);

// The target command of the typed words and the words left after its names are taken out.
std::pair<const ArtifactCommand*, std::vector<std::string>> find_completion_target(
    const CliArtifact& artifact, std::span<const std::string> words);

}  // namespace quillbox::cli
