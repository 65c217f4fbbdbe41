// The data-safety gate that every shared-file-helper write passes first.
//
// The gate itself lives high up (the vault store takes a pre-migration backup of a vault made by
// the earlier tool before its first change); base only holds the slot, which the program fills
// once at start. Without a gate installed every write passes.
#pragma once

#include <string>
#include <string_view>

#include "base/files.hpp"
#include "base/result.hpp"

namespace quillbox {

class FileWriteGate {
 public:
  virtual ~FileWriteGate() = default;
  // Success, or the gate's error text. Must not change anything at the path itself.
  virtual Result<void, std::string> before_write(std::string_view path) = 0;
};

// Installs the process-wide gate; the first installation wins and later ones are ignored. The
// gate must live until the process ends.
void install_file_write_gate(FileWriteGate& gate);

// Runs the installed gate for a write at path. A path whose last component is ".lock" passes at
// once; a refusal is an Io error carrying the gate's text.
Result<void, IoError> gate_file_write(std::string_view path);

}  // namespace quillbox
