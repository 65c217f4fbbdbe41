#include "cli/commands/config_show.hpp"

#include <string>

#include "base/utf8.hpp"
#include "cli/commands/config_document.hpp"
#include "core/config_secret_edit.hpp"
#include "core/config_secrets.hpp"
#include "yaml/go_yaml_document.hpp"
#include "yaml/syntax_tree.hpp"

namespace quillbox::cli {
namespace {

constexpr std::string_view kReferencePrefix = "quillbox://";

bool is_secret_reference(std::string_view value) {
  return value.size() > 10 && value.starts_with(kReferencePrefix);
}

ConfigCommandFailure lookup_failure(std::string_view key, std::string text) {
  if (text.starts_with("key ") && text.ends_with(" not found")) {
    return config_failure(kConfigLoadFailure, "key " + std::string(key) + " not found: " + text);
  }
  return config_failure(kConfigFailure, std::move(text));
}

// The read of a secret-bearing value or a reference: approved by the value gate and recorded
// before anything is printed.
ConfigCommandResult gated_config_read(const ConfigGetRequest& request, const std::string& text,
                                      const std::string& value, std::FILE* out);

}  // namespace

ConfigCommandResult run_config_get_command(const ConfigGetRequest& request, std::FILE* out) {
  std::string text = TRY(read_config_file(request.path, true));
  if (auto error = yaml::parse_go_yaml(text)) {
    std::string inner = "cannot parse config file: " + *error;
    return unexpected(
        config_failure(kConfigLoadFailure, "cannot load config: " + inner + ": " + inner));
  }
  if (!is_valid_utf8(text)) {
    return unexpected(config_failure(
        kConfigFailure, "cannot load config: invalid UTF-8: invalid utf-8 sequence from index " +
                            std::to_string(valid_utf8_prefix(text))));
  }
  for (std::size_t begin = 0;;) {
    std::size_t dot = request.key.find('.', begin);
    std::size_t end = dot == std::string::npos ? request.key.size() : dot;
    if (end == begin) {
      return unexpected(lookup_failure(request.key, "key " + request.key + " not found"));
    }
    if (dot == std::string::npos) break;
    begin = dot + 1;
  }
  auto tree = yaml::parse_syntax_tree(text);
  if (!tree) {
    return unexpected(config_failure(
        kConfigFailure, "cannot load config: " + core::describe_syntax_error(tree.error())));
  }
  if (tree->documents.empty()) {
    return unexpected(config_failure(kConfigFailure, "cannot load config: missing YAML document"));
  }
  auto found = lookup_config_node(*tree, request.key);
  if (!found) return unexpected(lookup_failure(request.key, std::move(found).error()));
  if (request.quiet) return {};
  const std::string& value = found->text;
  bool reference = found->scalar && is_secret_reference(value);
  auto print = [&](std::string_view shown) -> ConfigCommandResult {
    if (auto printed = print_config_value(shown, request.key, request.format, out); !printed) {
      return unexpected(config_failure(kConfigFailure, printed.error()));
    }
    return {};
  };
  if (reference && !request.reveal) return print(value);
  auto secret = core::lookup_config_key(text, request.key);
  if (!secret) {
    return unexpected(config_failure(
        kConfigFailure, "cannot read config: " + secret.error() +
                            "; no value is printed when the document cannot be analysed for "
                            "secret-bearing keys"));
  }
  if (!reference && !*secret) return print(value);
  return gated_config_read(request, text, value, out);
}

namespace {

ConfigCommandResult gated_config_read(const ConfigGetRequest&, const std::string&,
                                      const std::string&, std::FILE*) {
  // Fails closed until the value gate of the command line is part of this build.
  return unexpected(config_failure(
      kConfigFailure,
      "cannot read config: value approval is not available in this build; no secret-bearing "
      "value is printed"));
}

}  // namespace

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
