// `quillbox generate` (alias `gen`): a new random password printed as text, JSON or YAML, or with
// --store <path[.field]> written into an entry field through write_vault_entry (so a weak one is
// tagged and the change is auto-committed) and reported by where it was stored.
#pragma once

#include <cstdint>
#include <string_view>

#include "cli/frame/error_report.hpp"
#include "cli/frame/vault_paths.hpp"
#include "cli/tree/records.hpp"

namespace quillbox::cli {

struct GenerateOutput {
  std::string_view output = "text";  // the global --output text
  bool json = false;                 // the global --json
  bool global_quiet = false;         // the global --quiet; the command has its own --quiet too
};

// Errors are returned unprinted: "length must be greater than zero", the generator's texts,
// "unsupported output format: {} (supported: text, json, yaml)", the vault's and the write's.
CommandResult run_generate_command(const tree::Generate& args, const VaultSelection& selection,
                                   const GenerateOutput& output);

}  // namespace quillbox::cli
