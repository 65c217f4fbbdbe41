#include "gotemplate/parser.hpp"

#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "gotemplate/functions.hpp"
#include "gotemplate/go_format.hpp"
#include "gotemplate/lexer.hpp"
#include "gotemplate/number_text.hpp"
#include "json/go_number.hpp"

namespace quillbox::gotemplate {
namespace {

using Kind = TemplateItemKind;
template <class T>
using ParseResult = Result<T, std::string>;
using Failed = Unexpected<std::string>;

// Parentheses nest at most this deep, as in Go.
constexpr int kMaxParenDepth = 10000;

TemplateValue str(std::string_view s) { return make_string_value(s); }
TemplateValue num(std::int64_t n) { return TemplateValue::integer(n); }

std::vector<std::string> split_dots(std::string_view s) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    parts.emplace_back(s.substr(start, dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Go's item.String, the form of an item in messages.
std::string item_text(const TemplateItem& item) {
  if (item.kind == Kind::kEof) return "EOF";
  if (item.kind == Kind::kError) return std::string(item.val);
  if (item.kind > Kind::kKeyword) return "<" + std::string(item.val) + ">";
  const TemplateValue args[] = {str(item.val)};
  if (item.val.size() > 10) return go_sprintf("%.10q...", args);
  return go_sprintf("%q", args);
}

// Whether a float holds an integer that converts to int64 (uint64) and back unchanged.
bool fits_int64(double f) { return f == std::trunc(f) && f >= -0x1p63 && f < 0x1p63; }
bool fits_uint64(double f) { return f == std::trunc(f) && f >= 0 && f < 0x1p64; }

void simplify_complex(NumberNode& n) {
  n.is_float = n.complex_imag == 0;
  if (n.is_float) {
    n.float64 = n.complex_real;
    n.is_int = fits_int64(n.float64);
    if (n.is_int) n.int64 = static_cast<std::int64_t>(n.float64);
    n.is_uint = fits_uint64(n.float64);
    if (n.is_uint) n.uint64 = static_cast<std::uint64_t>(n.float64);
  }
}

// fmt.Sscan of a complex constant: "N+Ni", optionally in parentheses.
std::optional<std::string> scan_complex(std::string_view text, NumberNode& n) {
  const std::string kSyntax = "syntax error scanning complex number";
  std::size_t i = 0;
  bool parens = !text.empty() && text[0] == '(';
  if (parens) ++i;
  std::size_t real_len = scan_template_number(text.substr(i));
  std::string_view real = text.substr(i, real_len);
  i += real_len;
  if (i >= text.size() || (text[i] != '+' && text[i] != '-')) return kSyntax;
  std::size_t sign = i++;
  std::size_t imag_len = scan_template_number(text.substr(i));
  std::string imag = std::string(1, text[sign]) + std::string(text.substr(i, imag_len));
  i += imag_len;
  if (i >= text.size() || text[i] != 'i') return kSyntax;
  ++i;
  if (parens && (i >= text.size() || text[i] != ')')) return kSyntax;
  auto re = parse_float_text(real);
  if (!re) return re.error();
  auto im = parse_float_text(imag);
  if (!im) return im.error();
  n.complex_real = *re;
  n.complex_imag = *im;
  return std::nullopt;
}

// Go's Tree.newNumber: the value of a number, character or complex literal.
ParseResult<NumberNode> new_number(const TemplateItem& item) {
  NumberNode n;
  n.text = std::string(item.val);
  n.pos = item.pos;
  std::string_view text = item.val;
  if (item.kind == Kind::kCharConstant) {
    auto c = unquote_go_char(text.substr(1), text[0]);
    if (!c) return Failed("invalid syntax");
    if (c->rest != "'") return Failed("malformed character constant: " + n.text);
    n.int64 = c->value;
    n.uint64 = c->value;
    n.float64 = c->value;
    n.is_int = n.is_uint = n.is_float = true;
    return n;
  }
  if (item.kind == Kind::kComplex) {
    if (auto error = scan_complex(text, n)) return Failed(*error);
    n.is_complex = true;
    simplify_complex(n);
    return n;
  }
  if (!text.empty() && text.back() == 'i') {
    auto imag = json::parse_go_float(text.substr(0, text.size() - 1));
    if (imag) {
      n.is_complex = true;
      n.complex_real = 0;
      n.complex_imag = *imag;
      simplify_complex(n);
      return n;
    }
  }
  auto u = parse_go_uint(text);
  if (u) {
    n.is_uint = true;
    n.uint64 = *u;
  }
  auto i = parse_go_int(text);
  if (i) {
    n.is_int = true;
    n.int64 = *i;
    if (*i == 0) {
      n.is_uint = true;  // "-0"
      n.uint64 = 0;
    }
  }
  if (n.is_int) {
    n.is_float = true;
    n.float64 = static_cast<double>(n.int64);
  } else if (n.is_uint) {
    n.is_float = true;
    n.float64 = static_cast<double>(n.uint64);
  } else {
    auto f = json::parse_go_float(text);
    if (f) {
      // Parsed as a float but written as an integer: an integer too large for 64 bits.
      if (text.find_first_of(".eEpP") == std::string_view::npos) {
        const TemplateValue args[] = {str(text)};
        return Failed(go_errorf("integer overflow: %q", args));
      }
      n.is_float = true;
      n.float64 = *f;
      if (fits_int64(*f)) {
        n.is_int = true;
        n.int64 = static_cast<std::int64_t>(*f);
      }
      if (fits_uint64(*f)) {
        n.is_uint = true;
        n.uint64 = static_cast<std::uint64_t>(*f);
      }
    }
  }
  if (!n.is_int && !n.is_uint && !n.is_float) {
    const TemplateValue args[] = {str(text)};
    return Failed(go_errorf("illegal number syntax: %q", args));
  }
  return n;
}

// What all parsers of one text share.
struct SharedState {
  TemplateLexer& lexer;
  TemplateSet& set;
  bool (*has_function)(std::string_view);
  StackGuard guard;
};

struct ListEnd {
  ListNode list;
  TemplateNode end;  // an End or Else node
};

// Go's parse.Tree while it parses one tree.
class TemplateParser {
 public:
  TemplateParser(std::string name, SharedState& shared) : name_(std::move(name)), s_(shared) {}

  ParseResult<bool> parse_top();
  ParseResult<bool> parse_definition();

 private:
  // Look-ahead, as in Go: token_[0] is the item most recently taken from the lexer.
  TemplateItem next() {
    if (peek_count_ > 0) {
      --peek_count_;
    } else {
      token_[0] = s_.lexer.lex_template();
    }
    return token_[peek_count_];
  }
  void backup() { ++peek_count_; }
  void backup2(const TemplateItem& t1) {
    token_[1] = t1;
    peek_count_ = 2;
  }
  void backup3(const TemplateItem& t2, const TemplateItem& t1) {
    token_[1] = t1;
    token_[2] = t2;
    peek_count_ = 3;
  }
  TemplateItem peek() {
    if (peek_count_ > 0) return token_[peek_count_ - 1];
    peek_count_ = 1;
    token_[0] = s_.lexer.lex_template();
    return token_[0];
  }
  TemplateItem next_non_space() {
    TemplateItem token;
    do {
      token = next();
    } while (token.kind == Kind::kSpace);
    return token;
  }
  TemplateItem peek_non_space() {
    TemplateItem token = next_non_space();
    backup();
    return token;
  }

  Failed errorf(std::string_view format, std::span<const TemplateValue> args = {});
  Failed unexpected_token(const TemplateItem& item, std::string_view context);
  ParseResult<TemplateItem> expect(Kind kind, std::string_view context);
  ParseResult<bool> check_depth();

  ParseResult<bool> add_template_definition(const std::string& name, ListNode tree);
  ParseResult<TemplateNode> parse_text_or_action();
  ParseResult<TemplateNode> action();
  ParseResult<ListEnd> parse_template_item_list();
  ParseResult<BranchNode> parse_template_control(std::string_view context);
  ParseResult<TemplateNode> control(NodeKind kind, std::string_view context);
  ParseResult<TemplateNode> break_or_continue(NodeKind kind, Pos pos, std::string_view context);
  ParseResult<TemplateNode> else_control();
  ParseResult<TemplateNode> end_control();
  ParseResult<TemplateNode> template_control();
  ParseResult<TemplateNode> block_control();
  ParseResult<std::string> parse_template_name(const TemplateItem& item, std::string_view context);
  ParseResult<PipeNode> parse_template_pipeline(std::string_view context, Kind end);
  ParseResult<bool> check_pipeline(const PipeNode& pipe, std::string_view context);
  ParseResult<CommandNode> command();
  ParseResult<std::optional<TemplateNode>> operand();
  ParseResult<std::optional<TemplateNode>> term();
  ParseResult<TemplateNode> use_var(Pos pos, std::string_view name);

  std::string name_;
  SharedState& s_;
  std::array<TemplateItem, 3> token_{};
  int peek_count_ = 0;
  std::vector<std::string> vars_{"$"};
  std::int64_t action_line_ = 0;
  int range_depth_ = 0;
  int paren_depth_ = 0;
};

Failed TemplateParser::errorf(std::string_view format, std::span<const TemplateValue> args) {
  // As Go does: the prefix is formatted first, and the whole text is then the format of the
  // message's arguments (so a "%" in the parse name is read as a verb).
  const TemplateValue prefix_args[] = {str(s_.set.name), num(token_[0].line), str(format)};
  std::string full = go_sprintf("template: %s:%d: %s", prefix_args);
  return Failed(go_errorf(full, args));
}

Failed TemplateParser::unexpected_token(const TemplateItem& item, std::string_view context) {
  if (item.kind == Kind::kError) {
    std::string extra;
    if (action_line_ != 0 && action_line_ != item.line) {
      const TemplateValue args[] = {str(s_.set.name), num(action_line_)};
      extra = go_sprintf(" in action started at %s:%d", args);
      // Avoids "action in action".
      if (item.val.ends_with(" action")) extra.erase(0, std::string_view(" in action").size());
    }
    const TemplateValue args[] = {str(item_text(item)), str(extra)};
    return errorf("%s%s", args);
  }
  const TemplateValue args[] = {str(item_text(item)), str(context)};
  return errorf("unexpected %s in %s", args);
}

ParseResult<TemplateItem> TemplateParser::expect(Kind kind, std::string_view context) {
  TemplateItem token = next_non_space();
  if (token.kind != kind) return unexpected_token(token, context);
  return token;
}

ParseResult<bool> TemplateParser::check_depth() {
  if (s_.guard.exhausted()) return errorf("exceeded maximum nesting depth");
  return true;
}

ParseResult<bool> TemplateParser::parse_top() {
  ListNode root{{}, peek().pos};
  while (peek().kind != Kind::kEof) {
    if (peek().kind == Kind::kLeftDelim) {
      TemplateItem delim = next();
      if (next_non_space().kind == Kind::kDefine) {
        TemplateParser definition("definition", s_);
        TRY(definition.parse_definition());
        continue;
      }
      backup2(delim);
    }
    TemplateNode n = TRY(parse_text_or_action());
    if (n.kind == NodeKind::kEnd || n.kind == NodeKind::kElse) {
      const TemplateValue args[] = {str(node_string(n))};
      return errorf("unexpected %s", args);
    }
    root.nodes.push_back(std::move(n));
  }
  return add_template_definition(name_, std::move(root));
}

ParseResult<bool> TemplateParser::parse_definition() {
  constexpr std::string_view kContext = "define clause";
  TemplateItem token = next_non_space();
  if (token.kind != Kind::kString && token.kind != Kind::kRawString) {
    return unexpected_token(token, kContext);
  }
  auto name = unquote_go_string(token.val);
  if (!name) return errorf("invalid syntax");
  name_ = std::move(*name);
  TRY(expect(Kind::kRightDelim, kContext));
  ListEnd body = TRY(parse_template_item_list());
  if (body.end.kind != NodeKind::kEnd) {
    const TemplateValue args[] = {str(node_string(body.end)), str(kContext)};
    return errorf("unexpected %s in %s", args);
  }
  return add_template_definition(name_, std::move(body.list));
}

ParseResult<bool> TemplateParser::add_template_definition(const std::string& name, ListNode tree) {
  auto it = s_.set.trees.find(name);
  if (it == s_.set.trees.end()) {
    s_.set.trees.emplace(name, std::move(tree));
  } else if (is_empty_tree(it->second)) {
    it->second = std::move(tree);
  } else if (!is_empty_tree(tree)) {
    const TemplateValue args[] = {str(name)};
    return errorf("template: multiple definition of template %q", args);
  }
  return true;
}

ParseResult<TemplateNode> TemplateParser::parse_text_or_action() {
  TemplateItem token = next_non_space();
  switch (token.kind) {
    case Kind::kText:
      return TemplateNode{NodeKind::kText, TextNode{std::string(token.val), token.pos}};
    case Kind::kLeftDelim: {
      action_line_ = token.line;
      auto node = action();
      action_line_ = 0;
      return node;
    }
    default:
      return unexpected_token(token, "input");
  }
}

ParseResult<TemplateNode> TemplateParser::action() {
  TRY(check_depth());
  TemplateItem token = next_non_space();
  switch (token.kind) {
    case Kind::kBlock:
      return block_control();
    case Kind::kBreak:
      return break_or_continue(NodeKind::kBreak, token.pos, "{{break}}");
    case Kind::kContinue:
      return break_or_continue(NodeKind::kContinue, token.pos, "{{continue}}");
    case Kind::kElse:
      return else_control();
    case Kind::kEnd:
      return end_control();
    case Kind::kIf:
      return control(NodeKind::kIf, "if");
    case Kind::kRange:
      return control(NodeKind::kRange, "range");
    case Kind::kTemplate:
      return template_control();
    case Kind::kWith:
      return control(NodeKind::kWith, "with");
    default:
      break;
  }
  backup();
  Pos pos = peek().pos;
  // Variables declared here stay until the enclosing control ends.
  PipeNode pipe = TRY(parse_template_pipeline("command", Kind::kRightDelim));
  return TemplateNode{NodeKind::kAction, ActionNode{std::move(pipe), pos}};
}

ParseResult<TemplateNode> TemplateParser::break_or_continue(NodeKind kind, Pos pos,
                                                            std::string_view context) {
  TemplateItem token = next_non_space();
  if (token.kind != Kind::kRightDelim) return unexpected_token(token, context);
  if (range_depth_ == 0) {
    return errorf(kind == NodeKind::kBreak ? "{{break}} outside {{range}}"
                                           : "{{continue}} outside {{range}}");
  }
  return TemplateNode{kind, PosNode{pos}};
}

ParseResult<TemplateNode> TemplateParser::else_control() {
  // "else if" and "else with": the keyword is left for the enclosing control.
  TemplateItem peeked = peek_non_space();
  if (peeked.kind == Kind::kIf || peeked.kind == Kind::kWith) {
    return TemplateNode{NodeKind::kElse, PosNode{peeked.pos}};
  }
  TemplateItem token = TRY(expect(Kind::kRightDelim, "else"));
  return TemplateNode{NodeKind::kElse, PosNode{token.pos}};
}

ParseResult<TemplateNode> TemplateParser::end_control() {
  TemplateItem token = TRY(expect(Kind::kRightDelim, "end"));
  return TemplateNode{NodeKind::kEnd, PosNode{token.pos}};
}

ParseResult<TemplateNode> TemplateParser::control(NodeKind kind, std::string_view context) {
  BranchNode branch = TRY(parse_template_control(context));
  return TemplateNode{kind, std::move(branch)};
}

ParseResult<BranchNode> TemplateParser::parse_template_control(std::string_view context) {
  const std::size_t scope = vars_.size();
  PipeNode pipe = TRY(parse_template_pipeline(context, Kind::kRightDelim));
  if (context == "range") ++range_depth_;
  ListEnd body = TRY(parse_template_item_list());
  if (context == "range") --range_depth_;
  std::optional<ListNode> else_list;
  if (body.end.kind == NodeKind::kElse) {
    // {{if a}}_{{else if b}}_{{end}} is {{if a}}_{{else}}{{if b}}_{{end}}{{end}}, sharing the end.
    if (context == "if" && peek().kind == Kind::kIf) {
      next();
      else_list = ListNode{{}, body.end.pos()};
      else_list->nodes.push_back(TRY(control(NodeKind::kIf, "if")));
    } else if (context == "with" && peek().kind == Kind::kWith) {
      next();
      else_list = ListNode{{}, body.end.pos()};
      else_list->nodes.push_back(TRY(control(NodeKind::kWith, "with")));
    } else {
      ListEnd rest = TRY(parse_template_item_list());
      if (rest.end.kind != NodeKind::kEnd) {
        const TemplateValue args[] = {str(node_string(rest.end))};
        return errorf("expected end; found %s", args);
      }
      else_list = std::move(rest.list);
    }
  }
  vars_.resize(scope);
  Pos pos = pipe.pos;
  return BranchNode{std::move(pipe), std::move(body.list), std::move(else_list), pos};
}

ParseResult<ListEnd> TemplateParser::parse_template_item_list() {
  ListNode list{{}, peek_non_space().pos};
  while (peek_non_space().kind != Kind::kEof) {
    TemplateNode n = TRY(parse_text_or_action());
    if (n.kind == NodeKind::kEnd || n.kind == NodeKind::kElse) {
      return ListEnd{std::move(list), std::move(n)};
    }
    list.nodes.push_back(std::move(n));
  }
  return errorf("unexpected EOF");
}

ParseResult<std::string> TemplateParser::parse_template_name(const TemplateItem& item,
                                                             std::string_view context) {
  if (item.kind != Kind::kString && item.kind != Kind::kRawString) {
    return unexpected_token(item, context);
  }
  auto name = unquote_go_string(item.val);
  if (!name) return errorf("invalid syntax");
  return std::move(*name);
}

ParseResult<TemplateNode> TemplateParser::template_control() {
  constexpr std::string_view kContext = "template clause";
  TemplateItem token = next_non_space();
  std::string name = TRY(parse_template_name(token, kContext));
  std::optional<PipeNode> pipe;
  if (next_non_space().kind != Kind::kRightDelim) {
    backup();
    pipe = TRY(parse_template_pipeline(kContext, Kind::kRightDelim));
  }
  return TemplateNode{NodeKind::kTemplate,
                      TemplateCallNode{std::move(name), std::move(pipe), token.pos}};
}

ParseResult<TemplateNode> TemplateParser::block_control() {
  constexpr std::string_view kContext = "block clause";
  TemplateItem token = next_non_space();
  std::string name = TRY(parse_template_name(token, kContext));
  PipeNode pipe = TRY(parse_template_pipeline(kContext, Kind::kRightDelim));
  // The body is a tree of its own, parsed with fresh variables and look-ahead.
  TemplateParser block(name, s_);
  ListEnd body = TRY(block.parse_template_item_list());
  if (body.end.kind != NodeKind::kEnd) {
    const TemplateValue args[] = {str(node_string(body.end)), str(kContext)};
    return errorf("unexpected %s in %s", args);
  }
  TRY(block.add_template_definition(name, std::move(body.list)));
  return TemplateNode{NodeKind::kTemplate,
                      TemplateCallNode{std::move(name), std::move(pipe), token.pos}};
}

ParseResult<PipeNode> TemplateParser::parse_template_pipeline(std::string_view context, Kind end) {
  TRY(check_depth());
  PipeNode pipe{{}, {}, peek_non_space().pos, false};
  while (true) {  // declarations
    TemplateItem v = peek_non_space();
    if (v.kind != Kind::kVariable) break;
    next();
    // Spaces are items, so "$x foo" needs three items of look-ahead to tell an operand from a
    // declaration.
    TemplateItem after = peek();
    TemplateItem following = peek_non_space();
    if (following.kind == Kind::kAssign || following.kind == Kind::kDeclare) {
      pipe.is_assign = following.kind == Kind::kAssign;
      next_non_space();
      pipe.decl.push_back(VariableNode{split_dots(v.val), v.pos});
      vars_.emplace_back(v.val);
      break;
    }
    if (following.kind == Kind::kChar && following.val == ",") {
      next_non_space();
      pipe.decl.push_back(VariableNode{split_dots(v.val), v.pos});
      vars_.emplace_back(v.val);
      if (context == "range" && pipe.decl.size() < 2) {
        Kind k = peek_non_space().kind;
        if (k == Kind::kVariable || k == Kind::kRightDelim || k == Kind::kRightParen) continue;
        return errorf("range can only initialize variables");
      }
      const TemplateValue args[] = {str(context)};
      return errorf("too many declarations in %s", args);
    }
    if (after.kind == Kind::kSpace) {
      backup3(v, after);
    } else {
      backup2(v);
    }
    break;
  }
  while (true) {
    TemplateItem token = next_non_space();
    if (token.kind == end) {
      TRY(check_pipeline(pipe, context));
      return pipe;
    }
    switch (token.kind) {
      case Kind::kBool:
      case Kind::kCharConstant:
      case Kind::kComplex:
      case Kind::kDot:
      case Kind::kField:
      case Kind::kIdentifier:
      case Kind::kNumber:
      case Kind::kNil:
      case Kind::kRawString:
      case Kind::kString:
      case Kind::kVariable:
      case Kind::kLeftParen:
        backup();
        pipe.cmds.push_back(TRY(command()));
        break;
      default:
        return unexpected_token(token, context);
    }
  }
}

ParseResult<bool> TemplateParser::check_pipeline(const PipeNode& pipe, std::string_view context) {
  if (pipe.cmds.empty()) {
    const TemplateValue args[] = {str(context)};
    return errorf("missing value for %s", args);
  }
  // Only the first command may start with a value that cannot be executed.
  for (std::size_t i = 1; i < pipe.cmds.size(); ++i) {
    switch (pipe.cmds[i].args[0].kind) {
      case NodeKind::kBool:
      case NodeKind::kDot:
      case NodeKind::kNil:
      case NodeKind::kNumber:
      case NodeKind::kString: {
        const TemplateValue args[] = {num(static_cast<std::int64_t>(i + 1))};
        return errorf("non executable command in pipeline stage %d", args);
      }
      default:
        break;
    }
  }
  return true;
}

ParseResult<CommandNode> TemplateParser::command() {
  CommandNode cmd{{}, peek_non_space().pos};
  while (true) {
    peek_non_space();  // skips leading spaces
    std::optional<TemplateNode> operand_node = TRY(operand());
    if (operand_node) cmd.args.push_back(std::move(*operand_node));
    TemplateItem token = next();
    if (token.kind == Kind::kSpace) continue;
    if (token.kind == Kind::kRightDelim || token.kind == Kind::kRightParen) {
      backup();
    } else if (token.kind != Kind::kPipe) {
      return unexpected_token(token, "operand");
    }
    break;
  }
  if (cmd.args.empty()) return errorf("empty command");
  return cmd;
}

ParseResult<std::optional<TemplateNode>> TemplateParser::operand() {
  std::optional<TemplateNode> node = TRY(term());
  if (!node || peek().kind != Kind::kField) return node;
  Pos pos = peek().pos;
  std::vector<std::string> fields;
  while (peek().kind == Kind::kField) fields.emplace_back(next().val.substr(1));
  switch (node->kind) {
    case NodeKind::kField: {
      FieldNode field = std::move(node->as<FieldNode>());
      field.ident.insert(field.ident.end(), fields.begin(), fields.end());
      field.pos = pos;
      return TemplateNode{NodeKind::kField, std::move(field)};
    }
    case NodeKind::kVariable: {
      VariableNode variable = std::move(node->as<VariableNode>());
      variable.ident.insert(variable.ident.end(), fields.begin(), fields.end());
      variable.pos = pos;
      return TemplateNode{NodeKind::kVariable, std::move(variable)};
    }
    case NodeKind::kBool:
    case NodeKind::kString:
    case NodeKind::kNumber:
    case NodeKind::kNil:
    case NodeKind::kDot: {
      const TemplateValue args[] = {str(node_string(*node))};
      return errorf("unexpected . after term %q", args);
    }
    default:
      return TemplateNode{
          NodeKind::kChain,
          ChainNode{std::move(fields), std::make_unique<TemplateNode>(std::move(*node)), pos}};
  }
}

ParseResult<std::optional<TemplateNode>> TemplateParser::term() {
  TemplateItem token = next_non_space();
  switch (token.kind) {
    case Kind::kIdentifier: {
      if (!s_.has_function(token.val)) {
        const TemplateValue args[] = {str(token.val)};
        return errorf("function %q not defined", args);
      }
      return TemplateNode{NodeKind::kIdentifier, IdentifierNode{std::string(token.val), token.pos}};
    }
    case Kind::kDot:
      return TemplateNode{NodeKind::kDot, PosNode{token.pos}};
    case Kind::kNil:
      return TemplateNode{NodeKind::kNil, PosNode{token.pos}};
    case Kind::kVariable:
      return TRY(use_var(token.pos, token.val));
    case Kind::kField:
      return TemplateNode{NodeKind::kField, FieldNode{split_dots(token.val.substr(1)), token.pos}};
    case Kind::kBool:
      return TemplateNode{NodeKind::kBool, BoolNode{token.pos, token.val == "true"}};
    case Kind::kCharConstant:
    case Kind::kComplex:
    case Kind::kNumber: {
      auto number = new_number(token);
      if (!number) {
        const TemplateValue args[] = {str(number.error())};
        return errorf("%s", args);
      }
      return TemplateNode{NodeKind::kNumber, std::move(*number)};
    }
    case Kind::kLeftParen: {
      if (paren_depth_ >= kMaxParenDepth) return errorf("max expression depth exceeded");
      ++paren_depth_;
      PipeNode pipe = TRY(parse_template_pipeline("parenthesized pipeline", Kind::kRightParen));
      --paren_depth_;
      return TemplateNode{NodeKind::kPipe, std::move(pipe)};
    }
    case Kind::kString:
    case Kind::kRawString: {
      auto text = unquote_go_string(token.val);
      if (!text) return errorf("invalid syntax");
      return TemplateNode{NodeKind::kString,
                          StringNode{std::string(token.val), std::move(*text), token.pos}};
    }
    default:
      backup();
      return std::optional<TemplateNode>();
  }
}

ParseResult<TemplateNode> TemplateParser::use_var(Pos pos, std::string_view name) {
  VariableNode v{split_dots(name), pos};
  for (const std::string& declared : vars_) {
    if (declared == v.ident[0]) return TemplateNode{NodeKind::kVariable, std::move(v)};
  }
  const TemplateValue args[] = {str(v.ident[0])};
  return errorf("undefined variable %q", args);
}

}  // namespace

Result<TemplateSet, std::string> parse_template_set(std::string_view name, std::string_view text,
                                                    const ParseOptions& options) {
  TemplateSet set;
  set.name = std::string(name);
  set.text = std::string(text);
  TemplateLexer lexer(name, set.text);
  SharedState shared{lexer, set,
                     options.has_function != nullptr ? options.has_function : has_template_function,
                     StackGuard(options.stack_budget)};
  TemplateParser parser(set.name, shared);
  TRY(parser.parse_top());
  return set;
}

}  // namespace quillbox::gotemplate
