// The pairing token: the shared secret that binds an inviting device and a joining device.
//
// A token is 20 random bytes written as 32 base32hex characters ("0"-"9", "A"-"V"). Anything
// that may travel through a git origin (ref names, file names, records) carries its digest, the
// SHA-256 of the token's text in lower-case hex, never the token itself.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/random.hpp"
#include "sync/devices/pairing_error.hpp"

namespace quillbox::sync {

inline constexpr std::size_t kPairingTokenBytes = 20;
inline constexpr std::size_t kPairingTokenLength = 32;
// A typed token may be shorter, and in either case, but never longer than this.
inline constexpr std::size_t kMaxTypedTokenLength = 64;
inline constexpr std::string_view kRedactedToken = "[redacted]";

// A new token. A failing random source is the message kind
// "generate random token: {source's error}".
Result<SecretString, PairingArtifactError> generate_random_token(
    crypto::RandomSource& random = crypto::system_random());

// SHA-256 of the token's bytes as 64 lower-case hex digits.
std::string pairing_token_digest(std::string_view token);

// A token as a user may type it: 1 to 64 characters of the token alphabet, either case.
// Anything else is the invalid-token-format kind.
Result<void, PairingArtifactError> check_pairing_token(std::string_view token);

// The text with every occurrence of the token replaced by "[redacted]" (an empty token changes
// nothing).
std::string redact_pairing_token(std::string_view text, std::string_view token);

}  // namespace quillbox::sync
