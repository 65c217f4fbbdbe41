// What one key does to the current step: move a selection, edit a field, or complete the step
// after the checks that guard it (the vault directory with its write probe, the passphrase rules
// and generator, the git remote, the recipients, the profile name). Storing the chosen value is
// advance_step's (wizard_model); "esc" and "ctrl+c" are the frame's and never reach a step.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "cli/commands/setup_wizard/wizard_model.hpp"
#include "crypto/random.hpp"
#include "platform/tui/text_field.hpp"

namespace quillbox::cli::setup {

struct KeyOutcome {
  enum class Kind : std::uint8_t { kStay, kNext, kResume };
  Kind kind = Kind::kStay;
  std::optional<WizardState> resume_state;  // kResume
  std::string resume_step;                  // kResume
};

KeyOutcome handle_wizard_key(StepState& step, const platform::tui::KeyMessage& key);

// Trims, refuses empty texts and ".." pieces, makes the path absolute, creates the directory
// (the parent of an existing non-directory) and proves it writable with a probe file.
Result<void, std::string> validate_vault_path(std::string_view text);
// https://, http://, ssh://, git@ or file://.
Result<void, std::string> validate_git_remote_url(std::string_view text);
// Not empty, no space, "/" or "\".
Result<void, std::string> validate_profile_name(std::string_view text);

// Six words of the EFF large word list, joined with spaces.
Result<SecretString, std::string> generate_diceware_passphrase(
    crypto::RandomSource& random = crypto::system_random());
std::size_t diceware_word_count();

}  // namespace quillbox::cli::setup
