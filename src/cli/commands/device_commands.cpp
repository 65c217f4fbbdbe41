#include "cli/commands/device_commands.hpp"

#include <string>

#include "sync/devices/device_list.hpp"

namespace quillbox::cli {

CommandResult device_list(const std::string& vault, std::string_view output, bool json,
                          bool quiet) {
  sync::DeviceListing listing = TRY(sync::build_device_listing(vault));
  if (quiet) return {};
  std::string text;
  if (json || output == "json") {
    text = sync::render_device_list_json(listing);
  } else if (output == "yaml") {
    text = sync::render_device_list_yaml(listing);
  } else {
    text = sync::render_device_list_text(listing);
  }
  if (!write_stdout(text)) return unexpected(std::string("write standard output failed"));
  return {};
}

}  // namespace quillbox::cli
