// `import <source>`: another password manager's export brought into the vault, entry by entry
// through the entry write path, under a common prefix or into a review batch under
// "quarantine/<import-id>/". A dry run parses everything and writes nothing. Every item of the
// source is either imported or counted as skipped with its reason; what an importer could not
// keep of an imported item is a warning naming the entry, printed after the summary.
#pragma once

#include <cstdint>

#include "cli/frame/vault_paths.hpp"
#include "cli/tree/records.hpp"

namespace quillbox::cli {

// The record carries exactly one positional word, the source. The exit status.
std::uint8_t run_import_command(const VaultSelection& selection, const tree::Import& record,
                                bool quiet);

}  // namespace quillbox::cli
