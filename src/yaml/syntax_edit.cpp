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

std::vector<std::string_view> split_key_path(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t begin = 0;
  for (;;) {
    std::size_t dot = path.find('.', begin);
    out.push_back(
        path.substr(begin, dot == std::string_view::npos ? std::string_view::npos : dot - begin));
    if (dot == std::string_view::npos) return out;
    begin = dot + 1;
  }
}

std::string joined(std::span<const std::string_view> segments) {
  std::string out;
  for (std::string_view s : segments) out += (out.empty() ? "" : ".") + std::string(s);
  return out;
}

// The missing entries from `segments` on, one nesting level per segment, every line ended.
std::string nested_entries(std::span<const std::string_view> segments, std::size_t column,
                           const NodeWriter& write) {
  std::string out(column, ' ');
  out += string_scalar_text(segments.front(), false) + ":";
  if (segments.size() == 1) return out + write(column) + "\n";
  return out + "\n" + nested_entries(segments.subspan(1), column + 2, write);
}

std::size_t line_end_after(std::string_view text, std::size_t offset) {
  std::size_t nl = text.find('\n', offset);
  return nl == std::string_view::npos ? text.size() : nl + 1;
}

std::size_t line_start_of(std::string_view text, std::size_t offset) {
  while (offset > 0 && text[offset - 1] != '\n') --offset;
  return offset;
}

std::string splice_text(std::string_view text, std::size_t start, std::size_t end,
                        std::string_view replacement) {
  std::string out(text.substr(0, start));
  out += replacement;
  out += text.substr(end);
  return out;
}

// Where a block mapping's keys stand.
std::size_t key_column_of(const SyntaxTree& tree, const SyntaxNode& mapping) {
  return mapping.children.empty() ? 0 : tree.node(mapping.children.front()).start_mark.column;
}

struct KeyEntry {
  std::size_t key = kNoNode;
  std::size_t value = kNoNode;
};

Result<KeyEntry, std::string> find_key(const SyntaxTree& tree, const SyntaxNode& mapping,
                                       std::string_view segment, std::string_view so_far) {
  KeyEntry found;
  for (std::size_t i = 0; i + 1 < mapping.children.size(); i += 2) {
    const SyntaxNode& key = tree.node(mapping.children[i]);
    if (key.kind != SyntaxKind::Scalar || key.value != segment) continue;
    if (found.key != kNoNode) {
      return unexpected("key " + std::string(so_far) + " is defined more than once");
    }
    found = {mapping.children[i], mapping.children[i + 1]};
  }
  return found;
}

// The offset just after the colon that follows a key.
std::size_t colon_after(std::string_view text, std::size_t key_end) {
  std::size_t at = key_end;
  while (at < text.size() && text[at] != ':') ++at;
  return at < text.size() ? at + 1 : key_end;
}

// Replaces an empty flow mapping by the entries in block form.
std::string fill_empty_flow_mapping(const SyntaxTree& tree, const SyntaxNode& mapping,
                                    std::optional<std::size_t> key_column,
                                    std::span<const std::string_view> segments,
                                    const NodeWriter& write) {
  std::size_t start = mapping.start;
  if (!key_column) {
    std::string entries = nested_entries(segments, mapping.start_mark.column, write);
    entries.erase(0, mapping.start_mark.column);
    entries.pop_back();
    return splice_text(tree.text, start, mapping.end, entries);
  }
  while (start > 0 && (tree.text[start - 1] == ' ' || tree.text[start - 1] == '\t')) --start;
  std::string entries = nested_entries(segments, *key_column + 2, write);
  entries.pop_back();
  return splice_text(tree.text, start, mapping.end, "\n" + entries);
}

}  // namespace

Result<std::string, std::string> set_node_at_key_path(const SyntaxTree& tree, std::string_view path,
                                                      const NodeWriter& write) {
  std::vector<std::string_view> segments = split_key_path(path);
  std::string_view text = tree.text;
  if (tree.documents.empty() || tree.documents.front().root == kNoNode) {
    std::string out(text);
    if (!out.empty() && out.back() != '\n') out += '\n';
    return out + nested_entries(segments, 0, write);
  }
  std::size_t current = tree.documents.front().root;
  std::optional<std::size_t> key_column;  // of the key whose value `current` is
  for (std::size_t i = 0; i < segments.size(); ++i) {
    std::string so_far = joined(std::span(segments).first(i + 1));
    const SyntaxNode& mapping = tree.node(current);
    if (mapping.kind != SyntaxKind::Mapping) {
      if (i == 0) return unexpected(std::string("the document has no top mapping"));
      return unexpected(joined(std::span(segments).first(i)) + " is not a mapping");
    }
    if (mapping.collection_style == CollectionStyle::Flow) {
      if (mapping.children.empty()) {
        return fill_empty_flow_mapping(tree, mapping, key_column, std::span(segments).subspan(i),
                                       write);
      }
      return unexpected(
          (i == 0 ? std::string("the top mapping") : joined(std::span(segments).first(i))) +
          " is a flow mapping");
    }
    KeyEntry entry = TRY(find_key(tree, mapping, segments[i], so_far));
    std::size_t column = key_column_of(tree, mapping);
    if (entry.key == kNoNode) {
      std::size_t at = line_end_after(text, mapping.end);
      std::string insert = nested_entries(std::span(segments).subspan(i), column, write);
      if (at == text.size() && (text.empty() || text.back() != '\n')) insert = "\n" + insert;
      return splice_text(text, at, at, insert);
    }
    if (i + 1 == segments.size()) {
      const SyntaxNode& value = tree.node(entry.value);
      std::size_t from = colon_after(text, tree.node(entry.key).end);
      std::size_t to = std::max(value.end, from);
      return splice_text(text, from, to, write(column));
    }
    key_column = tree.node(entry.key).start_mark.column;
    current = entry.value;
  }
  return unexpected(std::string("the path is empty"));
}

Result<std::string, std::string> remove_mapping_entry(const SyntaxTree& tree,
                                                      std::string_view mapping_path,
                                                      std::string_view key) {
  if (tree.documents.empty() || tree.documents.front().root == kNoNode) {
    return unexpected(std::string("the document has no top mapping"));
  }
  std::size_t current = tree.documents.front().root;
  std::vector<std::string_view> segments = split_key_path(mapping_path);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const SyntaxNode& mapping = tree.node(current);
    if (mapping.kind != SyntaxKind::Mapping) return std::string(tree.text);
    KeyEntry entry =
        TRY(find_key(tree, mapping, segments[i], joined(std::span(segments).first(i + 1))));
    if (entry.key == kNoNode) return std::string(tree.text);
    current = entry.value;
  }
  const SyntaxNode& mapping = tree.node(current);
  if (mapping.kind != SyntaxKind::Mapping) return std::string(tree.text);
  if (mapping.collection_style == CollectionStyle::Flow) {
    if (mapping.children.empty()) return std::string(tree.text);
    return unexpected(std::string(mapping_path) + " is a flow mapping");
  }
  KeyEntry entry =
      TRY(find_key(tree, mapping, key, std::string(mapping_path) + "." + std::string(key)));
  if (entry.key == kNoNode) return std::string(tree.text);
  const SyntaxNode& key_node = tree.node(entry.key);
  std::size_t from = line_start_of(tree.text, key_node.start);
  if (tree.text.substr(from, key_node.start - from).find_first_not_of(' ') !=
      std::string_view::npos) {
    return unexpected("key " + std::string(mapping_path) + "." + std::string(key) +
                      " does not start its line");
  }
  std::size_t to = line_end_after(tree.text, std::max(tree.node(entry.value).end, key_node.end));
  return splice_text(tree.text, from, to, "");
}

Result<std::size_t, std::string> find_node_at_path(const SyntaxTree& tree, std::string_view path) {
  return TRY(locate(tree, path)).node;
}

std::string string_scalar_text(std::string_view value, bool in_flow) {
  GoYamlEmitter emitter;
  write_go_yaml_scalar(emitter, value, /*simple_key=*/true, 0);
  const std::string& text = emitter.output;
  if (in_flow && !text.empty() && text[0] != '"' && text[0] != '\'' && holds_flow_indicator(text)) {
    // A plain text is printable and on one line, so single quotes hold it as it is.
    std::string quoted = "'";
    for (char c : value) {
      quoted.push_back(c);
      if (c == '\'') quoted.push_back('\'');
    }
    return quoted + "'";
  }
  return std::move(emitter.output);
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
