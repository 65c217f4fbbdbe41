#include "cli/frame/global_options.hpp"

#include <atomic>

namespace quillbox::cli {
namespace {

std::atomic<bool> quiet_flag{false};
std::atomic<bool> no_pipe_warning_flag{false};

}  // namespace

Result<OutputFormat, std::string> choose_output_format(bool json, std::string_view output) {
  if (json || output == "json") return OutputFormat::kJson;
  if (output.empty() || output == "text") return OutputFormat::kText;
  if (output == "yaml") return OutputFormat::kYaml;
  return unexpected("unknown output format: " + std::string(output) + " (valid: text, json, yaml)");
}

std::optional<std::string_view> non_text_output_format(std::string_view output) {
  if (output == "text") return std::nullopt;
  return output;
}

void publish_output_switches(bool quiet, bool no_pipe_warning) {
  quiet_flag.store(quiet, std::memory_order_release);
  no_pipe_warning_flag.store(no_pipe_warning, std::memory_order_release);
}

void set_quiet_switch() { quiet_flag.store(true, std::memory_order_release); }

bool quiet_switch() { return quiet_flag.load(std::memory_order_acquire); }
bool no_pipe_warning_switch() { return no_pipe_warning_flag.load(std::memory_order_acquire); }

}  // namespace quillbox::cli
