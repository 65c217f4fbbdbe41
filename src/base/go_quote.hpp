// Quoting of values in messages, the way the earlier Go tool's %q verb wrote them.
//
// Character properties come from utf8proc, the project's one Unicode provider. Its tables are
// Unicode 15.0.0, the version of Go's unicode package that the quoted texts must match; a test
// pins that, so an upgrade that changes the answers is noticed.
#pragma once

#include <string>
#include <string_view>

namespace quillbox {

// Go's unicode.IsPrint: letters, marks, numbers, punctuation, symbols and U+0020. False for
// surrogates, unassigned code points and anything above U+10FFFF.
bool is_printable_rune(char32_t code_point);

// Go's strconv.Quote of valid UTF-8 text: "\a" "\b" "\t" "\n" "\v" "\f" "\r" "\"" "\\", other
// non-printable characters as \xhh, \uhhhh or \Uhhhhhhhh, printable ones unchanged.
std::string quote_go_string(std::string_view text);

// The quoted form of debug messages: double quotes, \" \\ \t \r \n \0, and \u{h} (lower-case
// hexadecimal, no leading zeros) for other characters that are not printable or that extend
// the preceding grapheme. Bytes that are not UTF-8 are written as \u{fffd}.
std::string quote_debug_string(std::string_view text);

// The Unicode version of the character tables in use, such as "15.0.0".
std::string_view unicode_tables_version();

}  // namespace quillbox
