// Lossless edits of a YAML document: nodes found by a dotted path are replaced by string
// scalars, and every byte outside the replaced nodes (comments, blank lines, key order, the
// quoting of other scalars) stays as it was.
//
// An editing path is a key path: segments separated by "."; a segment of decimal digits (no
// leading zero unless it is "0") addresses a sequence item, inside a mapping every segment is a
// key. The path never follows an alias: editing an anchored node would change every place that
// refers to it.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "yaml/syntax_tree.hpp"

namespace quillbox::yaml {

struct ScalarReplacement {
  std::string path;
  std::string value;
};

struct EditError {
  std::size_t index = 0;  // the replacement that failed
  std::string message;    // names path segments at most, never a value
};

// The node at the path in the first document, whose top node must be a mapping. Errors: "the
// document has no top mapping", "key {} not found", "{} is not an index of a sequence", "index {}
// is out of range", "{} is neither a mapping nor a sequence", "{} is an alias", "key {} is defined
// more than once", "the path is empty" ({} the path up to the failing segment).
Result<std::size_t, std::string> find_node_at_path(const SyntaxTree& tree, std::string_view path);

// The tree's text with the node at each path replaced by a string scalar holding the value. A
// replaced node keeps its anchor, so that aliases to it still resolve; its tag goes. Paths are
// applied in order, a later replacement of the same node wins; nodes that contain one another
// fail ("overlaps an earlier replacement"). The result is parsed again and each replaced node
// must read back as exactly its value ("the edited document does not read back").
Result<std::string, EditError> replace_with_string_scalars(
    const SyntaxTree& tree, std::span<const ScalarReplacement> replacements);

// The scalar text the editor writes for a value: plain where a plain scalar reads back as the
// same string, else quoted as the emitter quotes it. In a flow collection a plain text holding a
// flow indicator is single-quoted. Never a block scalar.
std::string string_scalar_text(std::string_view value, bool in_flow);

// Writes what follows "key:" for a node placed under a key at `key_column`: " value" on the
// key's line, or a line feed and lines indented deeper than the key (without a final line feed).
using NodeWriter = std::function<std::string(std::size_t key_column)>;

// The text with the value at a key path of the first document set to the node the writer gives.
// Every segment is a mapping key (a segment of digits too). An existing value is replaced from
// after its key's colon to its end; a missing key is added after the last entry of its block
// mapping, with the missing mappings below it; an empty flow mapping ("{}") or an empty document
// takes the new entries in block form. Errors: "the document has no top mapping", "key {} is
// defined more than once", "{} is not a mapping", "{} is a flow mapping" ({} the path so far).
Result<std::string, std::string> set_node_at_key_path(const SyntaxTree& tree, std::string_view path,
                                                      const NodeWriter& write);

// The text without the entry `key` of the block mapping at the key path (lines from the key's
// line to the end of its value's line). Nothing changes when there is no such entry. Errors:
// those of set_node_at_key_path, and "key {} does not start its line".
Result<std::string, std::string> remove_mapping_entry(const SyntaxTree& tree,
                                                      std::string_view mapping_path,
                                                      std::string_view key);

}  // namespace quillbox::yaml
