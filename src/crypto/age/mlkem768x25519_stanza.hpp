// The hybrid kind's hooks into the age layer: ML-KEM-768 combined with X25519 (the age
// "mlkem768x25519" recipient stanza, HPKE base mode around the file key).
//
// The identity is a 32-byte seed; the recipient key is 1216 bytes: the ML-KEM-768 encapsulation
// key followed by the X25519 public key. identities.cpp calls these functions and nothing else of
// the hybrid kind.
#pragma once

#include <memory>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "crypto/age/stanza.hpp"
#include "crypto/mlkem768x25519.hpp"
#include "crypto/primitive_error.hpp"

namespace quillbox::crypto::age {

inline constexpr std::size_t kHybridSeedSize = 32;
inline constexpr std::size_t kHybridPublicKeySize = 1216;

// A hybrid identity seed expanded into its keys, once: the expansion costs more than a
// decapsulation, and the key is only read afterwards, so threads may share it.
using HybridKey = std::shared_ptr<const MlKem768X25519PrivateKey>;
Result<HybridKey, PrimitiveError> expand_hybrid_seed(ByteView seed);

// Whether 1216 bytes are a usable recipient key (the ML-KEM encapsulation key's modulus check).
bool is_valid_hybrid_public_key(ByteView key);

std::unique_ptr<StanzaRecipient> make_hybrid_recipient(ByteView public_key);
std::unique_ptr<StanzaIdentity> make_hybrid_identity(HybridKey key);

}  // namespace quillbox::crypto::age
