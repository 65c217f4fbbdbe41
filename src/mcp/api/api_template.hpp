// API templates: how to call one outside HTTP API with a credential that stays in the vault. The
// record, its YAML reading (one document, exact keys, the earlier tool's record-decoder texts),
// the "entry_ref" forms, validation, and the seventeen built-in templates.
//
//   ApiTemplateDefinition t = TRY(parse_api_template_yaml(text));
//   TRY(validate_api_template(t));
//   std::string entry = TRY(parse_entry_ref(t.entry_ref));
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quillbox::mcp {

struct ApiSubstitution {
  std::string placeholder{};
  std::string field{};
  std::vector<std::string> in{};  // "path", "query", "header", "body"; empty means every surface

  friend bool operator==(const ApiSubstitution&, const ApiSubstitution&) = default;
};

struct ApiTemplateDefinition {
  std::string base_url{};
  std::string auth_type{};
  std::string entry_ref{};
  std::vector<std::string> allowed_endpoints{};
  std::vector<std::string> allowed_methods{};
  std::map<std::string, std::string> default_headers{};
  std::vector<ApiSubstitution> substitutions{};
  bool allow_private = false;

  friend bool operator==(const ApiTemplateDefinition&, const ApiTemplateDefinition&) = default;
};

// Whether a substitution applies to a URL surface ("path" or "query"): listed, or no list.
bool substitution_touches_url(const ApiSubstitution& s, std::string_view surface);
// Whether it applies to "body" or "header": only when listed.
bool substitution_lists(const ApiSubstitution& s, std::string_view surface);

// Exactly one YAML document into the record. Errors carry the offending node's path and
// position: "substitutions[0]: missing field `field` at line 2 column 3".
Result<ApiTemplateDefinition, std::string> parse_api_template_yaml(std::string_view text);

// "op://vault/entry" gives the entry; a plain normalised path is kept unchanged.
Result<std::string, std::string> parse_entry_ref(std::string_view entry_ref);

// Presence, the "none" rule and every substitution's shape; the first failure's text.
Result<void, std::string> validate_api_template(const ApiTemplateDefinition& definition);

// The built-in template of exactly that name: "template {} not found" otherwise.
Result<ApiTemplateDefinition, std::string> builtin_api_templates(std::string_view name);

// The built-in names in byte order.
std::vector<std::string_view> builtin_api_template_names();

}  // namespace quillbox::mcp
