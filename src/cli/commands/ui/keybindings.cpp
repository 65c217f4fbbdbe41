#include "cli/commands/ui/keybindings.hpp"

#include <unistd.h>

#include <algorithm>

#include "base/utf8.hpp"
#include "cli/help/text_output.hpp"
#include "platform/terminal.hpp"

namespace quillbox::cli {
namespace {

std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) (void)decode_utf8(text, pos);
  return count;
}

std::string cell(std::string_view text, std::size_t width) {
  std::string out;
  if (text.size() > width) {
    out.assign(text.substr(0, width - 1));
    out += "\u2026";
  } else {
    out.assign(text);
  }
  std::size_t count = character_count(out);
  if (count < width) out.append(width - count, ' ');
  return out;
}

}  // namespace

std::size_t keybinding_column_width(std::optional<std::size_t> columns) {
  if (!columns) return 38;
  std::size_t room = *columns > 3 ? *columns - 3 : 0;
  return std::max<std::size_t>(room / 2, 8);
}

std::string format_keybinding_row(std::size_t key_width, std::size_t action_width,
                                  std::string_view key, std::string_view action) {
  return cell(key, key_width) + "  " + cell(action, action_width) + "\n";
}

Result<void, std::string> print_tui_keybindings(std::FILE* out) {
  std::optional<std::size_t> columns;
  if (std::optional<int> measured = platform::terminal_columns(STDERR_FILENO)) {
    columns = static_cast<std::size_t>(*measured);
  }
  std::size_t width = keybinding_column_width(columns);
  std::size_t key_width = std::min<std::size_t>(width, 14);
  std::size_t action_width = std::min<std::size_t>(width, 40);
  std::string text = format_keybinding_row(key_width, action_width, "Key", "Action");
  text += format_keybinding_row(key_width, action_width, std::string(key_width, '-'),
                                std::string(action_width, '-'));
  for (const TuiKeybinding& row : kTuiKeybindings) {
    text += format_keybinding_row(key_width, action_width, row.key, row.action);
  }
  return write_text(out, text);
}

}  // namespace quillbox::cli
