// `intake FILE... | --stdin-as PATH`: loose credential material checked, copied into a private
// spool, classified and staged as one review batch under "quarantine/<id>/" for
// `import review promote`. Sources are never moved or deleted; the spool never outlives the
// process, also when a signal ends it.
#pragma once

#include <cstdint>

#include "cli/frame/vault_paths.hpp"
#include "cli/tree/records.hpp"

namespace quillbox::cli {

// The exit status; errors are printed as "Error: {}" on standard error.
std::uint8_t run_intake_command(const tree::IntakeOptions& options, bool json, bool quiet,
                                const VaultSelection& selection);

}  // namespace quillbox::cli
