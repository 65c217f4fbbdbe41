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

// Go's strconv.Quote: "\a" "\b" "\t" "\n" "\v" "\f" "\r" "\"" "\\", other non-printable
// characters as \xhh, \uhhhh or \Uhhhhhhhh, printable ones unchanged, and each byte that is not
// UTF-8 as \xhh. With ascii_only (strconv.QuoteToASCII) only printable ASCII stays unchanged.
std::string quote_go_string(std::string_view text, bool ascii_only = false);

// Go's escaping of one character inside a literal quoted with `quote` (a double or a single
// quote), as strconv.Quote and strconv.QuoteRune write it. A value that is no Unicode scalar
// value is written as \ufffd.
void append_go_quoted_rune(std::string& out, char32_t code_point, char quote, bool ascii_only);

// Go's strconv.QuoteRune (or QuoteRuneToASCII): 'a', '\n', '\u00e9'. Surrogates and values
// above U+10FFFF are quoted as U+FFFD.
std::string quote_go_rune(char32_t code_point, bool ascii_only = false);

// The quoted form of debug messages: double quotes, \" \\ \t \r \n \0, and \u{h} (lower-case
// hexadecimal, no leading zeros) for other characters that are not printable or that extend
// the preceding grapheme. Bytes that are not UTF-8 are written as \u{fffd}.
std::string quote_debug_string(std::string_view text);

// The Unicode version of the character tables in use, such as "15.0.0".
std::string_view unicode_tables_version();

}  // namespace quillbox
