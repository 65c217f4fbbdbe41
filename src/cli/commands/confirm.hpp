// The answer to a confirmation question ("... (y/N): " on standard error): one line of standard
// input through the shared reader, accepted only as the single letter y or Y once trimmed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quillbox::cli {

// True for "y" or "Y"; "read confirmation: EOF" when input ended before any byte, "read
// confirmation: {}" for a read error.
Result<bool, std::string> read_confirmation_answer();

inline constexpr std::string_view kConfirmationEof = "read confirmation: EOF";

// As read_confirmation_answer, with the end of input as nothing instead of kConfirmationEof.
Result<std::optional<bool>, std::string> read_confirmation_line();

}  // namespace quillbox::cli
