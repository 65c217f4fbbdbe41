// Two more layouts of a double's shortest round-trip digits (go_number.hpp has Go's): the one
// the earlier tool's JSON library wrote floats in, and plain positional notation.
#pragma once

#include <string>

namespace quillbox::json {

// Positional while 1e-5 <= |v| < 1e16, with ".0" after a whole number ("1.5", "1000.0", "0.0001",
// "-0.0"); otherwise one digit, the rest after ".", "e" and the exponent without a plus sign
// ("1e-7", "1.5e20"). Infinities and NaN, which have no digits, are "inf", "-inf" and "NaN".
std::string format_shortest_float64(double value);

// Positional at every magnitude, without a trailing ".0" ("0.000001", "100000000000000000000",
// "-0"); the non-finite values as format_shortest_float64 writes them.
std::string format_plain_float64(double value);

}  // namespace quillbox::json
