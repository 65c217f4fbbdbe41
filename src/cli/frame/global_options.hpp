// The global options a command body may be handed, the output format they choose, and the two
// process-wide switches the frame publishes before any body runs.
//
// There is no shared command context: the dispatcher passes each body the few plain values its
// row names (the vault and profile texts, the output format, --json, the quiet switch).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quillbox::cli {

// The parsed global options. `--color` and `--theme` are accepted and read by nothing.
struct GlobalOptions {
  std::optional<std::string> vault;    // --vault; may be the empty text
  std::optional<std::string> profile;  // --profile
  std::optional<std::string> output;   // --output as given
  bool json = false;                   // --json
  bool quiet = false;                  // --quiet

  // The --output text, "text" when it was not given.
  std::string_view output_text() const { return output ? std::string_view(*output) : "text"; }
};

enum class OutputFormat { kText, kJson, kYaml };

// --json wins; otherwise the --output text: "" and "text", "json", "yaml" (exactly), else
// "unknown output format: {} (valid: text, json, yaml)".
Result<OutputFormat, std::string> choose_output_format(bool json, std::string_view output);

// The --output value when it asks for something other than text ("text" itself gives nothing).
std::optional<std::string_view> non_text_output_format(std::string_view output);

// The process-wide switches, written once by the dispatcher before the body runs and read by
// the prompt and warning routines from any thread.
void publish_output_switches(bool quiet, bool no_pipe_warning);
void set_quiet_switch();  // the hidden value-access path runs quiet whatever its options say
bool quiet_switch();
bool no_pipe_warning_switch();

}  // namespace quillbox::cli
