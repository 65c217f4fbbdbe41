#include "yaml/go_yaml_document.hpp"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace quillbox::yaml {

namespace {

bool is_break(char c) { return c == '\n' || c == '\r'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_flow_indicator(char c) { return c == ',' || c == '[' || c == ']' || c == '{' || c == '}'; }
bool is_anchor_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// A single pass over the text that tracks what libyaml's scanner tracks for nesting: the flow
// level, the stack of block indentation columns and the pending simple key. It skips scalars
// and comments without looking inside them.
class DepthScanner {
 public:
  DepthScanner(std::string_view text, std::size_t document) : t_(text), target_(document) {}

  std::optional<DepthViolation> run() {
    if (t_.size() >= 3 && t_.substr(0, 3) == "\xEF\xBB\xBF") i_ = 3;
    while (i_ < t_.size() && !violation_) step();
    return violation_;
  }

 private:
  std::string_view t_;
  std::size_t target_;
  std::size_t i_ = 0;
  std::size_t line_ = 0;
  std::size_t column_ = 0;  // in characters
  std::size_t flow_ = 0;
  std::vector<long> indents_;
  long indent_ = -1;
  bool key_pending_ = false;
  std::size_t key_column_ = 0;
  std::size_t key_line_ = 0;  // the line at which a key last could start
  bool key_allowed_ = true;
  bool plain_open_ = false;  // a block plain scalar ran to the end of its line
  bool has_content_ = false;
  std::size_t document_ = 0;
  std::optional<DepthViolation> violation_;

  char at(std::size_t i) const { return i < t_.size() ? t_[i] : '\0'; }
  bool blank_or_end(std::size_t i) const {
    return i >= t_.size() || is_blank(t_[i]) || is_break(t_[i]);
  }

  void advance() {
    if ((static_cast<unsigned char>(t_[i_]) & 0xC0) != 0x80) ++column_;
    ++i_;
  }

  void line_break() {
    i_ += (t_[i_] == '\r' && at(i_ + 1) == '\n') ? 2 : 1;
    ++line_;
    column_ = 0;
    key_pending_ = false;
    if (flow_ == 0) key_allowed_ = true;
  }

  void skip_to_line_end() {
    while (i_ < t_.size() && !is_break(t_[i_])) advance();
  }

  std::size_t printed_line() const { return line_ != 0 ? line_ + 1 : 0; }

  void report(std::size_t line) {
    if (document_ == target_) violation_ = DepthViolation{i_, line};
  }

  void save_key() {
    if (flow_ != 0 || !key_allowed_) return;
    if (!key_pending_) {
      key_pending_ = true;
      key_column_ = column_;
    }
    key_line_ = line_;
  }

  void push_indent(std::size_t column) {
    if (indent_ >= static_cast<long>(column)) return;
    indents_.push_back(indent_);
    indent_ = static_cast<long>(column);
    if (indents_.size() > kGoYamlMaxDepth) report(key_line_ != 0 ? key_line_ + 1 : printed_line());
  }

  void unroll(std::size_t column) {
    while (indent_ > static_cast<long>(column)) {
      if (indents_.empty()) {
        indent_ = -1;
        break;
      }
      indent_ = indents_.back();
      indents_.pop_back();
    }
  }

  bool at_document_marker() const {
    if (column_ != 0 || i_ + 3 > t_.size()) return false;
    std::string_view three = t_.substr(i_, 3);
    return (three == "---" || three == "...") && blank_or_end(i_ + 3);
  }

  void step() {
    char c = t_[i_];
    if (is_blank(c)) return advance();
    if (is_break(c)) return line_break();
    if (c == '#') {
      plain_open_ = false;
      return skip_to_line_end();
    }
    if (flow_ == 0) {
      if (at_document_marker()) return document_marker();
      if (static_cast<long>(column_) < indent_) unroll(column_);
      if (plain_open_ && static_cast<long>(column_) > indent_) return skip_to_line_end();
      if (c == '%' && column_ == 0 && !has_content_) return skip_to_line_end();
    }
    plain_open_ = false;
    has_content_ = true;
    token(c);
  }

  void document_marker() {
    plain_open_ = false;
    if (t_[i_] == '.' || has_content_) {
      if (document_ == target_) {
        i_ = t_.size();  // the document asked for ends here
        return;
      }
      ++document_;
      indents_.clear();
      indent_ = -1;
      key_pending_ = false;
      has_content_ = false;
    }
    for (int k = 0; k < 3; ++k) advance();
    key_allowed_ = false;
  }

  void token(char c) {
    switch (c) {
      case '\'':
      case '"':
        save_key();
        skip_quoted(c);
        key_allowed_ = false;
        return;
      case '&':
      case '*':
        save_key();
        advance();
        while (i_ < t_.size() && is_anchor_char(t_[i_])) advance();
        key_allowed_ = false;
        return;
      case '!':
        save_key();
        while (i_ < t_.size() && !is_blank(t_[i_]) && !is_break(t_[i_]) &&
               !(flow_ != 0 && is_flow_indicator(t_[i_]))) {
          advance();
        }
        key_allowed_ = false;
        return;
      case '[':
      case '{':
        if (flow_ == 0 && key_allowed_) {
          save_key();
          flow_ = 1;
        } else if (++flow_ > kGoYamlMaxDepth) {
          return report(printed_line());
        }
        advance();
        key_allowed_ = true;
        return;
      case ']':
      case '}':
        if (flow_ > 0) --flow_;
        advance();
        key_allowed_ = false;
        return;
      default:
        break;
    }
    if (flow_ == 0) {
      if ((c == '|' || c == '>')) return skip_block_scalar();
      if ((c == '-' || c == '?') && blank_or_end(i_ + 1)) {
        push_indent(column_);
        if (violation_) return;
        advance();
        key_allowed_ = true;
        return;
      }
      if (c == ':' && blank_or_end(i_ + 1)) {
        push_indent(key_pending_ ? key_column_ : column_);
        if (violation_) return;
        key_pending_ = false;
        advance();
        key_allowed_ = true;
        return;
      }
    } else {
      if (c == ',') {
        advance();
        key_allowed_ = true;
        return;
      }
      if (c == ':' && (blank_or_end(i_ + 1) || is_flow_indicator(at(i_ + 1)))) {
        advance();
        key_allowed_ = true;
        return;
      }
    }
    skip_plain();
  }

  void skip_quoted(char quote) {
    advance();
    while (i_ < t_.size()) {
      char c = t_[i_];
      if (is_break(c)) {
        line_break();
      } else if (quote == '"' && c == '\\') {
        advance();
        if (i_ < t_.size()) is_break(t_[i_]) ? line_break() : advance();
      } else if (c == quote) {
        advance();
        if (quote == '\'' && at(i_) == '\'') {
          advance();
          continue;
        }
        return;
      } else {
        advance();
      }
    }
  }

  void skip_plain() {
    save_key();
    advance();
    while (i_ < t_.size()) {
      char c = t_[i_];
      if (is_break(c)) {
        plain_open_ = flow_ == 0;
        break;
      }
      if (c == ':' && (blank_or_end(i_ + 1) || (flow_ != 0 && is_flow_indicator(at(i_ + 1))))) {
        break;
      }
      if (is_blank(c) && at(i_ + 1) == '#') break;
      if (flow_ != 0 && is_flow_indicator(c)) break;
      advance();
    }
    key_allowed_ = false;
  }

  // libyaml's rule: an explicit indentation digit adds to the current indentation; otherwise
  // the content indentation is the deepest of the leading empty lines and the first non-empty
  // line. Every following line that is empty or indented that far belongs to the scalar.
  void skip_block_scalar() {
    advance();
    long digit = 0;
    for (int k = 0; k < 2 && i_ < t_.size(); ++k) {
      char c = t_[i_];
      if (c == '+' || c == '-') {
        advance();
      } else if (c >= '1' && c <= '9') {
        digit = c - '0';
        advance();
      }
    }
    skip_to_line_end();
    if (i_ >= t_.size()) return;
    line_break();
    long content_indent = 0;
    if (digit != 0) {
      content_indent = indent_ >= 0 ? indent_ + digit : digit;
    } else {
      long deepest = 0;
      std::size_t j = i_;
      while (j < t_.size()) {
        std::size_t k = j;
        while (k < t_.size() && t_[k] == ' ') ++k;
        deepest = std::max(deepest, static_cast<long>(k - j));
        if (k >= t_.size() || !is_break(t_[k])) break;
        j = k + ((t_[k] == '\r' && at(k + 1) == '\n') ? 2 : 1);
      }
      content_indent = std::max({deepest, indent_ + 1, 1L});
    }
    while (i_ < t_.size()) {
      std::size_t k = i_;
      while (k < t_.size() && t_[k] == ' ') ++k;
      bool empty = k >= t_.size() || is_break(t_[k]);
      if (!empty && static_cast<long>(k - i_) < content_indent) return;
      skip_to_line_end();
      if (i_ < t_.size()) line_break();
    }
  }
};

}  // namespace

std::optional<DepthViolation> scan_yaml_depth(std::string_view text, std::size_t document) {
  if (text.empty()) return std::nullopt;
  std::size_t openers = 0, indicators = 0;
  for (char c : text) {
    openers += (c == '[' || c == '{');
    indicators += (c == '-' || c == ':' || c == '?');
  }
  if (openers <= kGoYamlMaxDepth && indicators <= kGoYamlMaxDepth) return std::nullopt;
  return DepthScanner(text, document).run();
}

std::optional<std::string> go_yaml_syntax_error(const SyntaxError& error) {
  if (error.kind != SyntaxErrorKind::Reader && error.kind != SyntaxErrorKind::Scanner &&
      error.kind != SyntaxErrorKind::Parser) {
    return std::nullopt;
  }
  std::size_t line =
      error.context_mark.line != 0 ? error.context_mark.line : error.problem_mark.line;
  if (error.kind == SyntaxErrorKind::Scanner && line != 0) ++line;
  std::string message = error.problem;
  // The earlier tool's library carried this misspelling.
  if (message == "did not find expected hexadecimal number") {
    message = "did not find expected hexdecimal number";
  }
  if (line == 0) return "yaml: " + message;
  return "yaml: line " + std::to_string(line) + ": " + message;
}

namespace {

struct Translation {
  std::string text;
  std::size_t position = 0;
};

// Reads every event of the first document; the first syntax error or undefined alias it meets,
// in the earlier tool's words.
std::optional<Translation> check_first_document(std::string_view text) {
  EventReader reader(text);
  std::unordered_set<std::string> anchors;
  for (;;) {
    Result<Event, SyntaxError> event = reader.next();
    if (!event) {
      const SyntaxError& error = event.error();
      std::optional<std::string> words = go_yaml_syntax_error(error);
      if (!words) return std::nullopt;
      std::size_t position =
          error.kind == SyntaxErrorKind::Reader ? error.reader_offset : error.problem_mark.offset;
      return Translation{std::move(*words), position};
    }
    switch (event->kind) {
      case EventKind::StreamEnd:
      case EventKind::DocumentEnd:
        return std::nullopt;
      case EventKind::Scalar:
      case EventKind::SequenceStart:
      case EventKind::MappingStart:
        if (!event->anchor.empty()) anchors.insert(event->anchor);
        break;
      case EventKind::Alias: {
        if (anchors.contains(event->anchor)) break;
        std::size_t at = event->start.offset;
        if (at >= text.size() || text[at] != '*') return std::nullopt;
        std::size_t end = at + 1;
        while (end < text.size() && is_anchor_char(text[end])) ++end;
        if (end == at + 1) return std::nullopt;
        return Translation{"yaml: unknown anchor '" +
                               std::string(text.substr(at + 1, end - at - 1)) + "' referenced",
                           at};
      }
      default:
        break;
    }
  }
}

}  // namespace

std::optional<std::string> parse_go_yaml(std::string_view text) {
  std::optional<DepthViolation> violation = scan_yaml_depth(text, 0);
  std::optional<Translation> translation =
      check_first_document(violation ? text.substr(0, violation->offset) : text);
  if (translation && (!violation || translation->position < violation->offset)) {
    return std::move(translation->text);
  }
  if (!violation) return std::nullopt;
  std::string message = "exceeded max depth of " + std::to_string(kGoYamlMaxDepth);
  if (violation->line == 0) return "yaml: " + message;
  return "yaml: line " + std::to_string(violation->line) + ": " + message;
}

}  // namespace quillbox::yaml
