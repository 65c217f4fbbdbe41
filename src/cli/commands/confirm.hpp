// The answer to a confirmation question ("... (y/N): " on standard error): one line of standard
// input through the shared reader, accepted only as the single letter y or Y once trimmed.
#pragma once

#include <string>

#include "base/result.hpp"

namespace quillbox::cli {

// True for "y" or "Y"; "read confirmation: EOF" when input ended before any byte, "read
// confirmation: {}" for a read error.
Result<bool, std::string> read_confirmation_answer();

}  // namespace quillbox::cli
