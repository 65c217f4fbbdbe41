// `dynamic generate`: would lease a short-lived secret from a backend engine. There is no
// engine, so after the checks and the unlock every reading command makes, it fails with
// "generate dynamic secret: dynamic secret engine not found". Its options are checked by the
// command tree and not used here.
#pragma once

#include <cstdint>

#include "cli/frame/vault_paths.hpp"

namespace quillbox::cli {

// Prints its failure (with the not-initialised, configuration and unlock hints) and returns the
// exit status; it never succeeds.
std::uint8_t run_dynamic_generate(const VaultSelection& selection);

}  // namespace quillbox::cli
