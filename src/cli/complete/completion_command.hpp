// The `completion` command: prints one of the eight stored completion scripts (bash, zsh, fish
// and PowerShell, with or without candidate descriptions) exactly as the embedded command
// document holds it, or the command's help page without a shell.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillbox::cli {

// The script of "{shell}/descriptions" or "{shell}/plain" on `out`, status 0; a shell without a
// script: "unsupported completion shell: {}" on `err`, status 1; no shell: the completion help
// page. A failed write gives 1 and prints nothing more.
std::uint8_t run_completion_command(std::optional<std::string_view> shell, bool no_descriptions,
                                    std::FILE* out = stdout, std::FILE* err = stderr);

// The dispatcher's path before the parser, for the words after the program name: it applies
// when the first word is "completion" and every later word (at least one) is UTF-8 and no flag
// word. A first later word that is no shell prints the help page; a shell followed by more
// words is refused ("Error: unknown command \"{}\" for \"quillbox completion {}\"" twice,
// status 1);
// a shell alone, and every other line, is left to the parser (nothing).
std::optional<std::uint8_t> run_early_completion(std::span<const std::string> words,
                                                 std::FILE* out = stdout, std::FILE* err = stderr);

}  // namespace quillbox::cli
