// The embedded command document: the earlier tool's grammar as its Cobra and pflag libraries saw
// it (one record per command with its options), the configuration keys that completion offers,
// and the texts users read about the grammar: help pages, completion scripts and manual pages.
//
// It is one JSON text compiled into the program (document_text.hpp), parsed on first use and
// immutable afterwards; nothing is read from disk. The completion protocol, the help printer, the
// manual pages and the dispatcher's help check walk command lines over these records; the typed
// argument parser and the usage pre-flight read the command table instead.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "json/reader.hpp"

namespace quillbox::cli {

struct CliArtifact {
  // One pflag option.
  struct Flag {
    std::string name{};       // without the leading "--"
    std::string shorthand{};  // one character, or empty
    std::string type{};       // "bool", "string", "int", "int64", "duration", "stringSlice", ...
    std::string usage{};
    std::string no_opt_default{};  // the value taken when given bare: "true" for bool options
    std::string deprecated{};
    bool hidden = false;
    std::optional<std::map<std::string, std::vector<std::string>, std::less<>>> annotations{};

    // The values of one annotation; empty when it is not set.
    std::span<const std::string> annotation(std::string_view key) const;
  };

  // One Cobra command.
  struct Command {
    std::string name{};  // the last word of the path
    std::string path{};  // "quillbox agent install"
    std::string short_text{};
    std::optional<std::vector<std::string>> aliases{};
    std::optional<std::vector<std::string>> arg_aliases{};
    bool hidden = false;
    std::string deprecated{};
    bool disable_flag_parsing = false;
    bool available = false;
    std::optional<std::vector<std::string>> valid_args{};
    std::string dynamic{};  // "", "entries", "config", "none", "help"
    std::vector<Flag> local_flags;
    std::vector<Flag> persistent_flags;
  };

  std::vector<std::string> config_keys;
  std::vector<Command> commands;  // sorted by path
  std::map<std::string, std::string, std::less<>> help;
  std::map<std::string, std::string, std::less<>> completions;
  std::map<std::string, std::string, std::less<>> manpages;
};

using ArtifactCommand = CliArtifact::Command;
using ArtifactFlag = CliArtifact::Flag;

inline constexpr std::string_view kProgramPath = "quillbox";
inline constexpr std::string_view kConfigPathPlaceholder = "__CONFIG_PATH__";

// Reads a document text: the kept keys of the format, every other key skipped, a kept key given
// twice ("duplicate field `{}`") or missing ("missing field `{}`") refused, and nothing but
// white space after the object.
Result<CliArtifact, json::JsonError> parse_cli_artifact(std::string_view text);

// The program's document, parsed by the first call (later and concurrent callers share it). A
// document that does not parse is a broken build: the run ends as a crash whose message begins
// "verified Go CLI artifact schema".
const CliArtifact& load_cli_artifact();

// The record of the root, "quillbox"; a crash with "root artifact" when it is missing.
const ArtifactCommand& artifact_root(const CliArtifact& artifact);
// The first record of an exact path, or nothing.
const ArtifactCommand* find_artifact_command(const CliArtifact& artifact, std::string_view path);

// The direct child of `parent` that a word names, by name or alias (hidden commands included,
// exact bytes); nothing when none does.
const ArtifactCommand* find_artifact_subcommand(const CliArtifact& artifact,
                                                const ArtifactCommand& parent,
                                                std::string_view word);

// The options that apply to a command: the persistent options of its ancestors (a deeper one
// replacing a shallower one of the same name), then its own persistent and local options and
// the extra options of its path; a name of its own hides the inherited one. Each group in
// ascending name order.
std::vector<ArtifactFlag> collect_effective_flags(const CliArtifact& artifact,
                                                  const ArtifactCommand& command);

// The option a command-line word names among `flags`: "--name" and "--name=value" by name,
// "-x" and "-x=value" by shorthand; nothing for "-xy", "-", "--" and other words.
const ArtifactFlag* find_artifact_flag(std::span<const ArtifactFlag> flags, std::string_view word);

// The extra options as records, with the full path of their command ("quillbox run"); built
// once per process.
const std::vector<std::pair<std::string, ArtifactFlag>>& extra_artifact_flag_records();

// The stored help page of a full path with the extra options of that path inserted into its
// "Flags:" block, or nothing when the document has no page for the path (or a page that has
// extra options lacks that block).
std::optional<std::string> help_page_with_extra_flags(const CliArtifact& artifact,
                                                      std::string_view path);
// The insertion itself, on any page text.
std::optional<std::string> insert_extra_help_flags(std::string_view page, std::string_view path);

// The text with every "__CONFIG_PATH__" replaced by the path of the configuration file (the
// configuration directory of the environment's path set, and "config.yaml"); unchanged when it
// holds none.
std::string fill_config_path_placeholder(std::string_view text);
std::string fill_config_path_placeholder(std::string_view text, std::string_view config_file);
// The configuration file the help pages name: "<config dir>/config.yaml", or "config.yaml"
// without a home directory; bytes that are not UTF-8 become U+FFFD.
std::string help_config_file_path();

// Go's "%q" of a byte string: valid UTF-8 runs quoted as strconv.Quote does, every other byte
// as \xhh.
std::string quote_go_bytes(std::string_view bytes);
// quote_go_string of a valid UTF-8 text without its two double quotes.
std::string go_quote_inner(std::string_view text);

}  // namespace quillbox::cli
