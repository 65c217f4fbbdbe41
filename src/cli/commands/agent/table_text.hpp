// Left-aligned text columns of the agent and audit listings: widths count characters (Unicode
// scalar values; each byte of a broken sequence counts as one), and a longer text is written
// whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillbox::cli {

// Characters in the text, as the columns count them.
std::size_t column_chars(std::string_view text);

// The text followed by spaces up to width characters (none when it is already as wide).
std::string pad_column(std::string_view text, std::size_t width);

// A text longer than max bytes becomes its first keep bytes and "..."; the cut counts bytes.
std::string truncate_with_ellipsis(std::string_view text, std::size_t max, std::size_t keep);

}  // namespace quillbox::cli
