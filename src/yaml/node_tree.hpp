// The first document of a YAML text as the earlier Go tool's YAML library saw it: nodes with a
// kind, a short tag ("!!str", "!!int", "!!merge", a local tag as written), a value and the
// 1-based line that its type errors print.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "yaml/syntax_tree.hpp"

namespace quillbox::yaml {

struct YamlNode {
  enum class Kind : std::uint8_t { Scalar, Mapping, Sequence, Alias };
  Kind kind = Kind::Scalar;
  // A string by its form: quoted or a block scalar without an explicit tag, or tagged "!!str".
  bool indicated_string = false;
  std::string tag;                    // empty for an alias
  std::string value;                  // a scalar's text; an alias's anchor name; empty otherwise
  std::vector<std::size_t> children;  // a mapping: key, value, key, value...; a sequence: items
  std::size_t line = 1;
  std::size_t alias_target = kNoNode;  // an alias: the node it stands for, when there is one
};

// Refers to the text it was built from, which must outlive it.
struct YamlNodeTree {
  std::string_view text;
  std::vector<YamlNode> nodes;
  std::size_t root = kNoNode;

  const YamlNode& node(std::size_t index) const { return nodes[index]; }
};

// Nothing when the text has no document, its first document has no content, or the first
// document does not parse (the caller checks the text with parse_go_yaml first).
std::optional<YamlNodeTree> build_yaml_node_tree(std::string_view text);

// The node an alias stands for: the anchored node most recently defined before it.
std::optional<std::size_t> resolve_yaml_alias(const YamlNodeTree& tree, std::size_t alias);

}  // namespace quillbox::yaml
