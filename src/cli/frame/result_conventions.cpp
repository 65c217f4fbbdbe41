#include "cli/frame/result_conventions.hpp"

namespace quillbox::cli {

std::uint8_t finish_standard(const CommandResult& result) { return exit_code_from_result(result); }

std::uint8_t finish_entry(const CommandResult& result) {
  return exit_code_from_entry_result(result);
}

std::uint8_t finish_locked_aware(const CommandResult& result) {
  return report_not_initialized(result);
}

std::uint8_t finish_device(const CommandResult& result) {
  if (result) return 0;
  CommandError error = result.error();
  if (error.reported) return error.exit_code;
  switch (error.kind) {
    case CommandErrorKind::kNotInitialized:
      print_not_initialized_error(error.message);
      return 3;
    case CommandErrorKind::kPassphraseRead:
    case CommandErrorKind::kConfigInvalid:
    case CommandErrorKind::kHardenedRefusal:
      return *report_classified_error(error);
    default:
      print_error_line(error.message);
      return 1;
  }
}

std::uint8_t finish_config(const CommandResult& result) {
  if (result) return 0;
  const CommandError& error = result.error();
  if (error.reported) return error.exit_code;
  if (error.kind == CommandErrorKind::kConfigInvalid) {
    write_stderr(error_text(error.message, kDoctorHint));
    return 6;
  }
  print_error_line(error.message);
  return error.exit_code;
}

}  // namespace quillbox::cli
