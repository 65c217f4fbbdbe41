#include "cli/frame/result_conventions.hpp"

namespace quillbox::cli {
namespace {

void print_once(std::string_view text) { write_stderr("Error: " + std::string(text) + "\n"); }

// The kinds whose lines the mapper alone prints.
bool frame_prints_first(const CommandError& error) {
  return !error.reported && error.kind != CommandErrorKind::kNotInitialized &&
         error.kind != CommandErrorKind::kConfigInvalid &&
         error.kind != CommandErrorKind::kHardenedRefusal;
}

}  // namespace

std::uint8_t finish_standard(const CommandResult& result) {
  if (result) return 0;
  CommandError error = result.error();
  if (frame_prints_first(error)) print_once(error.message);
  return exit_code_from_result(unexpected(std::move(error)));
}

std::uint8_t finish_mapped(const CommandResult& result) { return exit_code_from_result(result); }

std::uint8_t finish_entry(const CommandResult& result) {
  return exit_code_from_entry_result(result);
}

std::uint8_t finish_locked_aware(const CommandResult& result) {
  if (result) return 0;
  CommandError error = result.error();
  if (frame_prints_first(error) && error.kind != CommandErrorKind::kPassphraseRead) {
    print_once(error.message);
  }
  return report_not_initialized(unexpected(std::move(error)));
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
    print_error_line(error.message);
    write_stderr(std::string(kDoctorHint) + "\n");
    return 6;
  }
  print_once(error.message);
  return error.exit_code;
}

}  // namespace quillbox::cli
