// The template parser: Go's text/template/parse (recursive descent over the lexer's items, with
// the same grammar, node positions and error texts) building the trees of one TemplateSet.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "gotemplate/parse_tree.hpp"
#include "gotemplate/stack_guard.hpp"

namespace quillbox::gotemplate {

struct ParseOptions {
  // Which identifiers name functions; null means the engine's function table.
  bool (*has_function)(std::string_view name) = nullptr;
  // Bytes of stack the parse may use before it fails with "exceeded maximum nesting depth".
  std::size_t stack_budget = kDefaultStackBudget;
};

// Parses the whole text under `name`: each define and block clause becomes a tree of its own,
// the rest the tree named `name`. The error is Go's text, "template: NAME:LINE: MESSAGE".
Result<TemplateSet, std::string> parse_template_set(std::string_view name, std::string_view text,
                                                    const ParseOptions& options = {});

}  // namespace quillbox::gotemplate
