#include "yaml/node_tree.hpp"

#include <algorithm>

#include "yaml/go_yaml_document.hpp"
#include "yaml/scalar_resolve.hpp"

namespace quillbox::yaml {

namespace {

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// "!<tag:yaml.org,2002:str>" and "tag:yaml.org,2002:str" are both "!!str"; other tags stay as
// written ("%TAG" handles are not expanded).
std::string normalize_tag(std::string_view tag) {
  if (tag.starts_with("!<") && tag.ends_with(">")) tag = tag.substr(2, tag.size() - 3);
  constexpr std::string_view kCore = "tag:yaml.org,2002:";
  if (tag.starts_with(kCore)) return "!!" + std::string(tag.substr(kCore.size()));
  return std::string(tag);
}

class LineFinder {
 public:
  explicit LineFinder(std::string_view text) : text_(text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') line_feeds_.push_back(i);
    }
  }

  // The earlier tool counted a node from its anchor or tag even where the parser's range
  // starts after them, so the start moves back over property runs ("&name", "!tag") before
  // it. A block mapping's key takes only properties on its own line.
  std::size_t line_of(std::size_t start, bool block_key) const {
    std::size_t s = start;
    for (;;) {
      std::size_t w = s;
      while (w > 0 && is_white(text_[w - 1])) --w;
      std::size_t r = w;
      while (r > 0 && !is_white(text_[r - 1])) --r;
      if (w - r < 2 || (text_[r] != '&' && text_[r] != '!')) break;
      if (comment_before(r)) break;
      if (block_key && text_.substr(w, s - w).find('\n') != std::string_view::npos) break;
      s = r;
    }
    return 1 +
           static_cast<std::size_t>(std::lower_bound(line_feeds_.begin(), line_feeds_.end(), s) -
                                    line_feeds_.begin());
  }

 private:
  std::string_view text_;
  std::vector<std::size_t> line_feeds_;

  bool comment_before(std::size_t offset) const {
    std::size_t line_start = text_.rfind('\n', offset == 0 ? 0 : offset - 1);
    line_start = (line_start == std::string_view::npos || offset == 0) ? 0 : line_start + 1;
    return text_.substr(line_start, offset - line_start).find('#') != std::string_view::npos;
  }
};

std::string scalar_tag(const SyntaxNode& node, const std::string& explicit_tag) {
  if (!explicit_tag.empty() && explicit_tag != "!") return explicit_tag;
  if (node.style != ScalarStyle::Plain) return "!!str";
  if (node.value == "<<") return "!!merge";
  return std::string(resolve_go_yaml_scalar(node.value).tag());
}

}  // namespace

std::optional<YamlNodeTree> build_yaml_node_tree(std::string_view text) {
  // Nesting is bounded by parse_go_yaml's scan before a caller gets here; this bound only keeps
  // a text that skipped it from building without end. The walks over the tree follow the Go
  // types, so their recursion is bounded by the types, not by this depth.
  SyntaxTreeOptions options{.max_documents = 1, .max_depth = 2 * kGoYamlMaxDepth + 2};
  Result<SyntaxTree, SyntaxError> parsed = parse_syntax_tree(text, options);
  if (!parsed || parsed->documents.empty() || parsed->documents[0].root == kNoNode) {
    return std::nullopt;
  }
  const SyntaxTree& syntax = *parsed;
  LineFinder lines(text);
  std::vector<bool> block_key(syntax.nodes.size(), false);
  for (const SyntaxNode& n : syntax.nodes) {
    if (n.kind != SyntaxKind::Mapping || n.collection_style != CollectionStyle::Block) continue;
    for (std::size_t i = 0; i < n.children.size(); i += 2) block_key[n.children[i]] = true;
  }
  YamlNodeTree tree;
  tree.text = text;
  tree.root = syntax.documents[0].root;
  tree.nodes.resize(syntax.nodes.size());
  for (std::size_t i = 0; i < syntax.nodes.size(); ++i) {
    const SyntaxNode& from = syntax.nodes[i];
    YamlNode& to = tree.nodes[i];
    to.line = lines.line_of(from.start, block_key[i]);
    to.children = from.children;
    std::string explicit_tag = normalize_tag(from.tag);
    switch (from.kind) {
      case SyntaxKind::Scalar:
        to.kind = YamlNode::Kind::Scalar;
        to.value = from.value;
        to.tag = scalar_tag(from, explicit_tag);
        to.indicated_string =
            explicit_tag == "!!str" ||
            ((explicit_tag.empty() || explicit_tag == "!") && from.style != ScalarStyle::Plain);
        break;
      case SyntaxKind::Mapping:
        to.kind = YamlNode::Kind::Mapping;
        to.tag = explicit_tag.empty() || explicit_tag == "!" ? "!!map" : explicit_tag;
        break;
      case SyntaxKind::Sequence:
        to.kind = YamlNode::Kind::Sequence;
        to.tag = explicit_tag.empty() || explicit_tag == "!" ? "!!seq" : explicit_tag;
        break;
      case SyntaxKind::Alias:
        to.kind = YamlNode::Kind::Alias;
        to.value = from.anchor;
        to.alias_target = from.alias_target;
        break;
    }
  }
  return tree;
}

std::optional<std::size_t> resolve_yaml_alias(const YamlNodeTree& tree, std::size_t alias) {
  const YamlNode& node = tree.node(alias);
  if (node.kind != YamlNode::Kind::Alias || node.alias_target == kNoNode) return std::nullopt;
  return node.alias_target;
}

}  // namespace quillbox::yaml
