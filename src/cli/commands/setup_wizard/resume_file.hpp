// The wizard's resume file: the choices saved after every completed step, outside the vault, so
// that a setup that was cancelled or interrupted can be taken up again within a day. It never
// holds the passphrase. It lives in the cache directory, named by the SHA-256 of the vault
// directory ("{cache}/orvanel/wizard/{16 hex}.yaml"), or beside the vault as
// ".wizard-resume.yaml" when there is no usable cache directory.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/environment.hpp"
#include "base/result.hpp"
#include "cli/commands/setup_wizard/wizard_model.hpp"

namespace quillbox::cli::setup {

std::string resume_state_path(std::string_view vault_dir,
                              const Environment& env = process_environment());

// The file's text for the state and the name of the step just completed.
std::string render_resume_state(const WizardState& state, std::string_view last_step);

// A text as the Go YAML library marshals a string: "" for empty, double quotes for texts that
// would read as something else, the emitter's choice otherwise.
std::string yaml_quote_string(std::string_view text);

// Writes the file; failures are dropped (the wizard goes on without one). A link or non-regular
// file at the path is never written through.
void save_resume_state(const WizardState& state, std::string_view last_step);

struct LoadedResume {
  WizardState state;
  std::string last_step;
};

// "read resume state: {}" (a link or anything but a regular file does not count as one),
// "unmarshal resume state: {}".
Result<LoadedResume, std::string> load_resume_state(std::string_view vault_dir);
Result<LoadedResume, std::string> parse_resume_state(std::string_view text);

}  // namespace quillbox::cli::setup
