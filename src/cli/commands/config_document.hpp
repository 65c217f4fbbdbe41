// "config.yaml" as a document that keeps its comments and layout, for `config get` and `config
// set`: how the value text of `config set` becomes a YAML node, how a node `config get` found is
// printed, the indentation every edited document is normalised to, and the small checks and
// repairs around an edit. The editing itself is yaml/syntax_edit's.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "yaml/syntax_tree.hpp"

namespace quillbox::cli {

// A value converted for insertion: a scalar in the text it is written with (one line, or a
// literal block scalar's header and lines), a block mapping, a block sequence or an alias.
struct ConfigNode {
  enum class Kind { kScalar, kBlockScalar, kMapping, kSequence, kAlias };
  Kind kind = Kind::kScalar;
  std::string text;                // kScalar: the scalar as written; kBlockScalar: the header
  std::vector<std::string> lines;  // kBlockScalar: the content lines, without indentation
  std::vector<std::string> keys;   // kMapping: keys as written
  std::vector<ConfigNode> items;   // kMapping: the value of each key; kSequence: the items
  std::string alias;               // kAlias: the anchor's name

  // What follows "key:" for a key at `key_column`.
  std::string write_after_key(std::size_t key_column) const;
};

// The value text of `config set` as a node. Errors begin "cannot parse config value: ".
Result<ConfigNode, std::string> parse_config_value(std::string_view value_text);

// The text `config get` prints for a mapping, sequence, alias or tagged node.
std::string render_config_node(const yaml::SyntaxTree& tree, std::size_t node);

// Two spaces per nesting level for every block line; comments moved to the line after them.
std::string normalize_yaml_indentation(std::string_view text);

// The text without the trailing comment of the line (1 is the first; 0 also).
std::string strip_line_comment(std::string_view text, std::size_t line_number);

// Every proper prefix of the key that holds something other than a mapping is set to an empty
// mapping; returns the text edited (or unchanged). "cannot set {}: {}".
Result<std::string, std::string> prepare_parent_mappings(std::string text, std::string_view key);

// Whether `config set` must refuse the document: no root node, yet a "---" line.
bool is_scalar_root_document(const yaml::SyntaxTree& tree, std::string_view text);

// The text `config get` prints for the key: Walks the first document. "key {} not found"
// (not_found), "cannot access key {}: parent is a scalar node, not a mapping".
struct ConfigLookup {
  std::string text;
  bool scalar = false;  // the node was a scalar (its value is the text)
};
struct ConfigLookupError {
  std::string message;
  bool not_found = false;
};
Result<ConfigLookup, ConfigLookupError> lookup_config_node(const yaml::SyntaxTree& tree,
                                                           std::string_view key);

// The 0-based line on which the scalar at the key (mappings only) starts, when it is a scalar.
std::optional<std::size_t> scalar_line_at(const yaml::SyntaxTree& tree, std::string_view key);

}  // namespace quillbox::cli
