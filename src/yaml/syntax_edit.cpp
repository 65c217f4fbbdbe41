#include "yaml/syntax_edit.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "yaml/emitter.hpp"
#include "yaml/scalar_resolve.hpp"

namespace quillbox::yaml {

namespace {

struct Located {
  std::size_t node = kNoNode;
  bool in_flow = false;
  // The column of the key whose value the node is, when that key belongs to a block mapping.
  std::optional<std::size_t> key_column;
};

bool is_index_segment(std::string_view segment) {
  if (segment.empty() || (segment.size() > 1 && segment[0] == '0')) return false;
  return std::all_of(segment.begin(), segment.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::size_t> parse_index(std::string_view segment) {
  if (!is_index_segment(segment) || segment.size() > 18) return std::nullopt;
  std::size_t value = 0;
  for (char c : segment) value = value * 10 + static_cast<std::size_t>(c - '0');
  return value;
}

Result<Located, std::string> locate(const SyntaxTree& tree, std::string_view path) {
  if (path.empty()) return unexpected(std::string("the path is empty"));
  if (tree.documents.empty()) return unexpected(std::string("the document has no top mapping"));
  Located at{tree.documents.front().root, false, std::nullopt};
  if (at.node == kNoNode || tree.node(at.node).kind != SyntaxKind::Mapping) {
    return unexpected(std::string("the document has no top mapping"));
  }
  std::size_t begin = 0;
  for (;;) {
    std::size_t dot = path.find('.', begin);
    std::string_view segment =
        path.substr(begin, dot == std::string_view::npos ? std::string_view::npos : dot - begin);
    std::string_view so_far = path.substr(0, dot == std::string_view::npos ? path.size() : dot);
    const SyntaxNode& node = tree.node(at.node);
    if (node.kind == SyntaxKind::Alias) {
      return unexpected(std::string(path.substr(0, begin == 0 ? 0 : begin - 1)) + " is an alias");
    }
    at.in_flow = at.in_flow || (node.kind != SyntaxKind::Scalar &&
                                node.collection_style == CollectionStyle::Flow);
    if (node.kind == SyntaxKind::Mapping) {
      std::size_t found = kNoNode;
      std::size_t found_key = kNoNode;
      for (std::size_t i = 0; i + 1 < node.children.size(); i += 2) {
        const SyntaxNode& key = tree.node(node.children[i]);
        if (key.kind != SyntaxKind::Scalar || key.value != segment) continue;
        if (found != kNoNode)
          return unexpected("key " + std::string(so_far) + " is defined more than once");
        found = node.children[i + 1];
        found_key = node.children[i];
      }
      if (found == kNoNode) return unexpected("key " + std::string(so_far) + " not found");
      at.key_column = node.collection_style == CollectionStyle::Block
                          ? std::optional(tree.node(found_key).start_mark.column)
                          : std::nullopt;
      at.node = found;
    } else if (node.kind == SyntaxKind::Sequence) {
      std::optional<std::size_t> index = parse_index(segment);
      if (!index) return unexpected(std::string(so_far) + " is not an index of a sequence");
      if (*index >= node.children.size()) {
        return unexpected("index " + std::string(so_far) + " is out of range");
      }
      at.key_column.reset();
      at.node = node.children[*index];
    } else {
      return unexpected(std::string(path.substr(0, begin == 0 ? 0 : begin - 1)) +
                        " is neither a mapping nor a sequence");
    }
    if (dot == std::string_view::npos) return at;
    begin = dot + 1;
  }
}

bool holds_flow_indicator(std::string_view text) {
  return text.find_first_of(",[]{}") != std::string_view::npos;
}

// Where the replacement text goes and what it is.
struct Splice {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string text;
  std::size_t replacement = 0;
};

Splice make_splice(const SyntaxTree& tree, const Located& at, const std::string& value) {
  const SyntaxNode& node = tree.node(at.node);
  Splice splice{node.start, node.end, {}, 0};
  std::string scalar = string_scalar_text(value, at.in_flow);
  if (!node.anchor.empty() && node.kind != SyntaxKind::Alias) {
    scalar = "&" + node.anchor + " " + scalar;
  }
  // An empty scalar sits right after its indicator ("key:", "-"); a scalar there needs a space.
  if (splice.start == splice.end && splice.start > 0) {
    char before = tree.text[splice.start - 1];
    if (before == ':' || before == '-' || before == '?') scalar = " " + scalar;
  }
  // A sequence written at its key's column ("key:\n- a") may stand there, a scalar may not.
  if (at.key_column && node.start_mark.column <= *at.key_column) {
    std::size_t line_start = splice.start;
    while (line_start > 0 && tree.text[line_start - 1] == ' ') --line_start;
    if (line_start == 0 || tree.text[line_start - 1] == '\n') {
      splice.start = line_start;
      scalar = std::string(*at.key_column + 2, ' ') + scalar;
    }
  }
  splice.text = std::move(scalar);
  return splice;
}

bool reads_back(const SyntaxTree& tree, std::string_view path, std::string_view value) {
  Result<Located, std::string> at = locate(tree, path);
  if (!at) return false;
  const SyntaxNode& node = tree.node(at->node);
  if (node.kind != SyntaxKind::Scalar || node.value != value || !node.tag.empty()) return false;
  return node.style != ScalarStyle::Plain ||
         resolve_go_yaml_scalar(value).kind == ResolvedScalar::Kind::String;
}

}  // namespace

Result<std::size_t, std::string> find_node_at_path(const SyntaxTree& tree, std::string_view path) {
  return TRY(locate(tree, path)).node;
}

std::string string_scalar_text(std::string_view value, bool in_flow) {
  GoYamlEmitter emitter;
  write_go_yaml_scalar(emitter, value, /*simple_key=*/true, 0);
  std::string text = std::move(emitter.output);
  if (in_flow && !text.empty() && text[0] != '"' && text[0] != '\'' && holds_flow_indicator(text)) {
    // A plain text is printable and on one line, so single quotes hold it as it is.
    std::string quoted = "'";
    for (char c : value) {
      quoted.push_back(c);
      if (c == '\'') quoted.push_back('\'');
    }
    return quoted + "'";
  }
  return text;
}

Result<std::string, EditError> replace_with_string_scalars(
    const SyntaxTree& tree, std::span<const ScalarReplacement> replacements) {
  std::vector<Splice> splices;
  std::vector<std::size_t> nodes;
  for (std::size_t i = 0; i < replacements.size(); ++i) {
    Result<Located, std::string> at = locate(tree, replacements[i].path);
    if (!at) return unexpected(EditError{i, std::move(at).error()});
    Splice splice = make_splice(tree, *at, replacements[i].value);
    splice.replacement = i;
    auto same = std::find(nodes.begin(), nodes.end(), at->node);
    if (same != nodes.end()) {
      splices[static_cast<std::size_t>(same - nodes.begin())] = std::move(splice);
      continue;
    }
    nodes.push_back(at->node);
    splices.push_back(std::move(splice));
  }
  std::vector<std::size_t> order(splices.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return splices[a].start != splices[b].start ? splices[a].start < splices[b].start
                                                : splices[a].end < splices[b].end;
  });
  std::string out;
  out.reserve(tree.text.size());
  std::size_t copied = 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const Splice& splice = splices[order[k]];
    if (splice.start < copied) {
      std::size_t later = std::max(splice.replacement, splices[order[k - 1]].replacement);
      return unexpected(EditError{later, "overlaps an earlier replacement"});
    }
    out.append(tree.text.substr(copied, splice.start - copied));
    out += splice.text;
    copied = splice.end;
  }
  out.append(tree.text.substr(copied));

  Result<SyntaxTree, SyntaxError> edited = parse_syntax_tree(out);
  for (const Splice& splice : splices) {
    const ScalarReplacement& r = replacements[splice.replacement];
    if (!edited || !reads_back(*edited, r.path, r.value)) {
      return unexpected(EditError{splice.replacement, "the edited document does not read back"});
    }
  }
  return out;
}

}  // namespace quillbox::yaml
