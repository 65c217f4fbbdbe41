// `setup`: the guided first-run wizard, full-screen on the terminal. It creates a vault (or
// reconfigures an existing one), saves its choices after every step so that an interrupted run
// can be resumed, applies them in phases and ends on a final screen.
#pragma once

#include <cstdint>

#include "cli/frame/vault_paths.hpp"

namespace quillbox::cli {

// 0, or 1 after printing "Error: {}" ("setup needs a TTY; ...", "setup canceled", "wizard: {}",
// "apply completed with errors — ...").
std::uint8_t run_setup_wizard(const VaultSelection& selection, bool keep_on_error, bool no_resume);

}  // namespace quillbox::cli
