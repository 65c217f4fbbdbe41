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

// The file key and the payload's place in the ciphertext.
struct OpenedHeader {
  SecretBytes payload_key;
  ByteView payload;
};

Result<OpenedHeader, CryptoError> open_header(ByteView ciphertext, const IdentityList& identities) {
  auto header_size = probe_age_header(ciphertext);
  if (!header_size) return unexpected(CryptoErrorCode::kMalformedEnvelope);
  auto file = age::parse_file(ciphertext, *header_size);
  if (!file) return unexpected(CryptoErrorCode::kMalformedEnvelope);
  auto file_key = age::unwrap_file_key(*file, identities.stanza_identities());
  if (!file_key) return unexpected(CryptoErrorCode::kDecryptionFailed);
  return OpenedHeader{age::payload_key(file_key->span(), file->nonce), file->payload};
}

CryptoError payload_error(age::OpenError error) {
  return error == age::OpenError::kTooLong ? CryptoErrorCode::kSizeLimitExceeded
                                           : CryptoErrorCode::kDecryptionFailed;
}

// The encryptor core into out (Bytes or SecretBytes), whose contents are replaced (left
// unspecified on failure).
template <class Buffer>
Result<void, CryptoError> encrypt_stream(
    ByteView plaintext, std::span<const std::unique_ptr<age::StanzaRecipient>> recipients,
    RandomSource& random, Buffer& out) {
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
  Bytes head;
  age::write_header(stanzas, file_key.span(), head);
  std::uint8_t nonce[age::kPayloadNonceSize];
  if (!random.fill(nonce)) return unexpected(invalid);
  head.insert(head.end(), nonce, nonce + sizeof nonce);
  // A kept buffer is written over in place rather than emptied and zero-filled again.
  std::size_t total = head.size() + age::sealed_payload_size(plaintext.size());
  if (out.size() > total) out.resize(total);
  if (out.size() < head.size()) out.resize(head.size());
  std::copy(head.begin(), head.end(), out.data());
  SecretBytes key = age::payload_key(file_key.span(), nonce);
  auto sealed = age::seal_payload(key.span(), plaintext, out, head.size());
  if (!sealed) {
    return unexpected(sealed.error() == age::SealError::kFinalChunk
                          ? CryptoErrorCode::kCannotFinishEncryption
                          : CryptoErrorCode::kCannotWritePlaintext);
  }
  return {};
}

Result<SecretBytes, CryptoError> decrypt(ByteView ciphertext, const IdentityList& identities,
                                         std::optional<std::size_t> limit) {
  SecretBytes plaintext;
  TRY(decrypt_age_into(ciphertext, identities, plaintext, limit));
  return plaintext;
}

}  // namespace

Result<Bytes, CryptoError> encrypt_to_recipients(ByteView plaintext,
                                                 std::span<const Recipient> recipients,
                                                 RandomSource& random) {
  Bytes out;
  TRY(encrypt_to_recipients_into(plaintext, recipients, out, random));
  return out;
}

template <class Buffer>
Result<void, CryptoError> encrypt_to_recipients_into(ByteView plaintext,
                                                     std::span<const Recipient> recipients,
                                                     Buffer& out, RandomSource& random) {
  for (const auto& r : recipients) {
    if (r.kind() != recipients.front().kind()) {
      return unexpected(CryptoErrorCode::kMixedRecipientKinds);
    }
  }
  std::vector<std::unique_ptr<age::StanzaRecipient>> objects;
  objects.reserve(recipients.size());
  for (const auto& r : recipients) objects.push_back(r.stanza_recipient());
  return encrypt_stream(plaintext, objects, random, out);
}

template Result<void, CryptoError> encrypt_to_recipients_into(ByteView, std::span<const Recipient>,
                                                              Bytes&, RandomSource&);
template Result<void, CryptoError> encrypt_to_recipients_into(ByteView, std::span<const Recipient>,
                                                              SecretBytes&, RandomSource&);

Result<Bytes, CryptoError> age_encrypt_stream(
    ByteView plaintext, std::span<const std::unique_ptr<age::StanzaRecipient>> recipients,
    RandomSource& random) {
  Bytes out;
  TRY(encrypt_stream(plaintext, recipients, random, out));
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

Result<void, CryptoError> decrypt_age_into(ByteView ciphertext, const IdentityList& identities,
                                           SecretBytes& out, std::optional<std::size_t> limit) {
  auto header = open_header(ciphertext, identities);
  if (!header) {
    out.clear();
    return unexpected(header.error());
  }
  auto opened = age::open_payload(header->payload_key.span(), header->payload, limit, out);
  if (!opened) return unexpected(payload_error(opened.error()));
  return {};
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
