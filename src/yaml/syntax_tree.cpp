#include "yaml/syntax_tree.hpp"

#include <algorithm>
#include <utility>

namespace quillbox::yaml {

namespace {

bool is_break(char c) { return c == '\n' || c == '\r'; }
bool is_white(char c) { return c == ' ' || c == '\t' || is_break(c); }
bool is_flow_indicator(char c) { return c == ',' || c == '[' || c == ']' || c == '{' || c == '}'; }

// libyaml's resolved tag in its written short form, for the rare node whose tag cannot be
// found in the text.
std::string short_tag(std::string_view tag) {
  constexpr std::string_view kCore = "tag:yaml.org,2002:";
  if (tag.starts_with(kCore)) return "!!" + std::string(tag.substr(kCore.size()));
  return std::string(tag);
}

struct Properties {
  std::string_view tag;  // as written
  std::size_t content_start = 0;
};

// The anchor and tag that open a node's text, in either order, separated by white space or
// comments. libyaml gives their values but not the tag as written (it expands "%TAG" handles).
Properties scan_properties(std::string_view text, std::size_t pos, std::size_t limit, bool flow) {
  Properties out;
  auto skip_separation = [&](std::size_t p) {
    while (p < limit) {
      if (is_white(text[p])) {
        ++p;
      } else if (text[p] == '#') {
        while (p < limit && !is_break(text[p])) ++p;
      } else {
        break;
      }
    }
    return p;
  };
  auto token_end = [&](std::size_t p) {
    while (p < limit && !is_white(text[p]) && !(flow && is_flow_indicator(text[p]))) ++p;
    return p;
  };
  std::size_t after = pos;
  for (int k = 0; k < 2; ++k) {
    std::size_t p = k == 0 ? pos : skip_separation(after);
    if (p >= limit) break;
    if (text[p] == '&') {
      after = token_end(p + 1);
    } else if (text[p] == '!') {
      std::size_t end = p + 1;
      if (end < limit && text[end] == '<') {
        while (end < limit && text[end] != '>') ++end;
        end = std::min(end + 1, limit);
      } else {
        end = token_end(end);
      }
      out.tag = text.substr(p, end - p);
      after = end;
    } else {
      break;
    }
  }
  std::size_t content = after;
  while (content < limit && is_white(text[content])) ++content;
  out.content_start = content;
  return out;
}

// A block scalar's text ends with its last non-empty line; libyaml's end mark lies at the next
// token, past trailing blank lines.
std::size_t block_scalar_end(std::string_view text, std::size_t content_start,
                             std::size_t event_end) {
  std::size_t header = content_start;
  while (header < event_end && text[header] != '|' && text[header] != '>') ++header;
  if (header >= event_end) return event_end;
  std::size_t header_end = header + 1;
  while (header_end < event_end && header_end < header + 3 &&
         std::string_view("+-123456789").find(text[header_end]) != std::string_view::npos) {
    ++header_end;
  }
  std::size_t header_line_end = header_end;
  while (header_line_end < event_end && !is_break(text[header_line_end])) ++header_line_end;
  std::size_t end = event_end;
  while (end > header_line_end && is_white(text[end - 1])) --end;
  if (end <= header_line_end) return header_end;
  while (end < event_end && !is_break(text[end])) ++end;
  return end;
}

class TreeBuilder {
 public:
  TreeBuilder(std::string_view text, const SyntaxTreeOptions& options)
      : reader_(text), options_(options) {
    tree_.text = text;
  }

  Result<SyntaxTree, SyntaxError> build() {
    for (;;) {
      Event event = TRY(reader_.next());
      switch (event.kind) {
        case EventKind::StreamStart:
          break;
        case EventKind::StreamEnd:
          return std::move(tree_);
        case EventKind::DocumentStart:
          if (tree_.documents.size() >= options_.max_documents) return std::move(tree_);
          tree_.documents.emplace_back();
          tree_.documents.back().start = event.start;
          tree_.documents.back().explicit_start = !event.implicit;
          break;
        case EventKind::DocumentEnd:
          tree_.documents.back().end = event.end;
          tree_.documents.back().explicit_end = !event.implicit;
          if (tree_.documents.size() >= options_.max_documents) return std::move(tree_);
          break;
        case EventKind::Scalar:
          add_scalar(event);
          break;
        case EventKind::Alias:
          add_alias(event);
          break;
        case EventKind::SequenceStart:
        case EventKind::MappingStart:
          add_collection(event);
          if (open_.size() > options_.max_depth) {
            SyntaxError error;
            error.kind = SyntaxErrorKind::DepthLimit;
            error.problem = "exceeded max depth of " + std::to_string(options_.max_depth);
            error.problem_mark = event.start;
            return unexpected(std::move(error));
          }
          break;
        case EventKind::SequenceEnd:
        case EventKind::MappingEnd:
          close_collection(event);
          break;
      }
    }
  }

 private:
  EventReader reader_;
  SyntaxTreeOptions options_;
  SyntaxTree tree_;
  std::vector<std::size_t> open_;  // collections being read, innermost last

  bool in_flow() const {
    return !open_.empty() && tree_.nodes[open_.back()].collection_style == CollectionStyle::Flow;
  }

  std::size_t add_node(const Event& event, SyntaxKind kind) {
    std::size_t index = tree_.nodes.size();
    SyntaxNode& node = tree_.nodes.emplace_back();
    node.kind = kind;
    node.start = event.start.offset;
    node.end = std::max(event.end.offset, node.start);
    node.start_mark = event.start;
    node.content_start = node.start;
    node.anchor = event.anchor;
    if (kind != SyntaxKind::Alias && (!event.anchor.empty() || !event.tag.empty())) {
      Properties properties =
          scan_properties(tree_.text, node.start, node.end,
                          in_flow() || event.collection_style == CollectionStyle::Flow);
      node.content_start = properties.content_start;
      if (!event.tag.empty()) {
        node.tag = properties.tag.empty() ? short_tag(event.tag) : std::string(properties.tag);
      }
    }
    SyntaxDocument& document = tree_.documents.back();
    if (open_.empty()) {
      document.root = index;
    } else {
      tree_.nodes[open_.back()].children.push_back(index);
    }
    if (kind != SyntaxKind::Alias && !event.anchor.empty()) {
      document.anchors[event.anchor].push_back(index);
    }
    return index;
  }

  void add_scalar(const Event& event) {
    std::size_t index = add_node(event, SyntaxKind::Scalar);
    SyntaxNode& node = tree_.nodes[index];
    node.style = event.scalar_style;
    node.value = event.value;
    if (node.style == ScalarStyle::Literal || node.style == ScalarStyle::Folded) {
      node.end = block_scalar_end(tree_.text, node.content_start, node.end);
    }
  }

  void add_alias(const Event& event) {
    std::size_t index = add_node(event, SyntaxKind::Alias);
    const auto& anchors = tree_.documents.back().anchors;
    if (auto found = anchors.find(event.anchor); found != anchors.end()) {
      tree_.nodes[index].alias_target = found->second.back();
    }
  }

  void add_collection(const Event& event) {
    SyntaxKind kind =
        event.kind == EventKind::MappingStart ? SyntaxKind::Mapping : SyntaxKind::Sequence;
    // The style decides the properties' scan, so it is set before the node is added.
    std::size_t index = tree_.nodes.size();
    add_node(event, kind);
    tree_.nodes[index].collection_style = event.collection_style;
    open_.push_back(index);
  }

  void close_collection(const Event& event) {
    std::size_t index = open_.back();
    open_.pop_back();
    SyntaxNode& node = tree_.nodes[index];
    if (node.collection_style == CollectionStyle::Flow) {
      node.end = event.end.offset;
    } else {
      node.end = node.children.empty() ? node.content_start : tree_.nodes[node.children.back()].end;
    }
  }
};

}  // namespace

Result<SyntaxTree, SyntaxError> parse_syntax_tree(std::string_view text,
                                                  const SyntaxTreeOptions& options) {
  return TreeBuilder(text, options).build();
}

}  // namespace quillbox::yaml
