#include "sync/devices/pairing_token.hpp"

#include <array>
#include <cstdint>

#include "base/base32hex.hpp"
#include "base/hex.hpp"
#include "crypto/hash.hpp"

namespace quillbox::sync {
namespace {

bool is_token_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'v') || (c >= 'A' && c <= 'V');
}

}  // namespace

Result<SecretString, PairingArtifactError> generate_random_token(crypto::RandomSource& random) {
  SecretBytes bytes(kPairingTokenBytes);
  auto filled = random.fill(bytes.span());
  if (!filled) {
    return unexpected(PairingArtifactError::message(std::string("generate random token: ") +
                                                    crypto::primitive_error_text(filled.error())));
  }
  SecretString token(kPairingTokenLength);
  base32hex_encode_to(bytes.span(), token.span());
  return token;
}

std::string pairing_token_digest(std::string_view token) {
  return hex_encode_32(crypto::sha256(as_bytes(token)));
}

Result<void, PairingArtifactError> check_pairing_token(std::string_view token) {
  if (token.empty() || token.size() > kMaxTypedTokenLength) {
    return unexpected(PairingArtifactError::invalid_token_format());
  }
  for (char c : token) {
    if (!is_token_char(c)) return unexpected(PairingArtifactError::invalid_token_format());
  }
  return {};
}

std::string redact_pairing_token(std::string_view text, std::string_view token) {
  if (token.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0;;) {
    std::size_t found = text.find(token, pos);
    if (found == std::string_view::npos) {
      out.append(text.substr(pos));
      return out;
    }
    out.append(text.substr(pos, found - pos)).append(kRedactedToken);
    pos = found + token.size();
  }
}

}  // namespace quillbox::sync
