// Drawing on the terminal: colour that honours NO_COLOR, lines cut to the terminal's width in
// display columns, and the two ways a screen is painted, each as one string written at once:
// a full screen (the alternate screen of `ui` and `setup`) and an inline frame below the command
// line that rewrites only the lines that changed (the add form).
//
// Text that came from a user or a file goes through strip_control_characters
// (platform/secure_input) before it is drawn; the escape sequences here are the only ones written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.hpp"

namespace quillbox::platform::tui {

// False when NO_COLOR is set and not empty.
bool colour_wanted(const Environment& env);

// `text` between ESC "[{codes}m" and ESC "[0m". Without colour the colour parts of `codes`
// (30-37, 39, 40-47, 49, 90-97, 100-107, 38;5;n, 48;5;n, 38;2;r;g;b, 48;2;r;g;b) are left out;
// bold, reverse video and the like stay, and the text comes back bare when nothing is left.
std::string styled(std::string_view text, std::string_view codes, bool colour);

// Cuts a line to `width` columns. An escape sequence (ESC up to and including the next ASCII
// letter) is kept and takes no room; other control characters are dropped; invalid UTF-8 becomes
// U+FFFD. A line that had to be cut ends with ESC "[0m".
std::string fit_to_width(std::string_view line, std::size_t width);

// Home, every line cut to the width and cleared to its end, the rest of the screen cleared: the
// whole screen in one string. Lines past `rows` are not drawn.
std::string compose_full_screen(const std::vector<std::string>& lines, std::size_t columns,
                                std::size_t rows);

// A frame drawn below the cursor without the alternate screen. The cursor stays on the frame's
// last line between paints.
class InlineFrame {
 public:
  // The bytes that turn the frame on screen into `lines` (each cut to `width`): back to the
  // first line, every changed line and always the last one rewritten, the rest of the screen
  // cleared. The frame is then `lines`.
  std::string redraw(const std::vector<std::string>& lines, std::size_t width);
  const std::vector<std::string>& lines() const { return drawn_; }

 private:
  std::vector<std::string> drawn_;
};

}  // namespace quillbox::platform::tui
