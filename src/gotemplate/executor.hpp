// The template executor: Go's text/template execution (text, actions, pipelines, fields,
// function calls, if, with, range, break, continue, template calls) over the value kinds of
// values.hpp, with Go's error texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "gotemplate/parse_tree.hpp"
#include "gotemplate/stack_guard.hpp"
#include "gotemplate/values.hpp"

namespace quillbox::gotemplate {

// Template calls nest at most this deep, as in Go.
inline constexpr int kMaxTemplateDepth = 100000;

// What one execution may spend. Go has no such limits but a template is outside input: each one
// ends the execution with an error instead of exhausting the machine.
struct ExecOptions {
  // Bytes of stack, past which "exceeded maximum nesting depth".
  std::size_t stack_budget = kDefaultStackBudget;
  // Nodes walked, range iterations and commands evaluated, past which
  // "exceeded maximum execution steps (N)".
  std::uint64_t max_steps = 20000000;
  // Bytes written to the output plus bytes of every text a function makes, past which
  // "exceeded maximum output size (N bytes)".
  std::size_t max_output = std::size_t{64} << 20;
};

// Executes the tree named `name` of the set with `data` as dot and as "$". The error is Go's
// text, "template: LOCATION: executing "NAME" at <CONTEXT>: MESSAGE".
Result<SecretString, std::string> execute_template(const TemplateSet& set, std::string_view name,
                                                   const TemplateValue& data,
                                                   const ExecOptions& options = {});

}  // namespace quillbox::gotemplate
