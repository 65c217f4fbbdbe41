// The functions a template can call: five of this system (b64enc, b64url, upper, lower, tojson)
// and the nineteen builtins of Go's text/template with Go's semantics and error texts. The set is
// fixed; templates cannot add functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "gotemplate/values.hpp"

namespace quillbox::gotemplate {

enum class FunctionId : std::uint8_t {
  kB64enc,
  kB64url,
  kUpper,
  kLower,
  kTojson,
  kAnd,
  kOr,
  kCall,
  kHtml,
  kIndex,
  kSlice,
  kJs,
  kLen,
  kNot,
  kPrint,
  kPrintf,
  kPrintln,
  kUrlquery,
  kEq,
  kNe,
  kLt,
  kLe,
  kGt,
  kGe,
};

// A string parameter takes only string values; an any parameter takes every value, nil too.
enum class ParamKind : std::uint8_t { kString, kAny };

struct TemplateFunction {
  std::string_view name;
  FunctionId id;
  std::uint8_t function_class;  // 0: this system's, 1: Go's builtins
  std::uint8_t fixed;           // fixed parameters
  bool variadic;                // any number of any parameters may follow
  ParamKind first;              // the kind of the first fixed parameter; the others are any
};

// Exact, case-sensitive lookup; nothing for a name outside the table.
const TemplateFunction* lookup_template_function(std::string_view name);
bool has_template_function(std::string_view name);

// The kind of the parameter at a position (a fixed one, or the variadic part).
ParamKind template_param_kind(const TemplateFunction& function, std::size_t index);

struct BuiltinFailure {
  std::string message;
  bool over_limit = false;  // the result would pass the size limit
};

// Runs every function except and, or and call, which the executor carries out. The arguments
// have the counts and kinds of the table. Results longer than size_limit bytes fail with
// over_limit.
Result<TemplateValue, BuiltinFailure> run_template_builtin(FunctionId id,
                                                           std::span<const TemplateValue> args,
                                                           std::size_t size_limit);

// The failure of call, which can never succeed since no value is a function: "call of nil" or
// "non-function NAME of type TYPE".
std::string check_call_target(std::string_view name, std::span<const TemplateValue> args);

// The comparison cores of eq (first against each of others) and lt (a < b).
Result<bool, std::string> compare_template_eq(const TemplateValue& first,
                                              std::span<const TemplateValue> others);
Result<bool, std::string> compare_template_order(const TemplateValue& a, const TemplateValue& b);

// An index argument of index and slice checked against a length (the length itself passes).
Result<std::size_t, std::string> template_index_value(const TemplateValue& value,
                                                      std::size_t length);

}  // namespace quillbox::gotemplate
