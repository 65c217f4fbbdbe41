// The browser's details panel: the selected entry's update time and field names with every value
// masked. Values reach the panel ("r") or the clipboard (Enter) only through the value gate, one
// entry per request; a refusal shows its text and nothing else.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/ui/browser.hpp"

namespace quillbox::cli {

inline constexpr std::string_view kValueMask = "\u2022\u2022\u2022\u2022";

// Tried in this order before the first field by name.
inline constexpr std::string_view kPreferredCopyFields[] = {
    "password", "secret", "token", "seed_phrase", "api_key", "private_key"};

// Drops the details and any revealed values, then reads the selected entry's view.
void load_selected_details(TuiState& state);

// Hides revealed values, or reveals the selected entry's through the gate. Errors: the screen
// could not be left or entered again around a prompting approval.
Result<void, std::string> toggle_reveal(TuiState& state);

// Copies the first preferred field of the selected entry (or its first field by name) through
// the gate, with the timed clear. Errors as for toggle_reveal.
Result<void, std::string> copy_field_from_details(TuiState& state);

// Copies with the state's clear delay; the status is `message` or "copy to clipboard: {}".
void copy_with_status(TuiState& state, std::string_view value, std::string message);

// Clears the clipboard now when the UI still owns it; a failure becomes the status.
void release_clipboard_at_exit(TuiState& state);

// The panel's title and its lines for a panel `height` rows high (borders included); texts
// filtered for the terminal, revealed values formatted as Go's %v. The caller wipes the lines.
std::string details_title(const TuiState& state);
std::vector<std::string> details_lines(const TuiState& state, std::size_t height);

}  // namespace quillbox::cli
