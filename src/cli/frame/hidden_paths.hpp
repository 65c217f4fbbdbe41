// The hidden commands the frame recognises from the raw argument vector before the argument
// parser: `access` (the machine interface for value access), `hardening` and `helper`. Each is
// recognised when the first word after the leading global options is its name; once recognised
// it always ends the run itself and answers in its fixed machine form, also for lines the
// parser would reject. None of them is subject to agent mode.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/command_error.hpp"
#include "cli/process_entry.hpp"

namespace quillbox::cli {

// The leading options a hidden command may stand behind, and how a value option given with an
// empty "=" value is read.
struct LeadingOptionSet {
  std::span<const std::string_view> flags;   // such as "--json"
  std::span<const std::string_view> values;  // such as "--vault"
  // "--vault= x": true when an empty joined value also takes the next word.
  bool empty_value_takes_next = false;
};

// Walks the UTF-8 words from element 1: options of the set are skipped with their values; the
// first word that does not begin with "-" is the answer (its index in args). Nothing when
// another word ("--", a single-dash word, an unknown option, a word shorter than two bytes)
// comes first, or when the words end.
std::optional<std::size_t> find_first_word(const RawArgs& args, std::size_t utf8_prefix_end,
                                           const LeadingOptionSet& options);

// The number of leading elements (element 0 included) that are valid UTF-8.
std::size_t utf8_prefix_end(const RawArgs& args);

// Each answers nothing when the run is not theirs, else the run's exit status.
std::optional<std::uint8_t> try_access_path(const RawArgs& args);
std::optional<std::uint8_t> try_hardening_path(const RawArgs& args);
std::optional<std::uint8_t> try_helper_path(const RawArgs& args);

// The access interface's one error output: the envelope on standard output.
void print_access_error_json(const CommandError& error);

}  // namespace quillbox::cli
