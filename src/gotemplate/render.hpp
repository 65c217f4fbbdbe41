// The one entry every template render passes through: Go's New, Parse and Execute into a buffer,
// on a fresh thread named "gotemplate" with a 1 GiB stack (parsing and execution recurse once
// per nesting level), joined before the call returns.
//
//   RenderData data{"app", {{"API_KEY", "vault:app/api.key"}}, {}};
//   data.Values.emplace("API_KEY", SecretString(std::string_view("s3cret")));
//   auto out = render_go_template("env", "{{range $k, $v := .Values}}{{$k}}={{$v}}{{end}}", data);
//   // out->view() == "API_KEY=s3cret"; or out.error().message, such as
//   // parse template "env": template: env:1: function "foo" not defined
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "json/value.hpp"

namespace quillbox::gotemplate {

using TemplateRefs = std::map<std::string, std::string, std::less<>>;
using TemplateSecrets = std::map<std::string, SecretString, std::less<>>;

// The data every template is executed on, seen as dot and as "$". Templates meet the maps in
// ascending byte order of their keys.
struct RenderData {
  std::string Name;        // chosen by the caller; the built-in templates print it
  TemplateRefs Refs;       // output variable -> the secret reference it was resolved from
  TemplateSecrets Values;  // output variable -> the resolved value
};

// A failed render: Go's texts, such as "parse template "t": template: t:1: unexpected {{end}}",
// "execute template %q: ...", "template engine could not start", "template engine failed".
struct TemplateError {
  std::string message;
};

// Renders on the engine thread and waits for it. The output holds secret values.
Result<SecretString, TemplateError> render_go_template(std::string_view template_name,
                                                       std::string_view template_text,
                                                       const RenderData& data);

// The body of the engine thread (callable directly where the caller's stack is large enough).
Result<SecretString, TemplateError> parse_and_execute_template(std::string_view template_name,
                                                               std::string_view template_text,
                                                               const RenderData& data);

// Go's "%v" of a value decoded from JSON: numbers as float64 ("1e+06"), strings bare, arrays as
// "[a b]", objects as "map[k:v]" in key order, null as "<nil>". May hold a secret, hence the
// wiped buffer.
SecretString format_go_template_value(const json::JsonValue& value);

}  // namespace quillbox::gotemplate
