#include "crypto/age/age_file.hpp"

#include "crypto/age/header_profile.hpp"
#include "crypto/age/stream.hpp"
#include "crypto/mac.hpp"

namespace quillbox::crypto {
namespace {

// The combinations a header may hold: a passphrase alone, and one of the two key families.
bool recipients_combine(std::span<const std::unique_ptr<age::StanzaRecipient>> recipients) {
  bool classical = false;
  bool post_quantum = false;
  for (const auto& r : recipients) {
    switch (r->recipient_class()) {
      case age::RecipientClass::kPassphrase:
        if (recipients.size() != 1) return false;
        break;
      case age::RecipientClass::kClassical:
        classical = true;
        break;
      case age::RecipientClass::kPostQuantum:
        post_quantum = true;
        break;
    }
  }
  return !(classical && post_quantum);
}

Result<SecretBytes, CryptoError> decrypt(ByteView ciphertext, const IdentityList& identities,
                                         std::optional<std::size_t> limit) {
  auto header_size = probe_age_header(ciphertext);
  if (!header_size) return unexpected(CryptoErrorCode::kMalformedEnvelope);
  auto file = age::parse_file(ciphertext, *header_size);
  if (!file) return unexpected(CryptoErrorCode::kMalformedEnvelope);
  auto file_key = age::unwrap_file_key(*file, identities.stanza_identities());
  if (!file_key) return unexpected(CryptoErrorCode::kDecryptionFailed);
  SecretBytes key = age::payload_key(file_key->span(), file->nonce);
  auto plaintext = age::open_payload(key.span(), file->payload, limit);
  if (!plaintext) {
    return unexpected(plaintext.error() == age::OpenError::kTooLong
                          ? CryptoErrorCode::kSizeLimitExceeded
                          : CryptoErrorCode::kDecryptionFailed);
  }
  return std::move(*plaintext);
}

}  // namespace

Result<Bytes, CryptoError> encrypt_to_recipients(ByteView plaintext,
                                                 std::span<const Recipient> recipients,
                                                 RandomSource& random) {
  for (const auto& r : recipients) {
    if (r.kind() != recipients.front().kind()) {
      return unexpected(CryptoErrorCode::kMixedRecipientKinds);
    }
  }
  std::vector<std::unique_ptr<age::StanzaRecipient>> objects;
  objects.reserve(recipients.size());
  for (const auto& r : recipients) objects.push_back(r.stanza_recipient());
  return age_encrypt_stream(plaintext, objects, random);
}

Result<Bytes, CryptoError> age_encrypt_stream(
    ByteView plaintext, std::span<const std::unique_ptr<age::StanzaRecipient>> recipients,
    RandomSource& random) {
  if (plaintext.empty()) return unexpected(CryptoErrorCode::kEmptyPlaintext);
  if (recipients.empty()) return unexpected(CryptoErrorCode::kNoRecipients);
  const CryptoError invalid = CryptoErrorCode::kInvalidRecipients;
  if (!recipients_combine(recipients)) return unexpected(invalid);

  SecretBytes file_key(age::kFileKeySize);
  if (!random.fill(file_key.span())) return unexpected(invalid);
  std::vector<age::Stanza> stanzas;
  for (const auto& r : recipients) {
    auto wrapped = r->wrap(file_key.span(), random);
    if (!wrapped) return unexpected(invalid);
    for (auto& s : *wrapped) stanzas.push_back(std::move(s));
  }
  Bytes out;
  age::write_header(stanzas, file_key.span(), out);
  std::uint8_t nonce[age::kPayloadNonceSize];
  if (!random.fill(nonce)) return unexpected(invalid);
  out.reserve(out.size() + sizeof nonce + age::sealed_payload_size(plaintext.size()));
  out.insert(out.end(), nonce, nonce + sizeof nonce);
  SecretBytes key = age::payload_key(file_key.span(), nonce);
  auto sealed = age::seal_payload(key.span(), plaintext, out);
  if (!sealed) {
    return unexpected(sealed.error() == age::SealError::kFinalChunk
                          ? CryptoErrorCode::kCannotFinishEncryption
                          : CryptoErrorCode::kCannotWritePlaintext);
  }
  return out;
}

Result<SecretBytes, CryptoError> decrypt_age(ByteView ciphertext, const IdentityList& identities) {
  return decrypt(ciphertext, identities, std::nullopt);
}

Result<SecretBytes, CryptoError> decrypt_age_limited(ByteView ciphertext,
                                                     const IdentityList& identities,
                                                     std::size_t limit) {
  return decrypt(ciphertext, identities, limit);
}

namespace age {

Result<SecretBytes, CryptoError> unwrap_file_key(
    const ParsedFile& file, std::span<const std::unique_ptr<StanzaIdentity>> identities) {
  std::optional<SecretBytes> file_key;
  for (const auto& identity : identities) {
    file_key = TRY(identity->unwrap(file.header.stanzas));
    if (file_key) break;
  }
  if (!file_key || file_key->size() != kFileKeySize) {
    return unexpected(CryptoErrorCode::kDecryptionFailed);
  }
  auto mac = header_mac(file_key->span(), file.mac_input);
  if (!constant_time_equal(mac, file.header.mac)) {
    return unexpected(CryptoErrorCode::kDecryptionFailed);
  }
  return std::move(*file_key);
}

}  // namespace age
}  // namespace quillbox::crypto
