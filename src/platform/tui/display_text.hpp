// The filter every text of a full-screen browser passes before it is drawn: entry names, values,
// error texts. Whatever they hold, they can neither move the cursor nor change the terminal
// (clear the screen, set the window title) nor break a row.
#pragma once

#include <string>
#include <string_view>

namespace quillbox::platform::tui {

// Drops control sequences (ESC "[" up to its final byte, U+0040..U+007E), operating-system
// commands (ESC "]" up to BEL or ESC "\"), a lone ESC, and every other control character (below
// U+0020, U+007F, U+0080..U+009F); tab, line feed and carriage return become one space each.
// Invalid UTF-8 becomes U+FFFD. A sequence cut by the end of the text is dropped to the end.
std::string sanitize_terminal_text(std::string_view text);

}  // namespace quillbox::platform::tui
