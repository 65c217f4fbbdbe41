// The wizard's screens: the body of each step, and the frame around it (title with the step
// counter and progress bar, separators, help line), or the cancel question, or the spinner while
// the choices are applied. Pure functions of the model; setup_command paints the lines.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "cli/commands/setup_wizard/wizard_model.hpp"

namespace quillbox::cli::setup {

// The body of the step: lines joined with "\n", no final line feed.
std::string render_wizard_step(const StepState& step, const WizardState& state);

// The whole screen as lines for a terminal `width` columns wide; empty past the last step.
std::vector<std::string> render_wizard_screen(const WizardModel& model, std::size_t width);

// The QR code of the payload drawn with half blocks inside a quiet zone of four modules, one text
// line per two module rows, each ended by "\n"; or the encoder's message.
Result<std::string, std::string> render_qr_half_blocks(std::string_view payload);

}  // namespace quillbox::cli::setup
