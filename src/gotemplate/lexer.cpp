#include "gotemplate/lexer.hpp"

#include <algorithm>

#include "gotemplate/go_format.hpp"
#include "gotemplate/number_text.hpp"

namespace quillbox::gotemplate {
namespace {

constexpr std::string_view kLeftDelim = "{{";
constexpr std::string_view kRightDelim = "}}";
constexpr std::string_view kLeftComment = "/*";
constexpr std::string_view kRightComment = "*/";
constexpr std::string_view kSpaceChars = " \t\r\n";
constexpr std::size_t kTrimMarkerLen = 2;  // "- " or " -"

bool is_space(char32_t r) { return r == ' ' || r == '\t' || r == '\r' || r == '\n'; }
bool is_space_byte(char c) { return is_space(static_cast<unsigned char>(c)); }

bool has_left_trim_marker(std::string_view s) {
  return s.size() >= 2 && s[0] == '-' && is_space_byte(s[1]);
}
bool has_right_trim_marker(std::string_view s) {
  return s.size() >= 2 && is_space_byte(s[0]) && s[1] == '-';
}

std::int64_t count_newlines(std::string_view s) {
  return static_cast<std::int64_t>(std::count(s.begin(), s.end(), '\n'));
}

std::size_t left_trim_length(std::string_view s) {
  std::size_t n = s.find_first_not_of(kSpaceChars);
  return n == std::string_view::npos ? s.size() : n;
}
std::size_t right_trim_length(std::string_view s) {
  std::size_t n = s.find_last_not_of(kSpaceChars);
  return n == std::string_view::npos ? s.size() : s.size() - n - 1;
}

TemplateItemKind keyword(std::string_view word) {
  struct Keyword {
    std::string_view word;
    TemplateItemKind kind;
  };
  static constexpr Keyword kKeywords[] = {
      {"block", TemplateItemKind::kBlock},
      {"break", TemplateItemKind::kBreak},
      {"continue", TemplateItemKind::kContinue},
      {"define", TemplateItemKind::kDefine},
      {"else", TemplateItemKind::kElse},
      {"end", TemplateItemKind::kEnd},
      {"if", TemplateItemKind::kIf},
      {"nil", TemplateItemKind::kNil},
      {"range", TemplateItemKind::kRange},
      {"template", TemplateItemKind::kTemplate},
      {"with", TemplateItemKind::kWith},
  };
  for (const Keyword& k : kKeywords) {
    if (k.word == word) return k.kind;
  }
  return TemplateItemKind::kIdentifier;
}

}  // namespace

TemplateLexer::TemplateLexer(std::string_view name, std::string_view text)
    : name_(name), input_(text) {}

char32_t TemplateLexer::next() {
  if (pos_ >= input_.size()) {
    at_eof_ = true;
    last_width_ = 0;
    return kEofRune;
  }
  DecodedRune r = decode_utf8_rune(input_.substr(pos_));
  last_width_ = r.width;
  pos_ += r.width;
  if (r.code_point == '\n') ++line_;
  return r.code_point;
}

void TemplateLexer::backup() {
  if (at_eof_ || pos_ == 0) return;
  pos_ -= last_width_;
  if (input_[pos_] == '\n') --line_;
}

char32_t TemplateLexer::peek() {
  char32_t r = next();
  backup();
  return r;
}

void TemplateLexer::ignore() {
  line_ += count_newlines(input_.substr(start_, pos_ - start_));
  start_ = pos_;
  start_line_ = line_;
}

TemplateLexer::State TemplateLexer::emit(TemplateItemKind kind) {
  item_ = TemplateItem{kind, start_, start_line_, input_.substr(start_, pos_ - start_)};
  start_ = pos_;
  start_line_ = line_;
  return State::kDone;
}

TemplateLexer::State TemplateLexer::error(std::string message) {
  error_message_ = std::move(message);
  item_ = TemplateItem{TemplateItemKind::kError, start_, start_line_, error_message_};
  input_ = {};
  pos_ = 0;
  start_ = 0;
  return State::kDone;
}

bool TemplateLexer::accept(std::string_view set) {
  char32_t r = next();
  if (r < 0x80 && set.find(static_cast<char>(r)) != std::string_view::npos) return true;
  backup();
  return false;
}

void TemplateLexer::accept_run(std::string_view set) {
  while (accept(set)) {
  }
}

bool TemplateLexer::at_terminator() {
  char32_t r = peek();
  if (is_space(r)) return true;
  switch (r) {
    case kEofRune:
    case '.':
    case ',':
    case '|':
    case ':':
    case ')':
    case '(':
      return true;
    default:
      return input_.substr(pos_).starts_with(kRightDelim);
  }
}

bool TemplateLexer::at_right_delim(bool& trim) const {
  std::string_view rest = input_.substr(pos_);
  trim = has_right_trim_marker(rest) && rest.substr(kTrimMarkerLen).starts_with(kRightDelim);
  return trim || rest.starts_with(kRightDelim);
}

TemplateItem TemplateLexer::lex_template() {
  item_ = TemplateItem{TemplateItemKind::kEof, pos_, start_line_, "EOF"};
  State state = inside_action_ ? State::kInsideAction : State::kText;
  while (state != State::kDone) {
    switch (state) {
      case State::kText:
        state = lex_text();
        break;
      case State::kLeftDelim:
        state = lex_left_delim();
        break;
      case State::kComment:
        state = lex_comment();
        break;
      case State::kRightDelim:
        state = lex_right_delim();
        break;
      case State::kInsideAction:
        state = lex_inside_action();
        break;
      case State::kSpace:
        state = lex_space();
        break;
      case State::kIdentifier:
        state = lex_identifier();
        break;
      case State::kField:
        state = lex_field_or_variable(TemplateItemKind::kField);
        break;
      case State::kVariable:
        state = at_terminator() ? emit(TemplateItemKind::kVariable)
                                : lex_field_or_variable(TemplateItemKind::kVariable);
        break;
      case State::kChar:
        state = lex_quote('\'', "unterminated character constant");
        break;
      case State::kQuote:
        state = lex_quote('"', "unterminated quoted string");
        break;
      case State::kRawQuote:
        state = lex_raw_quote();
        break;
      case State::kNumber:
        state = lex_number();
        break;
      case State::kDone:
        break;
    }
  }
  return item_;
}

TemplateLexer::State TemplateLexer::lex_text() {
  std::size_t x = input_.find(kLeftDelim, pos_);
  if (x == std::string_view::npos) {
    pos_ = input_.size();
    if (pos_ > start_) {
      line_ += count_newlines(input_.substr(start_, pos_ - start_));
      return emit(TemplateItemKind::kText);
    }
    item_ = TemplateItem{TemplateItemKind::kEof, start_, start_line_, "EOF"};
    return State::kDone;
  }
  if (x > pos_) {
    pos_ = x;
    std::size_t trim = 0;
    if (has_left_trim_marker(input_.substr(pos_ + kLeftDelim.size()))) {
      trim = right_trim_length(input_.substr(start_, pos_ - start_));
    }
    pos_ -= trim;
    line_ += count_newlines(input_.substr(start_, pos_ - start_));
    TemplateItem text{TemplateItemKind::kText, start_, start_line_,
                      input_.substr(start_, pos_ - start_)};
    start_ = pos_;
    start_line_ = line_;
    pos_ += trim;
    ignore();
    if (!text.val.empty()) {
      item_ = text;
      return State::kDone;
    }
  }
  return State::kLeftDelim;
}

TemplateLexer::State TemplateLexer::lex_left_delim() {
  pos_ += kLeftDelim.size();
  bool trim = has_left_trim_marker(input_.substr(pos_));
  std::size_t after_marker = trim ? kTrimMarkerLen : 0;
  if (input_.substr(pos_ + after_marker).starts_with(kLeftComment)) {
    pos_ += after_marker;
    ignore();
    return State::kComment;
  }
  TemplateItem delim{TemplateItemKind::kLeftDelim, start_, start_line_,
                     input_.substr(start_, pos_ - start_)};
  start_ = pos_;
  start_line_ = line_;
  inside_action_ = true;
  pos_ += after_marker;
  ignore();
  paren_depth_ = 0;
  item_ = delim;
  return State::kDone;
}

TemplateLexer::State TemplateLexer::lex_comment() {
  pos_ += kLeftComment.size();
  std::size_t x = input_.find(kRightComment, pos_);
  if (x == std::string_view::npos) return error("unclosed comment");
  pos_ = x + kRightComment.size();
  bool trim = false;
  if (!at_right_delim(trim)) return error("comment ends before closing delimiter");
  // The comment is dropped; its line feeds still count.
  ignore();
  if (trim) pos_ += kTrimMarkerLen;
  pos_ += kRightDelim.size();
  if (trim) pos_ += left_trim_length(input_.substr(pos_));
  ignore();
  return State::kText;
}

TemplateLexer::State TemplateLexer::lex_right_delim() {
  bool trim = false;
  at_right_delim(trim);
  if (trim) {
    pos_ += kTrimMarkerLen;
    ignore();
  }
  pos_ += kRightDelim.size();
  TemplateItem delim{TemplateItemKind::kRightDelim, start_, start_line_,
                     input_.substr(start_, pos_ - start_)};
  start_ = pos_;
  start_line_ = line_;
  if (trim) {
    pos_ += left_trim_length(input_.substr(pos_));
    ignore();
  }
  inside_action_ = false;
  item_ = delim;
  return State::kDone;
}

TemplateLexer::State TemplateLexer::lex_inside_action() {
  bool trim = false;
  if (at_right_delim(trim)) {
    if (paren_depth_ == 0) return State::kRightDelim;
    return error("unclosed left paren");
  }
  char32_t r = next();
  if (r == kEofRune) return error("unclosed action");
  if (is_space(r)) {
    backup();
    return State::kSpace;
  }
  switch (r) {
    case '=':
      return emit(TemplateItemKind::kAssign);
    case ':':
      if (next() != '=') return error("expected :=");
      return emit(TemplateItemKind::kDeclare);
    case '|':
      return emit(TemplateItemKind::kPipe);
    case '"':
      return State::kQuote;
    case '`':
      return State::kRawQuote;
    case '$':
      return State::kVariable;
    case '\'':
      return State::kChar;
    case '.':
      // ".field", or a number such as ".5".
      if (pos_ < input_.size() && (input_[pos_] < '0' || input_[pos_] > '9')) return State::kField;
      backup();
      return State::kNumber;
    case '+':
    case '-':
      backup();
      return State::kNumber;
    case '(':
      ++paren_depth_;
      return emit(TemplateItemKind::kLeftParen);
    case ')':
      if (--paren_depth_ < 0) return error("unexpected right paren");
      return emit(TemplateItemKind::kRightParen);
    default:
      break;
  }
  if (r >= '0' && r <= '9') {
    backup();
    return State::kNumber;
  }
  if (is_alphanumeric_rune(r)) {
    backup();
    return State::kIdentifier;
  }
  if (r >= 0x20 && r <= 0x7E) return emit(TemplateItemKind::kChar);
  return error(format_unrecognized_character(r));
}

TemplateLexer::State TemplateLexer::lex_space() {
  int spaces = 0;
  while (is_space(peek())) {
    next();
    ++spaces;
  }
  // A space may belong to a trim marker before "}}".
  std::string_view rest = input_.substr(pos_ - 1);
  if (has_right_trim_marker(rest) && rest.substr(kTrimMarkerLen).starts_with(kRightDelim)) {
    // Step back over that one space byte.
    --pos_;
    if (input_[pos_] == '\n') --line_;
    if (spaces == 1) return State::kRightDelim;
  }
  return emit(TemplateItemKind::kSpace);
}

TemplateLexer::State TemplateLexer::lex_identifier() {
  char32_t r;
  do {
    r = next();
  } while (is_alphanumeric_rune(r));
  backup();
  std::string_view word = input_.substr(start_, pos_ - start_);
  if (!at_terminator()) {
    const TemplateValue args[] = {TemplateValue::integer(r)};
    return error(go_sprintf("bad character %#U", args));
  }
  TemplateItemKind kind = keyword(word);
  if (kind == TemplateItemKind::kIdentifier && (word == "true" || word == "false")) {
    kind = TemplateItemKind::kBool;
  }
  return emit(kind);
}

TemplateLexer::State TemplateLexer::lex_field_or_variable(TemplateItemKind kind) {
  if (at_terminator()) {
    return emit(kind == TemplateItemKind::kVariable ? kind : TemplateItemKind::kDot);
  }
  char32_t r;
  do {
    r = next();
  } while (is_alphanumeric_rune(r));
  backup();
  if (!at_terminator()) {
    const TemplateValue args[] = {TemplateValue::integer(r)};
    return error(go_sprintf("bad character %#U", args));
  }
  return emit(kind);
}

TemplateLexer::State TemplateLexer::lex_quote(char32_t quote, const char* unterminated) {
  while (true) {
    char32_t r = next();
    if (r == '\\') {
      r = next();
      if (r != kEofRune && r != '\n') continue;
    }
    if (r == kEofRune || r == '\n') return error(unterminated);
    if (r == quote) break;
  }
  return emit(quote == '"' ? TemplateItemKind::kString : TemplateItemKind::kCharConstant);
}

TemplateLexer::State TemplateLexer::lex_raw_quote() {
  while (true) {
    char32_t r = next();
    if (r == kEofRune) return error("unterminated raw quoted string");
    if (r == '`') break;
  }
  return emit(TemplateItemKind::kRawString);
}

bool TemplateLexer::scan_number() {
  accept("+-");
  std::string_view digits = "0123456789_";
  if (accept("0")) {
    // A leading 0 alone does not mean octal here: floats may start with it.
    if (accept("xX")) {
      digits = "0123456789abcdefABCDEF_";
    } else if (accept("oO")) {
      digits = "01234567_";
    } else if (accept("bB")) {
      digits = "01_";
    }
  }
  accept_run(digits);
  if (accept(".")) accept_run(digits);
  if (digits.size() == 11 && accept("eE")) {
    accept("+-");
    accept_run("0123456789_");
  }
  if (digits.size() == 23 && accept("pP")) {
    accept("+-");
    accept_run("0123456789_");
  }
  accept("i");
  if (is_alphanumeric_rune(peek())) {
    next();
    return false;
  }
  return true;
}

TemplateLexer::State TemplateLexer::lex_number() {
  auto bad = [&] {
    const TemplateValue args[] = {make_string_value(input_.substr(start_, pos_ - start_))};
    return error(go_sprintf("bad number syntax: %q", args));
  };
  if (!scan_number()) return bad();
  char32_t sign = peek();
  if (sign == '+' || sign == '-') {
    // A complex constant such as 1+2i: no spaces, ends in "i".
    if (!scan_number() || input_[pos_ - 1] != 'i') return bad();
    return emit(TemplateItemKind::kComplex);
  }
  return emit(TemplateItemKind::kNumber);
}

}  // namespace quillbox::gotemplate
