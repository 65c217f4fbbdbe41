// Keys read from a terminal in raw mode, and the one decoder that turns its bytes into them.
//
// The decoder takes bytes as they arrive and hands back whole keys. A sequence cut at the end of
// what arrived stays buffered until more comes or the caller's short wait for it runs out
// (`expire`): a lone Esc is then the Escape key, "ESC x" typed slowly is still Alt+x, and a
// sequence that never completes becomes an unknown key (or U+FFFD for cut UTF-8), never a crash
// or a hang.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillbox::platform::tui {

struct Key {
  enum class Code : std::uint8_t {
    kChar,  // `ch` holds the character (with kCtrl: the lower-case letter or the symbol)
    kEnter,
    kTab,
    kBackTab,
    kBackspace,
    kDelete,
    kInsert,
    kEscape,
    kUp,
    kDown,
    kLeft,
    kRight,
    kHome,
    kEnd,
    kPageUp,
    kPageDown,
    kUnknown,  // function keys, Null, sequences this decoder does not know
  };
  Code code = Code::kUnknown;
  char32_t ch = 0;
  bool ctrl = false;
  bool alt = false;
  bool shift = false;

  // A character typed without Control or Alt: text for the focused field.
  bool plain_char() const { return code == Code::kChar && !ctrl && !alt; }
  bool operator==(const Key&) const = default;
};

// The key's name: "enter", "up", "pgup", "shift+tab", "unknown", a plain character itself, and
// modifiers as prefixes in the order "ctrl+", "alt+", "shift+" ("ctrl+c", "alt+left",
// "ctrl+home"). "tab" never takes "shift+"; back-tab and unknown keys never take a prefix; a
// character with Alt alone is "alt+" and the character, whatever Shift says.
std::string key_name(const Key& key);

class KeyDecoder {
 public:
  // Decodes what can be decoded of the bytes buffered so far plus `bytes`.
  std::vector<Key> feed(std::string_view bytes);
  // Whether a cut sequence is buffered (the caller then waits briefly for the rest).
  bool pending() const { return !buffer_.empty(); }
  // The wait for the rest of a cut sequence is over: decodes what is buffered as it stands.
  std::vector<Key> expire();

 private:
  std::vector<Key> decode(bool final);
  std::string buffer_;
};

}  // namespace quillbox::platform::tui
