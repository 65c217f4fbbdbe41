// TOTP: the parameters of an entry field that holds a seed as a JSON object ("type": "totp", a
// base32 "secret", optional "algorithm", "digits" and "period"), the check of a seed before it is
// stored, and the current code (RFC 6238 over RFC 4226's HOTP).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "json/value.hpp"

namespace quillbox::core {

struct TotpParams {
  std::string algorithm = "SHA1";
  std::int64_t digits = 6;
  std::int64_t period = 30;  // seconds

  friend bool operator==(const TotpParams&, const TotpParams&) = default;
};

struct TotpCode {
  std::string code;           // exactly `digits` decimal digits
  std::int64_t step_end = 0;  // Unix time at which this code's time step ends
  std::int64_t period = 0;
};

// The parameters of a TOTP object (is_totp_object), members that are missing or of the wrong
// kind taking their defaults; nothing for any other value. Kept as stored: digits -6 stays -6,
// for totp_code to refuse.
std::optional<TotpParams> totp_params_from_json(const json::JsonValue& value);

// {"algorithm": ..., "digits": ..., "period": ...}, in that order.
json::JsonValue totp_params_to_json(const TotpParams& params);

// Spaces removed, every character upper-cased where its upper case is one character.
SecretString normalize_totp_secret(std::string_view seed);

// RFC 4648 base32 (A-Z, 2-7) from the start of the text in groups of 8; a short group gives the
// whole bytes its bits fill. Padded: "=" ends the text's last group (2, 4, 5 or 7 characters
// before it), and whatever follows a padded group is not read. Unpadded: "=" is an error, and
// a final group of 1, 3 or 6 characters gives no bytes. Nothing on any other character.
std::optional<SecretBytes> decode_base32(std::string_view text, bool padded);

// A normalised seed: line breaks dropped, then padded decoding, else unpadded. Nothing when
// both fail or no byte results.
std::optional<SecretBytes> decode_totp_secret(std::string_view normalized);

// The check when a seed is stored: at most 256 base32 characters, 16 bytes or more, not all
// bytes equal, not a run of consecutive bytes. The error text otherwise.
Result<void, std::string> validate_totp_secret(std::string_view seed);

// The code at Unix time `time`. Algorithm "SHA1", "SHA256" or "SHA512" in any ASCII case, or ""
// for SHA1; digits 6 or 8 (0: 6); period 1 to 3600 (0: 30). Checks in that order, then the
// seed, then the time; each with its own error text.
Result<TotpCode, std::string> totp_code(std::string_view seed, std::string_view algorithm,
                                        std::int32_t digits, std::int32_t period,
                                        std::int64_t time);

}  // namespace quillbox::core
