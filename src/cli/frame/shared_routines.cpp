#include "cli/frame/shared_routines.hpp"

#include <cerrno>
#include <cstring>

namespace quillbox::cli {

CommandResult run_version_command(std::string_view output_format, bool json) {
  std::string out;
  if (json || output_format == "json") {
    json::JsonWriter w(json::JsonEscaping::kGoHtmlSafe);
    w.begin_object();
    w.key("tool");
    w.string(kToolName);
    w.key("version");
    w.string(kToolVersion);
    w.key("schema_version");
    w.integer(1);
    w.end_object();
    out = w.take();
  } else {
    out = std::string(kToolName) + " " + std::string(kToolVersion);
  }
  out += '\n';
  if (!write_stdout(out)) return unexpected("write version: " + std::string(std::strerror(errno)));
  return {};
}

bool env_flag_is_off(std::string_view value) { return value.empty() || value == "0"; }

std::string wrap_marker_write_error(std::string_view store_error_text) {
  return "write zell marker: " + std::string(store_error_text);
}

void write_count_json(json::JsonWriter& writer, std::uint64_t count) {
  writer.key("count");
  writer.unsigned_integer(count);
}

}  // namespace quillbox::cli
