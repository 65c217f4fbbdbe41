// The YAML emitter: text laid out exactly as the earlier tool's Go YAML library wrote it. Four
// spaces per block level, "- " items whose mappings continue two columns further, no folding of
// long lines, and the library's choice between plain, single-quoted, double-quoted and literal
// scalars. The writer of config.yaml borrows the scalar and key writers so that values in
// configuration files are quoted the same way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/go_value.hpp"
#include "yaml/value.hpp"

namespace quillbox::yaml {

// The state of one emission. Callers that lay out lines themselves prepare a fresh emitter in
// the state their layout leaves (the column of the value, whitespace, indention, a block guard).
struct GoYamlEmitter {
  std::string output;
  std::int64_t column = 0;  // characters on the current line
  bool whitespace = true;   // the last thing written was whitespace or a line start
  bool indention = true;    // only indentation so far on this line
  // When set, a text that would become a literal block is double-quoted instead if it starts
  // with a tab or a line break, or with a space while the block indent is not guard_indent + 4:
  // the hand-made layouts of config.yaml cannot carry an indentation hint that differs.
  bool block_guard = false;
  int guard_indent = 0;
};

// Where a node stands: the document itself, the value of a mapping member, a sequence item.
enum class GoYamlContext : std::uint8_t { kTop, kMappingValue, kSequenceItem };

// A read YAML value as the emitter's value: tags dropped, unsigned integers as floats and
// non-finite floats as their text, as the earlier tool's YAML library decoded them.
json::GoValue value_to_go(const Value& value);

// The YAML document of a value, ended by one line feed ("{}\n" for an empty mapping).
std::string to_go_yaml_string(const json::GoValue& value);

// Writes one node whose parent is indented by `indent` (-1 for the document).
void emit_go_yaml(GoYamlEmitter& emitter, const json::GoValue& value, int indent,
                  GoYamlContext context);

// What a text allows, by the rules of the emitter the earlier tool used.
struct GoYamlScalarAnalysis {
  bool multiline = false;  // holds a line feed, carriage return, U+0085, U+2028 or U+2029
  bool plain_allowed = true;
  bool single_quoted_allowed = true;
  bool block_allowed = true;
};

GoYamlScalarAnalysis analyze_go_yaml_scalar(std::string_view text);

// Whether a YAML 1.1 reader would take the text for a sexagesimal number ("1:30") or a boolean
// ("yes", "off"); such texts are quoted so that older readers keep them as text.
bool is_base60_float(std::string_view text);
bool is_old_yaml_bool(std::string_view text);

// Chooses the style of a text scalar and writes it. `indent` is the indentation of the lines of
// a literal block (and of continuation lines of a quoted one). A simple key never becomes a block.
void write_go_yaml_scalar(GoYamlEmitter& emitter, std::string_view text, bool simple_key,
                          int indent);

// The key of a block mapping at indentation `indent`, with its colon: "name:", "\"\":", or for a
// key longer than 128 bytes or spanning lines the "? key" form with ":" on a line of its own.
std::string emit_go_yaml_key(std::string_view key, int indent);

// Primitives. A negative indent counts as 0.
void yaml_write_indent(GoYamlEmitter& emitter, int indent);
void yaml_write_indicator(GoYamlEmitter& emitter, std::string_view text, bool need_whitespace,
                          bool keep_indention);
void yaml_write_plain(GoYamlEmitter& emitter, std::string_view text);
// A line feed, carriage return, U+0085, U+2028 or U+2029, written as itself.
void yaml_write_break(GoYamlEmitter& emitter, char32_t line_break);

}  // namespace quillbox::yaml
