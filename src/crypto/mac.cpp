#include "crypto/mac.hpp"

#include <openssl/crypto.h>

#include <algorithm>

#include "base/panic.hpp"

namespace quillbox::crypto {
namespace {

// The digest's input block, which HMAC pads its key to (for SHA-3, the sponge's rate).
std::size_t block_size(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::kSha1:
    case HashAlgorithm::kSha256:
      return 64;
    case HashAlgorithm::kSha512:
      return 128;
    case HashAlgorithm::kSha3_256:
      return 136;
    case HashAlgorithm::kSha3_512:
      return 72;
  }
  panic("hmac: unknown digest");
}

// The key XORed into a block: a key longer than the block is hashed first, a shorter one padded
// with zeros.
SecretBytes padded_key(HashAlgorithm algorithm, ByteView key, std::uint8_t pad) {
  SecretBytes block(block_size(algorithm));
  SecretBytes hashed;
  if (key.size() > block.size()) {
    Bytes digest_of_key = digest(algorithm, key);
    hashed = SecretBytes(ByteView(digest_of_key));
    secure_wipe(digest_of_key.data(), digest_of_key.size());
    key = hashed.span();
  }
  for (std::size_t i = 0; i < block.size(); ++i) {
    block.data()[i] = static_cast<std::uint8_t>((i < key.size() ? key[i] : 0) ^ pad);
  }
  return block;
}

}  // namespace

// HMAC is built here on the digests rather than taken from OpenSSL's MAC implementation, which
// would fetch its digest once more on every use (see crypto/openssl_setup).
struct Hmac::State {
  State(HashAlgorithm algorithm, ByteView key) : inner(algorithm), outer(algorithm) {
    inner.update(padded_key(algorithm, key, 0x36).span());
    outer.update(padded_key(algorithm, key, 0x5c).span());
  }
  Hasher inner;
  Hasher outer;
};

Hmac::Hmac(HashAlgorithm algorithm, ByteView key) : state_(new State(algorithm, key)) {}

Hmac::~Hmac() = default;
Hmac::Hmac(Hmac&&) noexcept = default;
Hmac& Hmac::operator=(Hmac&&) noexcept = default;

Hmac& Hmac::update(ByteView data) {
  state_->inner.update(data);
  return *this;
}

Bytes Hmac::finish() {
  Bytes inner = state_->inner.finish();
  state_->outer.update(inner);
  secure_wipe(inner.data(), inner.size());
  return state_->outer.finish();
}

Bytes hmac(HashAlgorithm algorithm, ByteView key, ByteView data) {
  return Hmac(algorithm, key).update(data).finish();
}

Sha256Digest hmac_sha256(ByteView key, ByteView data) {
  Bytes mac = hmac(HashAlgorithm::kSha256, key, data);
  Sha256Digest out;
  std::copy(mac.begin(), mac.end(), out.begin());
  return out;
}

// RFC 5869. An empty salt is the same HMAC key as the HashLen zero bytes the RFC puts in its
// place: HMAC pads its key with zeros.
SecretBytes hkdf_sha256_extract(ByteView salt, ByteView ikm) {
  Sha256Digest prk = hmac_sha256(salt, ikm);
  SecretBytes out{ByteView(prk)};
  secure_wipe(prk.data(), prk.size());
  return out;
}

SecretBytes hkdf_sha256_expand(ByteView prk, ByteView info, std::size_t length) {
  if (length == 0 || length > 255 * 32) panic("hkdf: invalid output length");
  SecretBytes out(length);
  Bytes block;
  for (std::size_t done = 0, counter = 1; done < length; ++counter) {
    const auto index = static_cast<std::uint8_t>(counter);
    Bytes next = Hmac(HashAlgorithm::kSha256, prk)
                     .update(block)
                     .update(info)
                     .update(ByteView(&index, 1))
                     .finish();
    secure_wipe(block.data(), block.size());
    block = std::move(next);
    std::size_t take = std::min(block.size(), length - done);
    std::copy_n(block.begin(), take, out.data() + done);
    done += take;
  }
  secure_wipe(block.data(), block.size());
  return out;
}

SecretBytes hkdf_sha256(ByteView ikm, ByteView salt, ByteView info, std::size_t length) {
  SecretBytes prk = hkdf_sha256_extract(salt, ikm);
  return hkdf_sha256_expand(prk.span(), info, length);
}

bool constant_time_equal(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace quillbox::crypto
