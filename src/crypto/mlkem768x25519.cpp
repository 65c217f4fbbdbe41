#include "crypto/mlkem768x25519.hpp"

#include "crypto/hash.hpp"
#include "crypto/x25519.hpp"

namespace quillbox::crypto {
namespace {

static_assert(kMlKem768EncapsulationKeySize + kX25519KeySize == kMlKem768X25519PublicKeySize);
static_assert(kMlKem768CiphertextSize + kX25519KeySize == kMlKem768X25519CiphertextSize);

// The combiner's domain label, the ASCII text \.//^\ .
constexpr std::uint8_t kLabel[] = {0x5c, 0x2e, 0x2f, 0x2f, 0x5e, 0x5c};

// SHA3-256(ss_M || ss_X || ct_X || pk_X || label).
SecretBytes combine(ByteView mlkem_secret, ByteView x25519_secret, ByteView x25519_ciphertext,
                    ByteView x25519_public_key) {
  Hasher hasher(HashAlgorithm::kSha3_256);
  hasher.update(mlkem_secret)
      .update(x25519_secret)
      .update(x25519_ciphertext)
      .update(x25519_public_key)
      .update(kLabel);
  SecretBytes shared(kMlKem768X25519SharedSecretSize);
  hasher.finish(shared.span());
  return shared;
}

}  // namespace

Result<MlKem768X25519PrivateKey, PrimitiveError> MlKem768X25519PrivateKey::from_seed(
    ByteView seed) {
  if (seed.size() != kMlKem768X25519SeedSize) return unexpected(PrimitiveError::kInvalidInput);
  SecretBytes expanded(kMlKem768SeedSize + kX25519KeySize);
  shake256(seed, expanded.span());
  MlKem768PrivateKey mlkem =
      TRY(MlKem768PrivateKey::generate(expanded.span().first(kMlKem768SeedSize)));
  SecretBytes x25519_secret(expanded.span().subspan(kMlKem768SeedSize));
  X25519PublicKey x25519_public = TRY(x25519_public_key(x25519_secret.span()));
  Bytes public_key(mlkem.encapsulation_key().begin(), mlkem.encapsulation_key().end());
  public_key.insert(public_key.end(), x25519_public.begin(), x25519_public.end());
  return MlKem768X25519PrivateKey(SecretBytes(seed), std::move(mlkem), std::move(x25519_secret),
                                  std::move(public_key));
}

Result<SecretBytes, PrimitiveError> MlKem768X25519PrivateKey::decapsulate(
    ByteView ciphertext) const {
  if (ciphertext.size() != kMlKem768X25519CiphertextSize) {
    return unexpected(PrimitiveError::kInvalidInput);
  }
  ByteView mlkem_ciphertext = ciphertext.first(kMlKem768CiphertextSize);
  ByteView x25519_ciphertext = ciphertext.subspan(kMlKem768CiphertextSize);
  SecretBytes mlkem_secret = TRY(mlkem_.decapsulate(mlkem_ciphertext));
  ByteView x25519_public = ByteView(public_key_).subspan(kMlKem768EncapsulationKeySize);
  SecretBytes x25519_secret = TRY(x25519(x25519_secret_.span(), x25519_public, x25519_ciphertext));
  return combine(mlkem_secret.span(), x25519_secret.span(), x25519_ciphertext, x25519_public);
}

bool mlkem768x25519_public_key_valid(ByteView public_key) {
  return public_key.size() == kMlKem768X25519PublicKeySize &&
         mlkem768_encapsulation_key_valid(public_key.first(kMlKem768EncapsulationKeySize));
}

Result<MlKem768X25519Encapsulation, PrimitiveError> mlkem768x25519_encapsulate(
    ByteView public_key, ByteView randomness) {
  if (public_key.size() != kMlKem768X25519PublicKeySize ||
      randomness.size() != kMlKem768X25519EncapsulationSeedSize) {
    return unexpected(PrimitiveError::kInvalidInput);
  }
  ByteView encapsulation_key = public_key.first(kMlKem768EncapsulationKeySize);
  ByteView x25519_public = public_key.subspan(kMlKem768EncapsulationKeySize);
  ByteView ephemeral = randomness.subspan(kMlKem768MessageSize);

  MlKem768Encapsulation mlkem =
      TRY(mlkem768_encapsulate(encapsulation_key, randomness.first(kMlKem768MessageSize)));
  X25519PublicKey x25519_ciphertext = TRY(x25519_public_key(ephemeral));
  SecretBytes x25519_secret = TRY(x25519(ephemeral, x25519_ciphertext, x25519_public));

  MlKem768X25519Encapsulation result;
  result.shared_secret =
      combine(mlkem.shared_secret.span(), x25519_secret.span(), x25519_ciphertext, x25519_public);
  result.ciphertext = std::move(mlkem.ciphertext);
  result.ciphertext.insert(result.ciphertext.end(), x25519_ciphertext.begin(),
                           x25519_ciphertext.end());
  return result;
}

Result<MlKem768X25519Encapsulation, PrimitiveError> mlkem768x25519_encapsulate(
    ByteView public_key, RandomSource& random) {
  SecretBytes randomness(kMlKem768X25519EncapsulationSeedSize);
  TRY(random.fill(randomness.span()));
  return mlkem768x25519_encapsulate(public_key, randomness.span());
}

}  // namespace quillbox::crypto
