// Applying the wizard's choices, one phase per call so that the screen shows each phase's status:
// 0 check the recipients, 1 create the vault (new vaults only), 2 git (repository, ignore file,
// remote, the git section of config.yaml), 3 add the recipients, 4 register the profile, 5 the
// AI agents' tokens, then the end: on errors a new vault is taken back out, exactly the names
// this run added to the vault directory; a reconfigured vault is never rolled back.
#pragma once

#include <string>

#include "base/result.hpp"
#include "cli/commands/setup_wizard/wizard_model.hpp"

namespace quillbox::cli::setup {

// Runs the next phase when one is pending. Always false: the run goes on to the Device Pairing
// QR or Done step, or back to the Summary when phase 0 or 1 stopped it.
bool apply_wizard_result(WizardModel& model);

// The configuration of a new vault: the defaults with the vault directory, a git section (auto
// push as chosen) for git sync, and no "authMethod" line when no method was chosen.
Result<std::string, std::string> new_vault_config(const WizardState& state);

}  // namespace quillbox::cli::setup
