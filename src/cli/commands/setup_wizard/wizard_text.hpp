// The small text routines the wizard's screens share: its colour switch and styles, the
// two-option list, the passphrase strength level, and Go's wording of directory creation.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/environment.hpp"
#include "base/result.hpp"

namespace quillbox::cli::setup {

// Off when NO_COLOR is set and not empty, or TERM is "dumb". Computed once per process.
bool wizard_colour();
bool wizard_colour_of(const Environment& env);

// ESC "[{code}m" text ESC "[0m" with colour on and a non-empty text; the text alone otherwise.
std::string styled(std::string_view text, std::string_view code);

namespace style {
inline constexpr std::string_view kTitle = "1;38;5;212";
inline constexpr std::string_view kHint = "38;5;245";
inline constexpr std::string_view kError = "38;5;203";
inline constexpr std::string_view kWarning = "38;5;220";
inline constexpr std::string_view kSuccess = "38;5;82";
inline constexpr std::string_view kAccent = "1;38;5;86";
}  // namespace style

// The two rows of a choice: "▸ " and the focused label in the accent style, two spaces and the
// other. Any other index focuses neither.
std::array<std::string, 2> choice_lines(std::string_view first, std::string_view second,
                                        int focused);

// 0 weak, 1 fair, 2 good, 3 strong: points for the length in bytes and for each class of
// character (lower case, upper case, decimal digit, other) the text holds.
int passphrase_strength(std::string_view text);

// Creates the directory and its missing parents with mode 0700, worded as Go's MkdirAll:
// "mkdir {path}: not a directory", "mkdir {path}: {reason}".
Result<void, std::string> make_dir_all_go(const std::string& path);

}  // namespace quillbox::cli::setup
