#include "cli/frame/result_conventions.hpp"

namespace quillbox::cli {
namespace {

void print_once(std::string_view text) { write_stderr("Error: " + std::string(text) + "\n"); }

bool frame_prints_first(std::string_view text) {
  return !is_not_initialized_error(text) && !is_config_invalid_error(text) &&
         !is_reported_error(text);
}

}  // namespace

std::uint8_t finish_standard(const CommandResult& result) {
  if (!result && frame_prints_first(result.error())) print_once(result.error());
  return exit_code_from_result(result);
}

std::uint8_t finish_mapped(const CommandResult& result) { return exit_code_from_result(result); }

std::uint8_t finish_entry(const CommandResult& result) {
  return exit_code_from_entry_result(result);
}

std::uint8_t finish_locked_aware(const CommandResult& result) {
  if (!result) {
    const std::string& text = result.error();
    bool passphrase = text.size() > 16 && text.starts_with(kReadPassphrasePrefix);
    if (frame_prints_first(text) && !passphrase) print_once(text);
  }
  return report_not_initialized(result);
}

std::uint8_t finish_device(const CommandResult& result) {
  if (result) return 0;
  const std::string& text = result.error();
  if (is_not_initialized_error(text)) {
    print_not_initialized_error(text);
    return 3;
  }
  if (text.starts_with(kReadPassphrasePrefix)) return report_classified_error(text).value_or(4);
  if (is_config_invalid_error(text)) return report_classified_error(text).value_or(6);
  if (is_reported_error(text)) return reported_status(text, 5);
  print_error_line(text);
  return 1;
}

std::uint8_t finish_config(const Result<void, ConfigCommandFailure>& result) {
  if (result) return 0;
  const ConfigCommandFailure& failure = result.error();
  switch (failure.kind) {
    case 1:
    case 2:
      print_error_line(failure.text);
      write_stderr(std::string(kDoctorHint) + "\n");
      return 6;
    case 3:
      return is_reported_error(failure.text) ? reported_status(failure.text, 5) : 5;
    case 4:
      print_once(failure.text);
      return 1;
    case 5:
      print_once(failure.text);
      return 4;
    default:
      print_once(failure.text);
      return 6;
  }
}

}  // namespace quillbox::cli
