#include "cli/commands/config_show.hpp"

#include <string>

#include "core/config_secret_edit.hpp"

namespace quillbox::cli {

ConfigCommandResult run_config_list_command(const std::string& path, bool quiet, std::FILE* out) {
  std::string text = TRY(read_config_file(path, false));
  if (quiet) return {};
  auto masked = core::mask_config_secrets(text);
  if (!masked) {
    return unexpected(config_failure(
        kConfigFailure, "cannot list config: " + masked.error() +
                            "; no value is printed when the document cannot be analysed for "
                            "secret-bearing keys"));
  }
  const std::string& shown = *masked ? **masked : text;
  // A failed write leaves the result as it is: nothing more can be said on this stream.
  if (std::fwrite(shown.data(), 1, shown.size(), out) == shown.size()) (void)std::fflush(out);
  return {};
}

}  // namespace quillbox::cli
