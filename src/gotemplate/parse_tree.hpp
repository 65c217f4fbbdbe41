// The parse tree of a template: Go's text/template/parse nodes, with byte positions only. Every
// node also has its source form (Go's Node.String), which parse and execution errors quote.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillbox::gotemplate {

using Pos = std::uint64_t;  // byte offset into the source text

struct TemplateNode;

struct ListNode {
  std::vector<TemplateNode> nodes;
  Pos pos = 0;
};

struct VariableNode {
  std::vector<std::string> ident;  // "$x", then the field names that follow it
  Pos pos = 0;
};

struct CommandNode {
  std::vector<TemplateNode> args;  // the function or operand first
  Pos pos = 0;
};

struct PipeNode {
  std::vector<VariableNode> decl;
  std::vector<CommandNode> cmds;
  Pos pos = 0;
  bool is_assign = false;  // "=" rather than ":="
};

// The body of if, range and with.
struct BranchNode {
  PipeNode pipe;
  ListNode list;
  std::optional<ListNode> else_list;
  Pos pos = 0;
};

struct TemplateCallNode {
  std::string name;
  std::optional<PipeNode> pipe;
  Pos pos = 0;
};

struct NumberNode {
  std::string text;  // as written
  Pos pos = 0;
  std::int64_t int64 = 0;
  std::uint64_t uint64 = 0;
  double float64 = 0;
  double complex_real = 0;
  double complex_imag = 0;
  bool is_int = false;
  bool is_uint = false;
  bool is_float = false;
  bool is_complex = false;
};

struct StringNode {
  std::string quoted;  // with its quotes or back quotes
  std::string text;
  Pos pos = 0;
};

struct TextNode {
  std::string text;
  Pos pos = 0;
};

struct ActionNode {
  PipeNode pipe;
  Pos pos = 0;
};

// Break, Continue, Dot, Nil, End and Else: a position and nothing else.
struct PosNode {
  Pos pos = 0;
};

struct IdentifierNode {
  std::string name;
  Pos pos = 0;
};

struct FieldNode {
  std::vector<std::string> ident;  // without dots, at least one
  Pos pos = 0;
};

struct ChainNode {
  std::vector<std::string> field;
  std::unique_ptr<TemplateNode> node;  // the operand
  Pos pos = 0;
};

struct BoolNode {
  Pos pos = 0;
  bool value = false;
};

enum class NodeKind : std::uint8_t {
  kText,
  kAction,
  kBreak,
  kContinue,
  kIf,
  kRange,
  kWith,
  kTemplate,
  kPipe,
  kIdentifier,
  kVariable,
  kDot,
  kNil,
  kField,
  kChain,
  kBool,
  kNumber,
  kString,
  kEnd,   // only returned by the parser's item lists, never stored in a tree
  kElse,  // likewise
};

struct TemplateNode {
  using Data = std::variant<TextNode, ActionNode, PosNode, BranchNode, TemplateCallNode, PipeNode,
                            IdentifierNode, VariableNode, FieldNode, ChainNode, BoolNode,
                            NumberNode, StringNode>;
  NodeKind kind;
  Data data;

  template <class T>
  const T& as() const {
    return std::get<T>(data);
  }
  template <class T>
  T& as() {
    return std::get<T>(data);
  }
  Pos pos() const;
};

// Appends the node's source form, as Go's Node.String writes it.
void write_node_string(const TemplateNode& node, std::string& out);
void write_pipe_string(const PipeNode& pipe, std::string& out);
void write_command_string(const CommandNode& command, std::string& out);
void write_list_string(const ListNode& list, std::string& out);
void write_variable_string(const VariableNode& variable, std::string& out);
std::string node_string(const TemplateNode& node);

// Deep copies that share nothing with the original.
TemplateNode clone_template_node(const TemplateNode& node);
PipeNode clone_pipe_node(const PipeNode& pipe);

// Whether a tree holds only white-space text (Go's parse.IsEmptyTree over our node kinds).
bool is_empty_tree(const ListNode& list);

// The trees parsed from one source text, by template name.
struct TemplateSet {
  std::string name;  // the parse name: the name the text was parsed under
  std::string text;  // the whole source, for error locations
  std::map<std::string, ListNode, std::less<>> trees;

  const ListNode* find(std::string_view template_name) const {
    auto it = trees.find(template_name);
    return it == trees.end() ? nullptr : &it->second;
  }
};

}  // namespace quillbox::gotemplate
