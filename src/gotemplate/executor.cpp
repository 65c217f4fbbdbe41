#include "gotemplate/executor.hpp"

#include <algorithm>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include "gotemplate/functions.hpp"
#include "gotemplate/go_format.hpp"

namespace quillbox::gotemplate {
namespace {

enum class Flow { kDone, kBreak, kContinue };

template <class T>
using ExecResult = Result<T, std::string>;
using Failed = Unexpected<std::string>;

TemplateValue str(std::string_view s) { return make_string_value(s); }
TemplateValue num(std::int64_t n) { return TemplateValue::integer(n); }

std::string double_percent(std::string_view s) {
  std::string out;
  for (char c : s) {
    out.push_back(c);
    if (c == '%') out.push_back('%');
  }
  return out;
}

// Go's reflect.Value.String, used to name the callee of call when it comes through the pipe.
std::string value_string(const TemplateValue& v) {
  if (v.is_nil()) return "<invalid Value>";
  if (v.kind() == ValueKind::kString) return std::string(v.as_string());
  return "<" + std::string(template_type_name(v)) + " Value>";
}

// The node being evaluated, for error messages.
using At = std::variant<std::monostate, const TemplateNode*, const PipeNode*, const CommandNode*,
                        const VariableNode*, const ListNode*>;

struct Variable {
  std::string_view name;
  TemplateValue value;
};

// Go's exec state.
class Executor {
 public:
  Executor(const TemplateSet& set, std::string_view name, const ExecOptions& options)
      : set_(set),
        name_(name),
        options_(options),
        out_(options.max_output),
        guard_(options.stack_budget) {}

  ExecResult<SecretString> run(const ListNode& root, const TemplateValue& data) {
    vars_.push_back({"$", data});
    TRY(walk_list(data, root));
    return out_.take();
  }

 private:
  template <class... Args>
  Failed errorf(std::string_view format, const Args&... args) {
    const TemplateValue values[] = {TemplateValue(), args...};
    return format_template_exec_error(format, std::span(values).subspan(1));
  }
  Failed format_template_exec_error(std::string_view format, std::span<const TemplateValue> args);
  ExecResult<bool> step();
  ExecResult<bool> check_output();
  Failed output_exceeded();

  ExecResult<Flow> walk_list(const TemplateValue& dot, const ListNode& list);
  ExecResult<Flow> walk_node(const TemplateValue& dot, const TemplateNode& node);
  ExecResult<Flow> walk_if_or_with(bool with, const TemplateValue& dot, const BranchNode& branch);
  ExecResult<Flow> walk_range(const TemplateValue& dot, const TemplateNode& node);
  ExecResult<Flow> run_range_iteration(const BranchNode& branch, std::size_t mark,
                                       const TemplateValue& index, const TemplateValue& element);
  ExecResult<Flow> walk_template(const TemplateValue& dot, const TemplateNode& node);

  ExecResult<TemplateValue> eval_template_pipeline(const TemplateValue& dot, const PipeNode& pipe);
  ExecResult<TemplateValue> eval_command(const TemplateValue& dot, const CommandNode& cmd,
                                         const TemplateValue* final);
  ExecResult<bool> not_a_function(std::span<const TemplateNode> args, const TemplateValue* final);
  ExecResult<TemplateValue> eval_field_node(const TemplateValue& dot, const TemplateNode& node,
                                            std::span<const TemplateNode> args,
                                            const TemplateValue* final);
  ExecResult<TemplateValue> eval_template_chain(const TemplateValue& dot, const TemplateNode& node,
                                                std::span<const TemplateNode> args,
                                                const TemplateValue* final);
  ExecResult<TemplateValue> eval_template_variable(const TemplateValue& dot,
                                                   const VariableNode& variable,
                                                   std::span<const TemplateNode> args,
                                                   const TemplateValue* final);
  ExecResult<TemplateValue> eval_field_chain(TemplateValue receiver,
                                             std::span<const std::string> idents,
                                             std::span<const TemplateNode> args,
                                             const TemplateValue* final);
  ExecResult<TemplateValue> eval_template_field(const std::string& name, bool has_args,
                                                const TemplateValue& receiver);
  ExecResult<TemplateValue> call_template_function(const TemplateValue& dot,
                                                   const TemplateNode& ident, At node_for_error,
                                                   std::span<const TemplateNode> args,
                                                   const TemplateValue* final);
  ExecResult<TemplateValue> eval_template_arg(const TemplateValue& dot,
                                              std::optional<ParamKind> kind,
                                              const TemplateNode& node);
  ExecResult<TemplateValue> validate_template_type(TemplateValue value,
                                                   std::optional<ParamKind> kind);
  ExecResult<TemplateValue> ideal_template_constant(const TemplateNode& node);
  ExecResult<TemplateValue> var_value(std::string_view name);
  ExecResult<bool> set_template_variable(std::string_view name, const TemplateValue& value);

  const TemplateSet& set_;
  std::string_view name_;  // of the template being executed
  const ExecOptions& options_;
  FormatBuffer out_;
  std::size_t produced_ = 0;  // bytes of texts made by functions
  std::uint64_t steps_ = 0;
  std::vector<Variable> vars_;
  int depth_ = 0;
  At at_;
  StackGuard guard_;
};

Failed Executor::format_template_exec_error(std::string_view format,
                                            std::span<const TemplateValue> args) {
  const std::string name = double_percent(name_);
  std::string full;
  if (std::holds_alternative<std::monostate>(at_)) {
    const TemplateValue prefix[] = {str(name), str(format)};
    full = go_sprintf("template: %s: %s", prefix);
  } else {
    Pos pos = 0;
    std::string context;
    std::visit(
        [&](const auto& alternative) {
          using T = std::decay_t<decltype(alternative)>;
          if constexpr (std::is_same_v<T, const TemplateNode*>) {
            pos = alternative->pos();
            write_node_string(*alternative, context);
          } else if constexpr (std::is_same_v<T, const PipeNode*>) {
            pos = alternative->pos;
            write_pipe_string(*alternative, context);
          } else if constexpr (std::is_same_v<T, const CommandNode*>) {
            pos = alternative->pos;
            write_command_string(*alternative, context);
          } else if constexpr (std::is_same_v<T, const VariableNode*>) {
            pos = alternative->pos;
            write_variable_string(*alternative, context);
          } else if constexpr (std::is_same_v<T, const ListNode*>) {
            pos = alternative->pos;
            write_list_string(*alternative, context);
          }
        },
        at_);
    std::string_view before = std::string_view(set_.text).substr(0, pos);
    std::size_t newline = before.rfind('\n');
    std::int64_t column = newline == std::string_view::npos
                              ? static_cast<std::int64_t>(pos)
                              : static_cast<std::int64_t>(pos - (newline + 1));
    std::int64_t line =
        1 + static_cast<std::int64_t>(std::count(before.begin(), before.end(), '\n'));
    const TemplateValue location_args[] = {str(set_.name), num(line), num(column)};
    std::string location = go_sprintf("%s:%d:%d", location_args);
    const TemplateValue prefix[] = {str(location), str(name), str(double_percent(context)),
                                    str(format)};
    full = go_sprintf("template: %s: executing %q at <%s>: %s", prefix);
  }
  return Failed(go_errorf(full, args));
}

ExecResult<bool> Executor::step() {
  if (++steps_ > options_.max_steps) {
    return errorf("exceeded maximum execution steps (%v)",
                  TemplateValue::integer(static_cast<std::int64_t>(options_.max_steps)));
  }
  if (guard_.exhausted()) return errorf("exceeded maximum nesting depth");
  return true;
}

Failed Executor::output_exceeded() {
  return errorf("exceeded maximum output size (%v bytes)",
                TemplateValue::integer(static_cast<std::int64_t>(options_.max_output)));
}

ExecResult<bool> Executor::check_output() {
  if (out_.overflowed() || out_.size() + produced_ > options_.max_output) return output_exceeded();
  return true;
}

ExecResult<Flow> Executor::walk_list(const TemplateValue& dot, const ListNode& list) {
  TRY(step());
  at_ = &list;
  for (const TemplateNode& node : list.nodes) {
    Flow flow = TRY(walk_node(dot, node));
    if (flow != Flow::kDone) return flow;
  }
  return Flow::kDone;
}

ExecResult<Flow> Executor::walk_node(const TemplateValue& dot, const TemplateNode& node) {
  TRY(step());
  at_ = &node;
  switch (node.kind) {
    case NodeKind::kText:
      out_.append(node.as<TextNode>().text);
      TRY(check_output());
      return Flow::kDone;
    case NodeKind::kAction: {
      const PipeNode& pipe = node.as<ActionNode>().pipe;
      TemplateValue value = TRY(eval_template_pipeline(dot, pipe));
      if (pipe.decl.empty()) {
        at_ = &node;
        if (value.is_nil()) {
          out_.append("<no value>");
        } else {
          go_print_value(out_, value);
        }
        TRY(check_output());
      }
      return Flow::kDone;
    }
    case NodeKind::kBreak:
      return Flow::kBreak;
    case NodeKind::kContinue:
      return Flow::kContinue;
    case NodeKind::kIf:
      return walk_if_or_with(false, dot, node.as<BranchNode>());
    case NodeKind::kWith:
      return walk_if_or_with(true, dot, node.as<BranchNode>());
    case NodeKind::kRange:
      return walk_range(dot, node);
    case NodeKind::kTemplate:
      return walk_template(dot, node);
    default:
      return errorf("unknown node: %s", str(node_string(node)));
  }
}

ExecResult<Flow> Executor::walk_if_or_with(bool with, const TemplateValue& dot,
                                           const BranchNode& branch) {
  const std::size_t mark = vars_.size();
  TemplateValue value = TRY(eval_template_pipeline(dot, branch.pipe));
  Flow flow = Flow::kDone;
  if (template_truth(value)) {
    flow = TRY(walk_list(with ? value : dot, branch.list));
  } else if (branch.else_list) {
    flow = TRY(walk_list(dot, *branch.else_list));
  }
  vars_.resize(mark);
  return flow;
}

ExecResult<Flow> Executor::walk_range(const TemplateValue& dot, const TemplateNode& node) {
  at_ = &node;
  const BranchNode& branch = node.as<BranchNode>();
  const std::size_t mark = vars_.size();
  TemplateValue value = TRY(eval_template_pipeline(dot, branch.pipe));
  const std::size_t iteration_mark = vars_.size();
  bool ran = false;
  Flow flow = Flow::kDone;
  switch (value.kind()) {
    case ValueKind::kMap:
      for (const TemplateMap::Entry& entry : value.as_map().entries()) {
        ran = true;
        flow = TRY(run_range_iteration(branch, iteration_mark, TemplateValue::string(entry.key),
                                       TemplateValue::string(entry.value)));
        if (flow == Flow::kBreak) break;
      }
      break;
    case ValueKind::kInt:
    case ValueKind::kUint8: {
      if (branch.pipe.decl.size() > 1) {
        return errorf("can't use %v to iterate over more than one variable", value);
      }
      const bool is_int = value.kind() == ValueKind::kInt;
      const std::int64_t n = is_int ? value.as_int() : value.as_uint8();
      for (std::int64_t i = 0; i < n; ++i) {
        ran = true;
        TemplateValue element =
            is_int ? TemplateValue::integer(i) : TemplateValue::byte(static_cast<std::uint8_t>(i));
        flow = TRY(run_range_iteration(branch, iteration_mark, TemplateValue(), element));
        if (flow == Flow::kBreak) break;
      }
      break;
    }
    case ValueKind::kNil:
      break;
    default:
      return errorf("range can't iterate over %v", value);
  }
  if (!ran && branch.else_list) flow = TRY(walk_list(dot, *branch.else_list));
  vars_.resize(mark);
  // A break ends this range; a continue can only come from the else list and belongs to an
  // enclosing range.
  return flow == Flow::kBreak ? Flow::kDone : flow;
}

ExecResult<Flow> Executor::run_range_iteration(const BranchNode& branch, std::size_t mark,
                                               const TemplateValue& index,
                                               const TemplateValue& element) {
  TRY(step());
  const std::vector<VariableNode>& decl = branch.pipe.decl;
  if (!decl.empty()) {
    if (branch.pipe.is_assign) {
      // With two variables the index comes first; with one, the element.
      TRY(set_template_variable(decl[0].ident[0], decl.size() > 1 ? index : element));
    } else {
      vars_[vars_.size() - 1].value = element;
    }
  }
  if (decl.size() > 1) {
    if (branch.pipe.is_assign) {
      TRY(set_template_variable(decl[1].ident[0], element));
    } else {
      vars_[vars_.size() - 2].value = index;
    }
  }
  Flow flow = TRY(walk_list(element, branch.list));
  vars_.resize(mark);
  return flow == Flow::kContinue ? Flow::kDone : flow;
}

ExecResult<Flow> Executor::walk_template(const TemplateValue& dot, const TemplateNode& node) {
  at_ = &node;
  const TemplateCallNode& call = node.as<TemplateCallNode>();
  const ListNode* tree = set_.find(call.name);
  if (tree == nullptr) return errorf("template %q not defined", str(call.name));
  if (depth_ == kMaxTemplateDepth) {
    return errorf("exceeded maximum template depth (%v)", num(kMaxTemplateDepth));
  }
  // Variables declared by the call's pipeline stay in the caller's scope.
  TemplateValue new_dot;
  if (call.pipe) new_dot = TRY(eval_template_pipeline(dot, *call.pipe));
  std::string_view saved_name = name_;
  std::vector<Variable> saved_vars = std::move(vars_);
  // No dynamic scoping: the called template sees only "$".
  vars_ = {{"$", new_dot}};
  name_ = call.name;
  ++depth_;
  auto flow = walk_list(new_dot, *tree);
  --depth_;
  name_ = saved_name;
  vars_ = std::move(saved_vars);
  return flow;
}

ExecResult<TemplateValue> Executor::eval_template_pipeline(const TemplateValue& dot,
                                                           const PipeNode& pipe) {
  at_ = &pipe;
  std::optional<TemplateValue> value;  // missing, unlike nil
  for (const CommandNode& cmd : pipe.cmds) {
    value = TRY(eval_command(dot, cmd, value ? &*value : nullptr));
  }
  TemplateValue result = value ? std::move(*value) : TemplateValue();
  for (const VariableNode& variable : pipe.decl) {
    if (pipe.is_assign) {
      TRY(set_template_variable(variable.ident[0], result));
    } else {
      vars_.push_back({variable.ident[0], result});
    }
  }
  return result;
}

ExecResult<TemplateValue> Executor::eval_command(const TemplateValue& dot, const CommandNode& cmd,
                                                 const TemplateValue* final) {
  TRY(step());
  std::span<const TemplateNode> args = cmd.args;
  const TemplateNode& first = args[0];
  switch (first.kind) {
    case NodeKind::kField:
      return eval_field_node(dot, first, args, final);
    case NodeKind::kChain:
      return eval_template_chain(dot, first, args, final);
    case NodeKind::kIdentifier:
      return call_template_function(dot, first, &cmd, args.subspan(1), final);
    case NodeKind::kPipe:
      TRY(not_a_function(args, final));
      return eval_template_pipeline(dot, first.as<PipeNode>());
    case NodeKind::kVariable:
      return eval_template_variable(dot, first.as<VariableNode>(), args, final);
    default:
      break;
  }
  at_ = &first;
  TRY(not_a_function(args, final));
  switch (first.kind) {
    case NodeKind::kBool:
      return TemplateValue::boolean(first.as<BoolNode>().value);
    case NodeKind::kDot:
      return dot;
    case NodeKind::kNil:
      return errorf("nil is not a command");
    case NodeKind::kNumber:
      return ideal_template_constant(first);
    case NodeKind::kString:
      return str(first.as<StringNode>().text);
    default:
      return errorf("can't evaluate command %q", str(node_string(first)));
  }
}

ExecResult<bool> Executor::not_a_function(std::span<const TemplateNode> args,
                                          const TemplateValue* final) {
  if (args.size() > 1 || final != nullptr) {
    return errorf("can't give argument to non-function %s", str(node_string(args[0])));
  }
  return true;
}

ExecResult<TemplateValue> Executor::eval_field_node(const TemplateValue& dot,
                                                    const TemplateNode& node,
                                                    std::span<const TemplateNode> args,
                                                    const TemplateValue* final) {
  at_ = &node;
  return eval_field_chain(dot, node.as<FieldNode>().ident, args, final);
}

ExecResult<TemplateValue> Executor::eval_template_chain(const TemplateValue& dot,
                                                        const TemplateNode& node,
                                                        std::span<const TemplateNode> args,
                                                        const TemplateValue* final) {
  at_ = &node;
  const ChainNode& chain = node.as<ChainNode>();
  if (chain.field.empty()) return errorf("internal error: no fields in evalChainNode");
  if (chain.node->kind == NodeKind::kNil) {
    return errorf("indirection through explicit nil in %s", str(node_string(node)));
  }
  TemplateValue operand = TRY(eval_template_arg(dot, std::nullopt, *chain.node));
  return eval_field_chain(std::move(operand), chain.field, args, final);
}

ExecResult<TemplateValue> Executor::eval_template_variable(const TemplateValue& /*dot*/,
                                                           const VariableNode& variable,
                                                           std::span<const TemplateNode> args,
                                                           const TemplateValue* final) {
  at_ = &variable;
  TemplateValue value = TRY(var_value(variable.ident[0]));
  if (variable.ident.size() == 1) {
    TRY(not_a_function(args, final));
    return value;
  }
  return eval_field_chain(std::move(value), std::span(variable.ident).subspan(1), args, final);
}

ExecResult<TemplateValue> Executor::eval_field_chain(TemplateValue receiver,
                                                     std::span<const std::string> idents,
                                                     std::span<const TemplateNode> args,
                                                     const TemplateValue* final) {
  for (std::size_t i = 0; i + 1 < idents.size(); ++i) {
    receiver = TRY(eval_template_field(idents[i], false, receiver));
  }
  const bool has_args = args.size() > 1 || final != nullptr;
  return eval_template_field(idents.back(), has_args, receiver);
}

ExecResult<TemplateValue> Executor::eval_template_field(const std::string& name, bool has_args,
                                                        const TemplateValue& receiver) {
  switch (receiver.kind()) {
    case ValueKind::kNil:
      return TemplateValue();
    case ValueKind::kRecord: {
      const TemplateRecord& record = receiver.as_record();
      std::optional<TemplateValue> field;
      if (name == "Name") field = TemplateValue::string(record.name);
      if (name == "Refs") field = TemplateValue::map(record.refs);
      if (name == "Values") field = TemplateValue::map(record.values);
      if (!field) break;
      if (has_args) return errorf("%s has arguments but cannot be invoked as function", str(name));
      return std::move(*field);
    }
    case ValueKind::kMap: {
      if (has_args) return errorf("%s is not a method but has arguments", str(name));
      const TemplateBytes* value = receiver.as_map().find(name);
      // A missing key is no value at all (Go's default for missing keys).
      return value != nullptr ? TemplateValue::string(*value) : TemplateValue();
    }
    default:
      break;
  }
  return errorf("can't evaluate field %s in type %s", str(name), str(template_type_name(receiver)));
}

ExecResult<TemplateValue> Executor::call_template_function(const TemplateValue& dot,
                                                           const TemplateNode& ident,
                                                           At node_for_error,
                                                           std::span<const TemplateNode> args,
                                                           const TemplateValue* final) {
  at_ = &ident;
  const std::string& name = ident.as<IdentifierNode>().name;
  const TemplateFunction* function = lookup_template_function(name);
  if (function == nullptr) return errorf("%q is not a defined function", str(name));
  const std::size_t num_in = args.size() + (final != nullptr ? 1 : 0);
  const std::size_t fixed = function->fixed;
  if (function->variadic) {
    if (num_in < fixed) {
      return errorf("wrong number of args for %s: want at least %d got %d", str(name),
                    num(static_cast<std::int64_t>(fixed)),
                    num(static_cast<std::int64_t>(args.size())));
    }
  } else if (num_in != fixed) {
    return errorf("wrong number of args for %s: want %d got %d", str(name),
                  num(static_cast<std::int64_t>(fixed)), num(static_cast<std::int64_t>(num_in)));
  }

  if (function->id == FunctionId::kAnd || function->id == FunctionId::kOr) {
    // Short-circuit: the deciding argument is the result and the rest are not evaluated.
    const bool is_or = function->id == FunctionId::kOr;
    TemplateValue value;
    for (const TemplateNode& arg : args) {
      value = TRY(eval_template_arg(dot, ParamKind::kAny, arg));
      if (template_truth(value) == is_or) return value;
    }
    if (final != nullptr) value = *final;
    return value;
  }

  std::vector<TemplateValue> argv;
  argv.reserve(num_in);
  for (std::size_t i = 0; i < args.size(); ++i) {
    argv.push_back(TRY(eval_template_arg(dot, template_param_kind(*function, i), args[i])));
  }
  if (final != nullptr) {
    argv.push_back(TRY(validate_template_type(*final, template_param_kind(*function, num_in - 1))));
  }

  if (function->id == FunctionId::kCall) {
    std::string callee = args.empty() ? value_string(*final) : node_string(args[0]);
    at_ = node_for_error;
    return errorf("error calling %s: %w", str(name),
                  TemplateValue::error(check_call_target(callee, argv)));
  }
  const std::size_t used = out_.size() + produced_;
  const std::size_t room = options_.max_output > used ? options_.max_output - used : 0;
  auto result = run_template_builtin(function->id, argv, room);
  if (!result) {
    at_ = node_for_error;
    if (result.error().over_limit) return output_exceeded();
    return errorf("error calling %s: %w", str(name),
                  TemplateValue::error(std::move(result.error().message)));
  }
  if (result->kind() == ValueKind::kString) {
    produced_ += result->as_string().size();
    TRY(check_output());
  }
  return std::move(*result);
}

ExecResult<TemplateValue> Executor::eval_template_arg(const TemplateValue& dot,
                                                      std::optional<ParamKind> kind,
                                                      const TemplateNode& node) {
  TRY(step());
  at_ = &node;
  switch (node.kind) {
    case NodeKind::kDot:
      return validate_template_type(dot, kind);
    case NodeKind::kNil:
      if (kind == ParamKind::kString) return errorf("cannot assign nil to %s", str("string"));
      return TemplateValue();
    case NodeKind::kField:
      return validate_template_type(TRY(eval_field_node(dot, node, std::span(&node, 1), nullptr)),
                                    kind);
    case NodeKind::kVariable:
      return validate_template_type(
          TRY(eval_template_variable(dot, node.as<VariableNode>(), {}, nullptr)), kind);
    case NodeKind::kPipe:
      return validate_template_type(TRY(eval_template_pipeline(dot, node.as<PipeNode>())), kind);
    case NodeKind::kIdentifier:
      return validate_template_type(TRY(call_template_function(dot, node, &node, {}, nullptr)),
                                    kind);
    case NodeKind::kChain:
      return validate_template_type(TRY(eval_template_chain(dot, node, {}, nullptr)), kind);
    default:
      break;
  }
  if (!kind) {
    return errorf("can't handle %s for arg of type %s", str(node_string(node)), str("<nil>"));
  }
  if (*kind == ParamKind::kString) {
    if (node.kind == NodeKind::kString) return str(node.as<StringNode>().text);
    return errorf("expected string; found %s", str(node_string(node)));
  }
  switch (node.kind) {
    case NodeKind::kBool:
      return TemplateValue::boolean(node.as<BoolNode>().value);
    case NodeKind::kNumber:
      return ideal_template_constant(node);
    case NodeKind::kString:
      return str(node.as<StringNode>().text);
    default:
      return errorf("can't handle assignment of %s to empty interface argument",
                    str(node_string(node)));
  }
}

ExecResult<TemplateValue> Executor::validate_template_type(TemplateValue value,
                                                           std::optional<ParamKind> kind) {
  if (kind != ParamKind::kString || value.kind() == ValueKind::kString) return value;
  if (value.is_nil()) return errorf("invalid value; expected %s", str("string"));
  return errorf("wrong type for value; expected %s; got %s", str("string"),
                str(template_type_name(value)));
}

ExecResult<TemplateValue> Executor::ideal_template_constant(const TemplateNode& node) {
  at_ = &node;
  const NumberNode& n = node.as<NumberNode>();
  std::string_view text = n.text;
  const bool hex_int = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
                       text.find_first_of("pP") == std::string_view::npos;
  const bool rune_int = !text.empty() && text[0] == '\'';
  if (n.is_complex) return TemplateValue::complex128(n.complex_real, n.complex_imag);
  if (n.is_float && !hex_int && !rune_int &&
      text.find_first_of(".eEpP") != std::string_view::npos) {
    return TemplateValue::float64(n.float64);
  }
  if (n.is_int) return TemplateValue::integer(n.int64);
  if (n.is_uint) return errorf("%s overflows int", str(text));
  return TemplateValue();
}

ExecResult<TemplateValue> Executor::var_value(std::string_view name) {
  for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
    if (it->name == name) return it->value;
  }
  return errorf("undefined variable: %s", str(name));
}

ExecResult<bool> Executor::set_template_variable(std::string_view name,
                                                 const TemplateValue& value) {
  for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
    if (it->name == name) {
      it->value = value;
      return true;
    }
  }
  return errorf("undefined variable: %s", str(name));
}

}  // namespace

Result<SecretString, std::string> execute_template(const TemplateSet& set, std::string_view name,
                                                   const TemplateValue& data,
                                                   const ExecOptions& options) {
  const ListNode* root = set.find(name);
  if (root == nullptr) {
    const TemplateValue args[] = {str(name), str(set.name)};
    return unexpected(go_errorf("template: no template %q associated with template %q", args));
  }
  Executor executor(set, name, options);
  return executor.run(*root, data);
}

}  // namespace quillbox::gotemplate
