// The first check of every YAML text the earlier Go tool read: the first document must parse,
// every alias must name an anchor defined before it, and nothing may nest deeper than 10000
// levels. Problems are worded exactly as the earlier tool's YAML library worded them
// ("yaml: line 3: mapping values are not allowed in this context").
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "yaml/events.hpp"

namespace quillbox::yaml {

inline constexpr std::size_t kGoYamlMaxDepth = 10000;

// Where a document nests too deep: the byte offset of the offending "[", "{" or block
// indicator, and the 1-based line to print (0 for none, on the first line).
struct DepthViolation {
  std::size_t offset = 0;
  std::size_t line = 0;
};

// Finds where document `document` (0-based) of the text nests deeper than 10000 flow levels or
// 10000 indentation levels, by a light scan that follows libyaml's scanner rules; libyaml itself
// has no nesting limit. Texts with at most 10000 openers and indicators are passed at once.
std::optional<DepthViolation> scan_yaml_depth(std::string_view text, std::size_t document);

// The earlier tool's text for a reader, scanner or parser error ("yaml: line {}: {}" or
// "yaml: {}"); nothing for any other kind.
std::optional<std::string> go_yaml_syntax_error(const SyntaxError& error);

// Nothing when the text is acceptable, else one error text. A second document is not looked
// at (the configuration reader applies its own one-document rule).
std::optional<std::string> parse_go_yaml(std::string_view text);

}  // namespace quillbox::yaml
