#include "gotemplate/parse_tree.hpp"

#include "base/go_quote.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"

namespace quillbox::gotemplate {
namespace {

void write_dotted(const std::vector<std::string>& names, std::string& out) {
  for (const std::string& name : names) {
    out.push_back('.');
    out += name;
  }
}

void write_branch(std::string_view keyword, const BranchNode& branch, std::string& out) {
  out += "{{";
  out += keyword;
  out.push_back(' ');
  write_pipe_string(branch.pipe, out);
  out += "}}";
  write_list_string(branch.list, out);
  if (branch.else_list) {
    out += "{{else}}";
    write_list_string(*branch.else_list, out);
  }
  out += "{{end}}";
}

ListNode clone_list(const ListNode& list) {
  ListNode copy{{}, list.pos};
  copy.nodes.reserve(list.nodes.size());
  for (const TemplateNode& node : list.nodes) copy.nodes.push_back(clone_template_node(node));
  return copy;
}

BranchNode clone_branch(const BranchNode& branch) {
  BranchNode copy{clone_pipe_node(branch.pipe), clone_list(branch.list), std::nullopt, branch.pos};
  if (branch.else_list) copy.else_list = clone_list(*branch.else_list);
  return copy;
}

}  // namespace

Pos TemplateNode::pos() const {
  return std::visit(
      [](const auto& n) -> Pos {
        if constexpr (requires { n.pos; }) {
          return n.pos;
        } else {
          return 0;
        }
      },
      data);
}

void write_variable_string(const VariableNode& variable, std::string& out) {
  for (std::size_t i = 0; i < variable.ident.size(); ++i) {
    if (i > 0) out.push_back('.');
    out += variable.ident[i];
  }
}

void write_command_string(const CommandNode& command, std::string& out) {
  for (std::size_t i = 0; i < command.args.size(); ++i) {
    if (i > 0) out.push_back(' ');
    const TemplateNode& arg = command.args[i];
    if (arg.kind == NodeKind::kPipe) {
      out.push_back('(');
      write_pipe_string(arg.as<PipeNode>(), out);
      out.push_back(')');
    } else {
      write_node_string(arg, out);
    }
  }
}

void write_pipe_string(const PipeNode& pipe, std::string& out) {
  if (!pipe.decl.empty()) {
    for (std::size_t i = 0; i < pipe.decl.size(); ++i) {
      if (i > 0) out += ", ";
      write_variable_string(pipe.decl[i], out);
    }
    out += pipe.is_assign ? " = " : " := ";
  }
  for (std::size_t i = 0; i < pipe.cmds.size(); ++i) {
    if (i > 0) out += " | ";
    write_command_string(pipe.cmds[i], out);
  }
}

void write_list_string(const ListNode& list, std::string& out) {
  for (const TemplateNode& node : list.nodes) write_node_string(node, out);
}

void write_node_string(const TemplateNode& node, std::string& out) {
  switch (node.kind) {
    case NodeKind::kText:
      out += node.as<TextNode>().text;
      return;
    case NodeKind::kAction:
      out += "{{";
      write_pipe_string(node.as<ActionNode>().pipe, out);
      out += "}}";
      return;
    case NodeKind::kBreak:
      out += "{{break}}";
      return;
    case NodeKind::kContinue:
      out += "{{continue}}";
      return;
    case NodeKind::kIf:
      return write_branch("if", node.as<BranchNode>(), out);
    case NodeKind::kRange:
      return write_branch("range", node.as<BranchNode>(), out);
    case NodeKind::kWith:
      return write_branch("with", node.as<BranchNode>(), out);
    case NodeKind::kTemplate: {
      const auto& call = node.as<TemplateCallNode>();
      out += "{{template ";
      out += quote_go_string(call.name);
      if (call.pipe) {
        out.push_back(' ');
        write_pipe_string(*call.pipe, out);
      }
      out += "}}";
      return;
    }
    case NodeKind::kPipe:
      return write_pipe_string(node.as<PipeNode>(), out);
    case NodeKind::kIdentifier:
      out += node.as<IdentifierNode>().name;
      return;
    case NodeKind::kVariable:
      return write_variable_string(node.as<VariableNode>(), out);
    case NodeKind::kDot:
      out.push_back('.');
      return;
    case NodeKind::kNil:
      out += "nil";
      return;
    case NodeKind::kField:
      return write_dotted(node.as<FieldNode>().ident, out);
    case NodeKind::kChain: {
      const auto& chain = node.as<ChainNode>();
      if (chain.node->kind == NodeKind::kPipe) {
        out.push_back('(');
        write_node_string(*chain.node, out);
        out.push_back(')');
      } else {
        write_node_string(*chain.node, out);
      }
      write_dotted(chain.field, out);
      return;
    }
    case NodeKind::kBool:
      out += node.as<BoolNode>().value ? "true" : "false";
      return;
    case NodeKind::kNumber:
      out += node.as<NumberNode>().text;
      return;
    case NodeKind::kString:
      out += node.as<StringNode>().quoted;
      return;
    case NodeKind::kEnd:
      out += "{{end}}";
      return;
    case NodeKind::kElse:
      out += "{{else}}";
      return;
  }
}

std::string node_string(const TemplateNode& node) {
  std::string out;
  write_node_string(node, out);
  return out;
}

PipeNode clone_pipe_node(const PipeNode& pipe) {
  PipeNode copy{pipe.decl, {}, pipe.pos, pipe.is_assign};
  copy.cmds.reserve(pipe.cmds.size());
  for (const CommandNode& command : pipe.cmds) {
    CommandNode c{{}, command.pos};
    c.args.reserve(command.args.size());
    for (const TemplateNode& arg : command.args) c.args.push_back(clone_template_node(arg));
    copy.cmds.push_back(std::move(c));
  }
  return copy;
}

TemplateNode clone_template_node(const TemplateNode& node) {
  switch (node.kind) {
    case NodeKind::kAction: {
      const auto& action = node.as<ActionNode>();
      return {node.kind, ActionNode{clone_pipe_node(action.pipe), action.pos}};
    }
    case NodeKind::kIf:
    case NodeKind::kRange:
    case NodeKind::kWith:
      return {node.kind, clone_branch(node.as<BranchNode>())};
    case NodeKind::kTemplate: {
      const auto& call = node.as<TemplateCallNode>();
      TemplateCallNode copy{call.name, std::nullopt, call.pos};
      if (call.pipe) copy.pipe = clone_pipe_node(*call.pipe);
      return {node.kind, std::move(copy)};
    }
    case NodeKind::kPipe:
      return {node.kind, clone_pipe_node(node.as<PipeNode>())};
    case NodeKind::kChain: {
      const auto& chain = node.as<ChainNode>();
      return {node.kind, ChainNode{chain.field,
                                   std::make_unique<TemplateNode>(clone_template_node(*chain.node)),
                                   chain.pos}};
    }
    case NodeKind::kText:
      return {node.kind, node.as<TextNode>()};
    case NodeKind::kIdentifier:
      return {node.kind, node.as<IdentifierNode>()};
    case NodeKind::kVariable:
      return {node.kind, node.as<VariableNode>()};
    case NodeKind::kField:
      return {node.kind, node.as<FieldNode>()};
    case NodeKind::kBool:
      return {node.kind, node.as<BoolNode>()};
    case NodeKind::kNumber:
      return {node.kind, node.as<NumberNode>()};
    case NodeKind::kString:
      return {node.kind, node.as<StringNode>()};
    case NodeKind::kBreak:
    case NodeKind::kContinue:
    case NodeKind::kDot:
    case NodeKind::kNil:
    case NodeKind::kEnd:
    case NodeKind::kElse:
      return {node.kind, node.as<PosNode>()};
  }
  return {node.kind, node.as<PosNode>()};
}

bool is_empty_tree(const ListNode& list) {
  for (const TemplateNode& node : list.nodes) {
    if (node.kind != NodeKind::kText) return false;
    std::string_view text = node.as<TextNode>().text;
    std::size_t pos = 0;
    while (pos < text.size()) {
      char32_t cp = decode_utf8(text, pos);
      if (cp == kInvalidUtf8 || !is_unicode_space(cp)) return false;
    }
  }
  return true;
}

}  // namespace quillbox::gotemplate
