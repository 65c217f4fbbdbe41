// What kind of secret an entry holds: the SecretType vocabulary of an entry's "type", the guess
// made when a user adds an entry without naming one, and the sensitivity level it implies.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillbox::store {

struct Entry;

// The order is fixed: classification levels are indexed by it.
enum class SecretType : std::uint8_t {
  kApiKey,
  kBearerToken,
  kBasicAuth,
  kSshKey,
  kPassword,
  kCertificate,
  kDatabaseUrl,
  kTotpSeed,
  kPayment,
  kCustom,
};

// The hint stored with a new entry of the type, telling an agent how the value is used.
std::string_view default_usage_hint(SecretType type);

// The stored keyword, such as "api_key".
std::string_view secret_type_keyword(SecretType type);

// The type whose keyword equals the text exactly (case counts); nothing for any other text.
std::optional<SecretType> parse_secret_type(std::string_view text);

// The add command's choice: an explicit type (any letter case; unknown words are "custom"), else
// the value's shape unless that only says "password", else the path, else the field name.
SecretType infer_secret_type(std::optional<std::string_view> explicit_type, std::string_view value,
                             std::string_view entry_path, std::string_view field_name);

// The type a value looks like; "password" when nothing more specific fits.
SecretType infer_secret_type_from_value(std::string_view value);
// A hint from the words of an entry path ("prod/db-main" is a database URL).
std::optional<SecretType> infer_secret_type_from_path(std::string_view entry_path);
// A hint from a well-known field name ("access_token", "private_key").
std::optional<SecretType> infer_secret_type_from_field_name(std::string_view field_name);

// The sensitivity level a type implies (0 for the types the value guess never gives).
std::int32_t classification_level(SecretType type);

// The entry's classification raised to the highest level implied by its string fields; never
// lowered.
std::int32_t raise_entry_classification(const Entry& entry);

}  // namespace quillbox::store
