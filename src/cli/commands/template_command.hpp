// `template generate`: a configuration file (an env file, a Compose section, a Kubernetes
// Secret, GitHub Actions secrets, Terraform variables, or a user template) rendered with vault
// values. A real render is approved once by the value gate for every entry it reads and the
// template it runs; a dry run shows every value as "***" and asks nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "cli/frame/vault_paths.hpp"
#include "cli/tree/records.hpp"

namespace quillbox::cli {

// "path.field" (split at the last ".") or "op://path/field" (split at the last "/"); the field
// is always required. Errors: "invalid secret reference: empty reference", "invalid secret
// reference: missing field in op:// reference: {}", "invalid secret reference: expected
// path.field or op://path/field syntax, got: {}".
Result<std::pair<std::string, std::string>, std::string> parse_template_secret_ref(
    std::string_view ref);

// The body; mapped result convention.
std::uint8_t run_template_command(const VaultSelection& selection,
                                  const tree::Template::Generate& args, bool json);

}  // namespace quillbox::cli
