// `import review list` and `import review promote <import-id> [--overwrite]`: the review
// batches that quarantined imports and intake runs leave under "quarantine/<import-id>/", and
// their promotion to the entries' final names, one member at a time under the vault lock.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "cli/frame/error_report.hpp"
#include "cli/frame/vault_paths.hpp"

namespace quillbox::cli {

// `words` follow "import review" on the command line. The exit status.
std::uint8_t run_import_review_command(std::span<const std::string> words,
                                       const VaultSelection& selection, bool overwrite, bool quiet);

}  // namespace quillbox::cli
