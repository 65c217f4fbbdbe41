// Help pages and the `help` command. A page is the document's stored page of a command path,
// prepared in three steps on the way out: the options this grammar added are put into its
// "Flags:" block, the configuration file's path replaces "__CONFIG_PATH__", and the texts added
// to the migrate and device pages are applied.
//
// Callers: the dispatcher for -h/--help and for the `help` command, and the update command when
// it is given no subcommand.
#pragma once

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quillbox::cli {

// Prints the prepared page of "quillbox {topic}", or of "quillbox" without a topic (the command
// path less "quillbox "). Errors: "unknown frozen help topic", or the write error's text.
Result<void, std::string> lookup_frozen_help_page(std::optional<std::string_view> topic,
                                                  std::FILE* out);

// The `help` command: walks the words from the root over command names and aliases (a single
// hyphen is passed over, a word that names nothing ends the walk) and prints the page reached;
// when the first word names nothing it prints "Unknown help topic [...]" and the root's usage
// section. Errors: "missing frozen help page", "root help lacks Usage", a write error's text.
Result<void, std::string> run_help_command(std::span<const std::string> words, std::FILE* out);

// The texts this implementation adds to a page, chosen by the exact command path: the
// post-quantum and hardening notes after the migrate page, and new descriptions and usage lines
// for the device pair, join and accept pages.
std::string render_extra_help_text(std::string_view path, std::string_view page);

// The dispatcher's help shortcut: when the raw argument vector asks for help with "-h",
// "--help" or "--help=..." and every word reads as Cobra read it (options known to the command
// reached, values of their types, the help option true), the full path of the command whose
// page answers it ("quillbox agent list"); nothing otherwise.
std::optional<std::string> help_shortcut_path(std::span<const std::string> args);

// Go's "%#q" of a word: between backquotes when it can be, else Go's double-quoted form.
std::string go_backquote(std::string_view word);

}  // namespace quillbox::cli
