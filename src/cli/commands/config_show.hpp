// `config get` prints one value of "config.yaml", `config list` the whole file. Both read the
// file as a text document (comments and layout as written), and neither lets a secret-bearing
// value out unasked: `list` prints a masked copy and refuses a document it cannot analyse;
// `get` releases a secret-bearing value, or the vault field behind a reference, only after the
// value gate approved the read and it was recorded.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "cli/commands/config_files.hpp"

namespace quillbox::cli {

struct ConfigGetRequest {
  std::string path;    // the configuration file
  std::string key;     // the dotted path as typed
  std::string format;  // "json" selects {"key":"value"}
  bool quiet = false;
  bool reveal = false;
};

ConfigCommandResult run_config_get_command(const ConfigGetRequest& request,
                                           std::FILE* out = stdout);

ConfigCommandResult run_config_list_command(const std::string& path, bool quiet,
                                            std::FILE* out = stdout);

}  // namespace quillbox::cli
