// What a plain YAML scalar means under the earlier tool's YAML rules (YAML 1.2 core values with
// its extensions): null, boolean, integer, float, timestamp or string. One resolver serves the
// typed decoding, the generic value reader and the emitter's quoting decisions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillbox::yaml {

struct ResolvedScalar {
  enum class Kind : std::uint8_t { Null, Bool, Int, Uint, Float, Timestamp, String };
  Kind kind = Kind::String;
  bool boolean = false;
  std::int64_t int_value = 0;
  std::uint64_t uint_value = 0;  // only from 9223372036854775808 up
  double float_value = 0;

  // The short tag: "!!null", "!!bool", "!!int" (for int and uint), "!!float", "!!timestamp",
  // "!!str".
  std::string_view tag() const;
};

ResolvedScalar resolve_go_yaml_scalar(std::string_view text);

// One of the timestamp forms the earlier tool accepted (a date, or a date and a time).
bool is_yaml_timestamp(std::string_view text);

// The float rule: digits, signs, ".", "e", "E" and "_" between digits, read as the nearest
// double; a value that overflows to infinity is refused.
std::optional<double> parse_yaml_float(std::string_view text);

std::string strip_underscores(std::string_view text);

// Digits of a base from 2 to 36, without sign or prefix; nothing when empty, on a digit outside
// the base, or on overflow.
std::optional<std::uint64_t> parse_radix_u64(std::string_view digits, int base);

// An optional sign, then digits of the base: an int or a uint (only unsigned above the signed
// range, and only without a sign), or nothing.
std::optional<ResolvedScalar> parse_prefixed_int(std::string_view text, int base);

}  // namespace quillbox::yaml
