// The gate that every writer of a vault's config.yaml consults before it writes.
//
// Like the file write gate (file_write_gate.hpp), the gate itself lives high up: it runs the
// data-safety gate of the vault that encloses the path, which takes the pre-migration backup of
// a vault made by the earlier tool before its first change, or refuses. Base only holds the
// slot, which the program fills once at start. Without a gate installed every write passes.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quillbox {

class ConfigWriteGate {
 public:
  virtual ~ConfigWriteGate() = default;
  // Success, or the gate's error as display text. Must not change anything at the path itself.
  virtual Result<void, std::string> before_config_write(std::string_view path) = 0;
};

// Installs the process-wide gate; the first installation wins and later ones are ignored. The
// gate must live until the process ends.
void install_config_write_gate(ConfigWriteGate& gate);

// Runs the installed gate for a write of the configuration file at path: success when no gate
// is installed or the gate lets the write pass, else the gate's text.
Result<void, std::string> gate_config_write(std::string_view path);

}  // namespace quillbox
