// The key binding table of the terminal UI: the one source of `ui --print-keybindings` and of the
// browser's help footer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quillbox::cli {

struct TuiKeybinding {
  std::string_view key;
  std::string_view action;
};

inline constexpr std::array<TuiKeybinding, 11> kTuiKeybindings = {{
    {"\u2191/\u2193 or k/j", "Move selection"},
    {"Enter", "Copy selected field to clipboard"},
    {"r", "Toggle reveal/redact sensitive fields"},
    {"e", "Edit selected entry in $EDITOR"},
    {"d", "Delete selected entry (confirm)"},
    {"g", "Generate new password for entry"},
    {"s", "Cycle sort mode (name/updated, asc/desc)"},
    {"/", "Filter by name"},
    {"Esc", "Clear filter / cancel input"},
    {"?", "Toggle full keybinding help"},
    {"q or Ctrl+C", "Quit the TUI"},
}};

// The column width both cells are held to: from a terminal `columns` wide, max((columns - 3) / 2,
// 8); 38 without a terminal.
std::size_t keybinding_column_width(std::optional<std::size_t> columns);

// One row: each cell longer in bytes than its width cut to width - 1 bytes and "…", padded with
// spaces to the width in characters; the cells joined by two spaces, a line feed at the end.
std::string format_keybinding_row(std::size_t key_width, std::size_t action_width,
                                  std::string_view key, std::string_view action);

// The header, the rule and the 11 rows, measured on standard error's terminal, written to `out`.
// The system's text of a failed write.
Result<void, std::string> print_tui_keybindings(std::FILE* out);

}  // namespace quillbox::cli
