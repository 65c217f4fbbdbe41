// Checks of a finished configuration for values that are well-formed but make no sense: an
// empty vault directory, a zero session timeout, an unknown approval mode, a broken glob, a
// payment policy without limits, Argon2id costs out of range. Each problem is one complete
// message naming the key; the caller decides what a non-empty list means.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.hpp"

namespace quillbox::core {

// Every problem found, in the order of the checks; empty when the configuration is valid. Reads
// the configuration only and cannot fail.
std::vector<std::string> validate_config(const Config& config);

// Nothing when the amount (never empty) is an optional leading "-", ASCII digits and at most one
// "."; else "{label}: {amount, Go-quoted} is not a valid decimal amount", with the reason in
// parentheses where there is one. It produces no number.
std::optional<std::string> check_decimal_amount(std::string_view label, std::string_view amount);

// Whether an "allowedPaths" pattern has the shape filepath.Match accepts: every "[" class closed,
// no backslash at the end.
bool is_valid_glob_pattern(std::string_view pattern);

}  // namespace quillbox::core
