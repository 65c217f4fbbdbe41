// TOTP values in imported entries: a bare base32 seed or an otpauth://totp/... URI becomes the
// object stored in the field "totp": {"algorithm", "digits", "period", "secret"}, in that order,
// the secret exactly as given. Errors are the earlier tool's texts; the importers turn them into
// entry notices ("totp: ...") and import the entry without the value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "json/value.hpp"
#include "sync/importer/imported_entry.hpp"

namespace quillbox::sync {

// The stored object for a seed and its parameters. Checks in order: the seed ("invalid TOTP
// secret: {}" around the seed check's text), then the algorithm (SHA1, SHA256 or SHA512 in any
// ASCII case), digits (6 or 8) and period (1 to 3600), each refused as "invalid TOTP
// configuration: {}". The algorithm is kept as given, not upper-cased.
Result<json::JsonValue, std::string> validate_totp_params(std::string_view secret,
                                                          std::string_view algorithm,
                                                          std::int64_t digits, std::int64_t period);

// A TOTP text (bytes, trimmed first): an otpauth URI when it begins "otpauth://" in any case,
// parsed by Go's URL rules, else a bare seed with SHA1, 6 digits and 30 seconds.
Result<json::JsonValue, std::string> parse_otpauth_uri(std::string_view text);

// Adds the seed's labels to a TOTP object, under the names `add` gives them: "account_name" and
// "issuer", each only when not empty.
void add_totp_labels(json::JsonValue& params, std::string_view issuer, std::string_view account);

// Sets the entry's "totp" from the text, or adds the notice "totp: {error}" (an unparsable URI
// is not quoted in it). An otpauth URI's issuer (its parameter, else the label's part before
// ":") and account (the label after ":") are kept with the seed.
void add_imported_totp(ImportedEntry& entry, std::string_view text);

}  // namespace quillbox::sync
