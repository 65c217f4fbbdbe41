#include "cli/commands/config_document.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/gcc_false_positives.hpp"
#include "base/go_quote.hpp"
#include "core/config_secrets.hpp"
#include "json/go_number.hpp"
#include "yaml/scalar_resolve.hpp"
#include "yaml/syntax_edit.hpp"

namespace quillbox::cli {
namespace {

using yaml::kNoNode;
using yaml::ScalarStyle;
using yaml::SyntaxKind;
using yaml::SyntaxNode;
using yaml::SyntaxTree;

constexpr std::string_view kValueError = "cannot parse config value: ";

std::string value_error(std::string_view what) {
  return std::string(kValueError) + std::string(what);
}

std::string spaces(std::size_t n) { return std::string(n, ' '); }

std::vector<std::string_view> split_dots(std::string_view key) {
  std::vector<std::string_view> out;
  std::size_t begin = 0;
  for (;;) {
    std::size_t dot = key.find('.', begin);
    out.push_back(
        key.substr(begin, dot == std::string_view::npos ? std::string_view::npos : dot - begin));
    if (dot == std::string_view::npos) return out;
    begin = dot + 1;
  }
}

std::string join_dots(const std::vector<std::string_view>& segments, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += (i == 0 ? "" : ".") + std::string(segments[i]);
  return out;
}

// Lines with their endings.
std::vector<std::string_view> split_lines_kept(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t nl = text.find('\n', begin);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    out.push_back(text.substr(begin, end - begin));
    begin = end;
  }
  return out;
}

std::string_view without_ending(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  return line;
}

std::size_t leading_spaces(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}

bool is_blank(std::string_view line) {
  return std::all_of(line.begin(), line.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

std::size_t line_start(std::string_view text, std::size_t offset) {
  while (offset > 0 && text[offset - 1] != '\n') --offset;
  return offset;
}

// A string written as YAML: "" for nothing, a literal block for several lines, else one line.
ConfigNode string_node(std::string_view value) {
  ConfigNode node;
  if (value.find_first_not_of("\r\n") == std::string_view::npos) {
    node.text = "\"\"";
    return node;
  }
  if (value.find('\n') == std::string_view::npos) {
    node.text = yaml::string_scalar_text(value, false);
    if (node.text.starts_with('\'')) node.text = quote_go_string(value);
    return node;
  }
  std::size_t trailing = 0;
  while (trailing < value.size() && value[value.size() - 1 - trailing] == '\n') ++trailing;
  node.kind = ConfigNode::Kind::kBlockScalar;
  node.text = trailing == 0 ? "|-" : trailing == 1 ? "|" : "|+";
  std::string_view body = value.substr(0, value.size() - trailing);
  std::size_t begin = 0;
  for (;;) {
    std::size_t nl = body.find('\n', begin);
    std::string_view line =
        body.substr(begin, nl == std::string_view::npos ? std::string_view::npos : nl - begin);
    if (line.ends_with('\r')) line.remove_suffix(1);
    node.lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    begin = nl + 1;
  }
  for (std::size_t i = 1; i < trailing; ++i) node.lines.emplace_back();
  return node;
}

Result<ConfigNode, std::string> convert_scalar(const SyntaxTree& tree, const SyntaxNode& node,
                                               std::size_t index) {
  std::string value = node.value;
  if (node.style == ScalarStyle::Literal || node.style == ScalarStyle::Folded) {
    bool source_ends_with_break = node.end < tree.text.size() && tree.text[node.end] == '\n';
    if (!source_ends_with_break && value.ends_with('\n')) value.pop_back();
  }
  std::string_view source = tree.source(index);
  if (node.style == ScalarStyle::Plain && source.find('\n') != std::string_view::npos) {
    // A plain text over several lines keeps its line breaks (the value text was typed with
    // them), and the break that ends it.
    value.clear();
    for (std::string_view line : split_lines_kept(source)) {
      line = without_ending(line);
      std::size_t b = line.find_first_not_of(" \t");
      std::size_t e = line.find_last_not_of(" \t\r");
      if (!value.empty()) value += '\n';
      if (b != std::string_view::npos) value += line.substr(b, e - b + 1);
    }
    if (node.end < tree.text.size() && tree.text[node.end] == '\n') value += '\n';
  }
  ConfigNode out;
  if (node.style == ScalarStyle::Plain) {
    yaml::ResolvedScalar r = yaml::resolve_go_yaml_scalar(value);
    switch (r.kind) {
      case yaml::ResolvedScalar::Kind::Int:
        out.text = std::to_string(r.int_value);
        return out;
      case yaml::ResolvedScalar::Kind::Uint:
        out.text = std::to_string(r.uint_value);
        return out;
      case yaml::ResolvedScalar::Kind::Bool:
        out.text = r.boolean ? "true" : "false";
        return out;
      case yaml::ResolvedScalar::Kind::Null:
        out.text = "null";
        return out;
      case yaml::ResolvedScalar::Kind::Float:
        out.text = std::isfinite(r.float_value) ? json::format_go_float(r.float_value, 'g', -1)
                                                : std::string(tree.source(index));
        return out;
      case yaml::ResolvedScalar::Kind::Timestamp:
        out.text = value;
        return out;
      case yaml::ResolvedScalar::Kind::String:
        break;
    }
  }
  out = string_node(value);
  if (out.kind == ConfigNode::Kind::kBlockScalar) {
    // The block must read back as the text (a first line indented deeper than the next cannot).
    std::string probe = "v:" + out.write_after_key(0) + "\n";
    auto parsed = yaml::parse_syntax_tree(probe);
    if (!parsed) return unexpected(value_error(core::describe_syntax_error(parsed.error())));
    auto at = yaml::find_node_at_path(*parsed, "v");
    if (!at || parsed->node(*at).kind != SyntaxKind::Scalar) {
      return unexpected(value_error("unsupported YAML scalar"));
    }
  }
  return out;
}

Result<ConfigNode, std::string> convert_node(const SyntaxTree& tree, std::size_t index) {
  const SyntaxNode& node = tree.node(index);
  if (node.kind == SyntaxKind::Alias) {
    ConfigNode out;
    out.kind = ConfigNode::Kind::kAlias;
    out.alias = node.anchor;
    return out;
  }
  if (!node.tag.empty()) return unexpected(value_error("unsupported YAML node"));
  if (node.kind == SyntaxKind::Scalar) return convert_scalar(tree, node, index);
  ConfigNode out;
  if (node.kind == SyntaxKind::Mapping) {
    out.kind = ConfigNode::Kind::kMapping;
    for (std::size_t i = 0; i + 1 < node.children.size(); i += 2) {
      const SyntaxNode& key = tree.node(node.children[i]);
      if (key.kind != SyntaxKind::Scalar) {
        return unexpected(value_error("mapping key is not scalar"));
      }
      std::string key_text = key.style == ScalarStyle::Plain && key.tag.empty()
                                 ? std::string(tree.source(node.children[i]))
                                 : yaml::string_scalar_text(key.value, false);
      if (key_text.find('\n') != std::string::npos) {
        return unexpected(value_error("unsupported YAML mapping"));
      }
      out.keys.push_back(std::move(key_text));
      out.items.push_back(TRY(convert_node(tree, node.children[i + 1])));
    }
    return out;
  }
  out.kind = ConfigNode::Kind::kSequence;
  for (std::size_t item : node.children) out.items.push_back(TRY(convert_node(tree, item)));
  return out;
}

// A sequence item's text after its "-" at `dash_column`.
std::string write_item(const ConfigNode& item, std::size_t dash_column) {
  if (item.kind == ConfigNode::Kind::kMapping && !item.keys.empty()) {
    std::string out;
    for (std::size_t i = 0; i < item.keys.size(); ++i) {
      out += (i == 0 ? " " : "\n" + spaces(dash_column + 2)) + item.keys[i] + ":" +
             item.items[i].write_after_key(dash_column + 2);
    }
    return out;
  }
  return item.write_after_key(dash_column);
}

// Drops the first `count` bytes of a line; a line too short, or a cut inside a character, gives
// the empty line.
std::string_view cut_columns(std::string_view line, std::size_t count) {
  if (line.size() < count) return {};
  if (count < line.size() && (static_cast<unsigned char>(line[count]) & 0xC0) == 0x80) return {};
  return line.substr(count);
}

// The block scalars inside a node, rewritten in the document text: a header without explicit
// indentation, and content two columns deeper than the header's line.
std::string rewrite_block_scalars(const SyntaxTree& tree, std::size_t root, std::size_t from,
                                  std::size_t to) {
  struct Edit {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string text;
  };
  std::vector<Edit> edits;
  std::vector<std::size_t> pending{root};
  while (!pending.empty()) {
    std::size_t index = pending.back();
    pending.pop_back();
    const SyntaxNode& node = tree.node(index);
    for (std::size_t child : node.children) pending.push_back(child);
    if (node.kind != SyntaxKind::Scalar ||
        (node.style != ScalarStyle::Literal && node.style != ScalarStyle::Folded)) {
      continue;
    }
    std::string_view text = tree.text;
    std::size_t header_end = node.content_start;
    while (header_end < text.size() && text[header_end] != ' ' && text[header_end] != '\t' &&
           text[header_end] != '\n' && text[header_end] != '\r') {
      ++header_end;
    }
    std::size_t trailing = 0;
    while (trailing < node.value.size() && node.value[node.value.size() - 1 - trailing] == '\n') {
      ++trailing;
    }
    std::string header = node.style == ScalarStyle::Literal ? "|" : ">";
    header += trailing == 0 ? "-" : trailing == 1 ? "" : "+";
    std::size_t header_line = line_start(text, node.content_start);
    std::size_t header_indent = leading_spaces(text.substr(header_line));
    std::size_t content_begin = text.find('\n', header_end);
    if (content_begin == std::string_view::npos || content_begin >= node.end) {
      edits.push_back({node.content_start, header_end, header});
      continue;
    }
    ++content_begin;
    std::string_view content = text.substr(content_begin, node.end - content_begin);
    std::vector<std::string_view> lines;
    std::size_t begin = 0;
    std::size_t min_indent = std::numeric_limits<std::size_t>::max();
    for (;;) {
      std::size_t nl = content.find('\n', begin);
      std::string_view line =
          content.substr(begin, nl == std::string_view::npos ? std::string_view::npos : nl - begin);
      lines.push_back(line);
      if (!is_blank(line)) min_indent = std::min(min_indent, leading_spaces(line));
      if (nl == std::string_view::npos) break;
      begin = nl + 1;
    }
    std::string rewritten = header;
    rewritten += text.substr(header_end, content_begin - header_end);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) rewritten += '\n';
      if (is_blank(lines[i])) continue;
      rewritten += spaces(header_indent + 2 + leading_spaces(lines[i]) - min_indent);
      rewritten += lines[i].substr(leading_spaces(lines[i]));
    }
    edits.push_back({node.content_start, node.end, std::move(rewritten)});
  }
  std::sort(edits.begin(), edits.end(),
            [](const Edit& a, const Edit& b) { return a.start < b.start; });
  std::string out;
  std::size_t copied = from;
  for (const Edit& edit : edits) {
    if (edit.start < copied || edit.end > to) continue;
    out.append(tree.text.substr(copied, edit.start - copied));
    out += edit.text;
    copied = edit.end;
  }
  out.append(tree.text.substr(copied, to - copied));
  return out;
}

bool is_sequence_item(std::string_view trimmed) {
  return trimmed == "-" || trimmed.starts_with("- ");
}

bool opens_block_scalar(std::string_view body) {
  while (!body.empty() && (body.back() == ' ' || body.back() == '\t' || body.back() == '\r')) {
    body.remove_suffix(1);
  }
  std::size_t space = body.find_last_of(" \t");
  std::string_view word = space == std::string_view::npos ? body : body.substr(space + 1);
  if (word.empty() || (word[0] != '|' && word[0] != '>')) return false;
  return word.substr(1).find_first_not_of("+-0123456789") == std::string_view::npos;
}

const SyntaxNode* mapping_value(const SyntaxTree& tree, const SyntaxNode& mapping,
                                std::string_view key, std::size_t* index = nullptr) {
  for (std::size_t i = 0; i + 1 < mapping.children.size(); i += 2) {
    const SyntaxNode& k = tree.node(mapping.children[i]);
    if (k.kind == SyntaxKind::Scalar && k.value == key) {
      if (index != nullptr) *index = mapping.children[i + 1];
      return &tree.node(mapping.children[i + 1]);
    }
  }
  return nullptr;
}

std::optional<std::size_t> parse_item_index(std::string_view segment) {
  if (segment.starts_with('+')) segment.remove_prefix(1);
  if (segment.empty() || segment.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : segment) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return static_cast<std::size_t>(value);
}

// The node at the key through mappings only; kNoNode when a segment is missing or the way
// passes something other than a mapping.
std::size_t node_through_mappings(const SyntaxTree& tree,
                                  const std::vector<std::string_view>& segments,
                                  std::size_t count) {
  if (tree.documents.empty()) return kNoNode;
  std::size_t current = tree.documents.front().root;
  for (std::size_t i = 0; i < count; ++i) {
    if (current == kNoNode || tree.node(current).kind != SyntaxKind::Mapping) return kNoNode;
    std::size_t next = kNoNode;
    if (mapping_value(tree, tree.node(current), segments[i], &next) == nullptr) return kNoNode;
    current = next;
  }
  return current;
}

}  // namespace

std::string ConfigNode::write_after_key(std::size_t key_column) const {
  switch (kind) {
    case Kind::kScalar:
      return " " + text;
    case Kind::kBlockScalar: {
      std::string out = " " + text;
      for (const std::string& line : lines) {
        out += "\n";
        if (!line.empty()) out += spaces(key_column + 2) + line;
      }
      return out;
    }
    case Kind::kAlias:
      return " *" + alias;
    case Kind::kMapping: {
      if (keys.empty()) return " {}";
      std::string out;
      for (std::size_t i = 0; i < keys.size(); ++i) {
        out += "\n" + spaces(key_column + 2) + keys[i] + ":" +
               items[i].write_after_key(key_column + 2);
      }
      return out;
    }
    case Kind::kSequence: {
      if (items.empty()) return " []";
      std::string out;
      for (const ConfigNode& item : items) {
        out += "\n" + spaces(key_column + 2) + "-" + write_item(item, key_column + 2);
      }
      return out;
    }
  }
  return {};
}

Result<ConfigNode, std::string> parse_config_value(std::string_view value_text) {
  if (value_text.empty()) {
    ConfigNode empty;
    empty.text = "\"\"";
    return empty;
  }
  auto tree = yaml::parse_syntax_tree(value_text);
  if (!tree) return unexpected(value_error(core::describe_syntax_error(tree.error())));
  if (tree->documents.empty()) return unexpected(value_error("missing YAML value"));
  std::size_t root = tree->documents.front().root;
  if (root == kNoNode || tree->node(root).kind == SyntaxKind::Alias ||
      !tree->node(root).tag.empty()) {
    return unexpected(value_error("unsupported YAML node"));
  }
  return convert_node(*tree, root);
}

std::string render_config_node(const SyntaxTree& tree, std::size_t index) {
  const SyntaxNode& node = tree.node(index);
  std::string_view text = tree.text;
  if (node.kind == SyntaxKind::Alias || !node.tag.empty()) {
    std::vector<std::string_view> lines;
    std::string_view source = tree.source(index);
    std::size_t begin = 0;
    for (;;) {
      std::size_t nl = source.find('\n', begin);
      lines.push_back(
          source.substr(begin, nl == std::string_view::npos ? std::string_view::npos : nl - begin));
      if (nl == std::string_view::npos) break;
      begin = nl + 1;
    }
    std::size_t first = 0;
    while (first < lines.size() && is_blank(lines[first])) ++first;
    std::size_t m = std::numeric_limits<std::size_t>::max();
    for (std::size_t i = first + 1; i < lines.size(); ++i) {
      std::string_view t = lines[i].substr(leading_spaces(lines[i]));
      if (!is_blank(lines[i]) && !t.starts_with('#')) m = std::min(m, leading_spaces(lines[i]));
    }
    std::size_t cut = m == std::numeric_limits<std::size_t>::max() || m < 2 ? 0 : m - 2;
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) out += "\n";
      out += i <= first ? lines[i] : cut_columns(lines[i], cut);
    }
    return out;
  }
  // A collection whose anchor or tag stands on the line above starts, for the cut, where its
  // first entry does.
  std::size_t anchor_point = node.start;
  if (!node.children.empty() && node.collection_style == yaml::CollectionStyle::Block) {
    std::size_t first = tree.node(node.children.front()).start;
    if (text.substr(node.start, first - node.start).find('\n') != std::string_view::npos) {
      anchor_point = first;
    }
  }
  std::size_t start_line = line_start(text, node.start);
  std::size_t column = anchor_point - line_start(text, anchor_point);
  std::string body = rewrite_block_scalars(tree, index, node.start, node.end);
  std::string out;
  std::size_t begin = 0;
  for (bool first = true;; first = false) {
    std::size_t nl = body.find('\n', begin);
    std::string_view line = std::string_view(body).substr(
        begin, nl == std::string::npos ? std::string_view::npos : nl - begin);
    if (!first) out += "\n";
    out += first ? line : cut_columns(line, column);
    if (nl == std::string::npos) break;
    begin = nl + 1;
  }
  std::vector<std::string> comments;
  std::size_t at = start_line;
  while (at > 0) {
    std::size_t prev = line_start(text, at - 1);
    std::string_view line = without_ending(text.substr(prev, at - prev));
    at = prev;
    if (is_blank(line)) continue;
    std::size_t indent = leading_spaces(line);
    if (line.substr(indent).starts_with('#') && indent >= column) {
      comments.emplace_back(line.substr(indent));
      continue;
    }
    break;
  }
  std::string prefix;
  for (auto it = comments.rbegin(); it != comments.rend(); ++it) prefix += *it + "\n";
  return prefix + out;
}

// g++ 12 -O3: the column inside the optional (see the header).
QUILLBOX_GCC_UNINIT_FALSE_POSITIVE_BEGIN
std::string normalize_yaml_indentation(std::string_view text) {
  struct Level {
    std::size_t indent = 0;
    std::size_t level = 0;
    bool by_item = false;
  };
  struct Block {
    std::size_t opened_at = 0;  // the header line's indentation in the input
    std::size_t new_indent = 0;
    std::optional<std::size_t> first_content;
  };
  std::vector<Level> stack;
  std::optional<Block> block;
  std::vector<std::string> held;  // comments, without their indentation, with their endings
  std::optional<std::size_t> colon_key_column;  // the previous content line ended with ":"
  std::string out;
  out.reserve(text.size());
  for (std::string_view line : split_lines_kept(text)) {
    std::string_view body = without_ending(line);
    std::string_view ending = line.substr(body.size());
    if (is_blank(body)) {
      out += line;
      continue;
    }
    std::size_t w = leading_spaces(body);
    std::string_view trimmed = body.substr(w);
    if (block) {
      if (w > block->opened_at) {
        if (!block->first_content) block->first_content = w;
        std::size_t extra = w > *block->first_content ? w - *block->first_content : 0;
        out += spaces(block->new_indent + 2 + extra);
        out += trimmed;
        out += ending;
        continue;
      }
      block.reset();
    }
    if (trimmed.starts_with('#')) {
      held.emplace_back(std::string(trimmed) + std::string(ending));
      continue;
    }
    bool item = is_sequence_item(trimmed);
    while (!stack.empty() && (stack.back().indent > w ||
                              (stack.back().indent == w && stack.back().by_item && !item))) {
      stack.pop_back();
    }
    std::size_t level = 0;
    if (!stack.empty() && stack.back().indent == w) {
      level = stack.back().level;
    } else {
      level = stack.empty() ? 0 : stack.back().level + 1;
      stack.push_back({w, level, false});
    }
    if (item && colon_key_column && *colon_key_column == w) {
      ++level;
      stack.push_back({w, level, true});
    }
    for (const std::string& comment : held) out += spaces(2 * level) + comment;
    held.clear();
    out += spaces(2 * level);
    std::size_t key_column = w;
    bool item_with_text = false;
    std::size_t text_at = item ? trimmed.find_first_not_of(' ', 1) : std::string_view::npos;
    if (text_at != std::string_view::npos) {
      // One space after the dash, so that the item's mapping keys line up on the next lines.
      item_with_text = true;
      key_column = w + text_at;
      stack.push_back({key_column, level + 1, false});
      out += "- ";
      out += trimmed.substr(text_at);
    } else {
      out += trimmed;
    }
    out += ending;
    std::string_view right = trimmed;
    while (!right.empty() &&
           (right.back() == ' ' || right.back() == '\t' || right.back() == '\r')) {
      right.remove_suffix(1);
    }
    colon_key_column.reset();
    if (right.ends_with(':')) colon_key_column = key_column;
    if (opens_block_scalar(trimmed)) {
      block = Block{w, 2 * level + (item_with_text ? 2 : 0), std::nullopt};
    }
  }
  for (const std::string& comment : held) out += comment;
  return out;
}
QUILLBOX_GCC_UNINIT_FALSE_POSITIVE_END

std::string strip_line_comment(std::string_view text, std::size_t line_number) {
  std::vector<std::string_view> lines = split_lines_kept(text);
  std::size_t index = line_number == 0 ? 0 : line_number - 1;
  if (index >= lines.size()) return std::string(text);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != index) {
      out += lines[i];
      continue;
    }
    std::string_view body = without_ending(lines[i]);
    bool in_double = false;
    bool in_single = false;
    std::size_t cut = std::string_view::npos;
    for (std::size_t k = 0; k < body.size(); ++k) {
      char c = body[k];
      if (in_double) {
        if (c == '\\') {
          ++k;
        } else if (c == '"') {
          in_double = false;
        }
        continue;
      }
      if (in_single) {
        if (c == '\'') in_single = false;
        continue;
      }
      if (c == '"') {
        in_double = true;
      } else if (c == '\'') {
        in_single = true;
      } else if (c == '#' && k > 0 &&
                 (body[k - 1] == ' ' || body[k - 1] == '\t' || body[k - 1] == '\n' ||
                  body[k - 1] == '\f' || body[k - 1] == '\r')) {
        cut = k;
        break;
      }
    }
    if (cut == std::string_view::npos) {
      out += lines[i];
      continue;
    }
    std::string_view kept = body.substr(0, cut);
    while (!kept.empty() && (kept.back() == ' ' || kept.back() == '\t' || kept.back() == '\r' ||
                             kept.back() == '\f')) {
      kept.remove_suffix(1);
    }
    out += kept;
    if (lines[i].ends_with('\n')) out += '\n';
  }
  return out;
}

namespace {

// A flow mapping with entries on the way of an edit is rewritten in block form, so that the
// editor can add to it; its meaning stays, its comments and scalar spellings do not.
Result<std::optional<std::string>, std::string> blockify_flow_mapping(
    const SyntaxTree& tree, const std::vector<std::string_view>& segments, std::size_t count) {
  std::size_t index = count == 0 ? (tree.documents.empty() ? kNoNode : tree.documents.front().root)
                                 : node_through_mappings(tree, segments, count);
  if (index == kNoNode) return std::optional<std::string>();
  const SyntaxNode& node = tree.node(index);
  if (node.kind != SyntaxKind::Mapping || node.collection_style != yaml::CollectionStyle::Flow ||
      node.children.empty() || !node.tag.empty() || !node.anchor.empty()) {
    return std::optional<std::string>();
  }
  ConfigNode block = TRY(parse_config_value(tree.source(index)));
  if (count > 0) {
    return std::optional(
        TRY(yaml::set_node_at_key_path(tree, join_dots(segments, count), [&](std::size_t column) {
          return block.write_after_key(column);
        })));
  }
  std::string entries;
  for (std::size_t i = 0; i < block.keys.size(); ++i) {
    if (i > 0) entries += "\n";
    entries += block.keys[i] + ":" + block.items[i].write_after_key(0);
  }
  std::string out(tree.text.substr(0, node.start));
  out += entries;
  out += tree.text.substr(node.end);
  return std::optional(std::move(out));
}

}  // namespace

Result<std::string, std::string> prepare_parent_mappings(std::string text, std::string_view key) {
  std::vector<std::string_view> segments = split_dots(key);
  auto fail = [&](std::string why) { return "cannot set " + std::string(key) + ": " + why; };
  for (std::size_t count = 0; count < segments.size(); ++count) {
    auto tree = yaml::parse_syntax_tree(text);
    if (!tree) return unexpected(fail(core::describe_syntax_error(tree.error())));
    auto blocked = blockify_flow_mapping(*tree, segments, count);
    if (!blocked) return unexpected(fail(blocked.error()));
    if (*blocked) {
      text = std::move(**blocked);
      tree = yaml::parse_syntax_tree(text);
      if (!tree) return unexpected(fail(core::describe_syntax_error(tree.error())));
    }
    if (count == 0) continue;
    std::size_t node = node_through_mappings(*tree, segments, count);
    if (node == kNoNode) continue;
    const SyntaxNode& found = tree->node(node);
    if (found.kind == SyntaxKind::Mapping && found.tag.empty()) continue;
    auto edited = yaml::set_node_at_key_path(*tree, join_dots(segments, count),
                                             [](std::size_t) { return std::string(" {}"); });
    if (!edited) return unexpected(fail(edited.error()));
    text = std::move(*edited);
  }
  return text;
}

bool is_scalar_root_document(const SyntaxTree& tree, std::string_view text) {
  if (!tree.documents.empty() && tree.documents.front().root != kNoNode) {
    // An empty document ("---" alone) reads as an empty plain scalar: no root node of its own.
    const SyntaxNode& root = tree.node(tree.documents.front().root);
    bool empty = root.kind == SyntaxKind::Scalar && root.start == root.end && root.tag.empty() &&
                 root.anchor.empty();
    if (!empty) return false;
  }
  for (std::string_view line : split_lines_kept(text)) {
    std::string_view body = without_ending(line);
    while (!body.empty() && (body.back() == ' ' || body.back() == '\t' || body.back() == '\r')) {
      body.remove_suffix(1);
    }
    if (body == "---" || body.starts_with("--- ") || body.starts_with("---\t")) return true;
  }
  return false;
}

Result<ConfigLookup, ConfigLookupError> lookup_config_node(const SyntaxTree& tree,
                                                           std::string_view key) {
  auto not_found = [](std::string_view name) {
    return unexpected(ConfigLookupError{"key " + std::string(name) + " not found", true});
  };
  std::vector<std::string_view> segments = split_dots(key);
  for (std::string_view segment : segments) {
    if (segment.empty()) return not_found(key);
  }
  std::size_t current = tree.documents.empty() ? kNoNode : tree.documents.front().root;
  if (current == kNoNode || tree.node(current).kind != SyntaxKind::Mapping ||
      mapping_value(tree, tree.node(current), segments[0], &current) == nullptr) {
    return not_found(segments[0]);
  }
  for (std::size_t i = 1; i < segments.size(); ++i) {
    const SyntaxNode& node = tree.node(current);
    std::size_t next = kNoNode;
    bool tagged = !node.tag.empty();
    if (node.kind == SyntaxKind::Mapping) {
      mapping_value(tree, node, segments[i], &next);
    } else if (node.kind == SyntaxKind::Sequence) {
      std::optional<std::size_t> at = parse_item_index(segments[i]);
      if (at && *at < node.children.size()) next = node.children[*at];
    } else if (!tagged) {
      return unexpected(ConfigLookupError{"cannot access key " + std::string(segments[i]) +
                                          ": parent is a scalar node, not a mapping"});
    }
    if (next == kNoNode) return not_found(join_dots(segments, i + 1));
    current = next;
  }
  const SyntaxNode& found = tree.node(current);
  if (found.kind == SyntaxKind::Scalar) return ConfigLookup{found.value, true};
  if (found.kind == SyntaxKind::Alias) return ConfigLookup{found.anchor, true};
  return ConfigLookup{render_config_node(tree, current), false};
}

std::optional<std::size_t> scalar_line_at(const SyntaxTree& tree, std::string_view key) {
  std::vector<std::string_view> segments = split_dots(key);
  std::size_t node = node_through_mappings(tree, segments, segments.size());
  if (node == kNoNode || tree.node(node).kind != SyntaxKind::Scalar) return std::nullopt;
  return tree.node(node).start_mark.line;
}

}  // namespace quillbox::cli
