// A YAML stream as a tree of nodes that keep their place in the text: byte ranges, scalar
// styles, tags and anchors as written, and an anchor table. An editor changes a document by
// replacing a node's byte range and keeps every other byte (comments, blank lines, quoting) as
// the user wrote it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "yaml/events.hpp"

namespace quillbox::yaml {

inline constexpr std::size_t kNoNode = static_cast<std::size_t>(-1);

enum class SyntaxKind : std::uint8_t { Scalar, Sequence, Mapping, Alias };

struct SyntaxNode {
  SyntaxKind kind = SyntaxKind::Scalar;
  ScalarStyle style = ScalarStyle::Plain;                     // scalars
  CollectionStyle collection_style = CollectionStyle::Block;  // sequences and mappings
  // The node's text: [start, end) covers its properties and content. A block collection ends
  // with its last entry (not at the next token, past trailing comments); a block scalar ends
  // with its last non-empty line, without the line break. An empty scalar (a key with nothing
  // after its colon) is empty, just after the colon.
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t content_start = 0;      // after the anchor and tag
  Mark start_mark;                    // 0-based line and column of `start`
  std::string tag;                    // as written ("!!str", "!local", "!<tag:...>"); empty if none
  std::string anchor;                 // the node's anchor; for an alias the name it refers to
  std::string value;                  // a scalar's value: quotes removed, escapes applied
  std::vector<std::size_t> children;  // a mapping: key, value, key, value...; a sequence: items
  std::size_t alias_target = kNoNode;  // an alias: the anchored node it stands for
};

struct SyntaxDocument {
  std::size_t root = kNoNode;  // kNoNode: a document without content (only "---")
  Mark start;
  Mark end;
  bool explicit_start = false;  // written with "---"
  bool explicit_end = false;    // written with "..."
  // Anchor name to the nodes carrying it, in document order.
  std::map<std::string, std::vector<std::size_t>, std::less<>> anchors;
};

struct SyntaxTree {
  std::string_view text;
  std::vector<SyntaxNode> nodes;
  std::vector<SyntaxDocument> documents;

  const SyntaxNode& node(std::size_t index) const { return nodes[index]; }
  std::string_view source(std::size_t index) const {
    return text.substr(nodes[index].start, nodes[index].end - nodes[index].start);
  }
};

struct SyntaxTreeOptions {
  std::size_t max_documents = static_cast<std::size_t>(-1);  // stop after this many
  std::size_t max_depth = 10000;                             // nested collections
};

// Parses the text (which must outlive the tree). Fails with libyaml's syntax error, or with a
// DepthLimit error ("exceeded max depth of {}") at the collection that nests too deep. An
// alias points at the most recent node carrying its anchor that starts before it in the same
// document (an enclosing node included); an alias without one keeps no target.
Result<SyntaxTree, SyntaxError> parse_syntax_tree(std::string_view text,
                                                  const SyntaxTreeOptions& options = {});

}  // namespace quillbox::yaml
