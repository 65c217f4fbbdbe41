// The two hooks through which a recipient kind plugs into age files: a StanzaRecipient seals the
// file key into stanzas, a StanzaIdentity finds the file key among a header's stanzas. The
// X25519, scrypt, argon2id and hybrid kinds each implement both in their own file.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/age/format.hpp"
#include "crypto/crypto_error.hpp"
#include "crypto/primitive_error.hpp"
#include "crypto/random.hpp"

namespace quillbox::crypto::age {

// Which recipients may share a header: a passphrase stanza stands alone, and post-quantum
// recipients never sit beside classical ones (the file would be only as strong as the weakest).
enum class RecipientClass { kClassical, kPostQuantum, kPassphrase };

class StanzaRecipient {
 public:
  virtual ~StanzaRecipient() = default;
  virtual RecipientClass recipient_class() const = 0;
  // The stanzas that carry the 16-byte file key to this recipient.
  virtual Result<std::vector<Stanza>, PrimitiveError> wrap(ByteView file_key,
                                                           RandomSource& random) = 0;
};

class StanzaIdentity {
 public:
  virtual ~StanzaIdentity() = default;
  // The file key; nothing when no stanza is for this identity (the next identity is asked); an
  // error ends the decryption with that error.
  virtual Result<std::optional<SecretBytes>, CryptoError> unwrap(
      std::span<const Stanza> stanzas) = 0;
};

}  // namespace quillbox::crypto::age
