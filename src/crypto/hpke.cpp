#include "crypto/hpke.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "crypto/aead.hpp"
#include "crypto/mac.hpp"

namespace quillbox::crypto {
namespace {

constexpr std::uint16_t kKdfHkdfSha256 = 0x0001;
constexpr std::uint16_t kAeadChaCha20Poly1305 = 0x0003;
constexpr std::uint8_t kModeBase = 0x00;

void append_u16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

void append_text(Bytes& out, std::string_view text) {
  auto bytes = as_bytes(text);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

class KeySchedule {
 public:
  explicit KeySchedule(std::uint16_t kem_id) {
    append_text(suite_id_, "HPKE");
    append_u16(suite_id_, kem_id);
    append_u16(suite_id_, kKdfHkdfSha256);
    append_u16(suite_id_, kAeadChaCha20Poly1305);
  }

  // LabeledExtract(salt, label, ikm) = Extract(salt, "HPKE-v1" || suite_id || label || ikm).
  SecretBytes labeled_extract(ByteView salt, std::string_view label, ByteView ikm) const {
    SecretBytes input;
    input.append(prefix(label));
    input.append(ikm);
    return hkdf_sha256_extract(salt, input.span());
  }

  // LabeledExpand(prk, label, info, L) =
  //   Expand(prk, I2OSP(L, 2) || "HPKE-v1" || suite_id || label || info, L).
  SecretBytes labeled_expand(ByteView prk, std::string_view label, ByteView info,
                             std::size_t length) const {
    Bytes input;
    append_u16(input, static_cast<std::uint16_t>(length));
    Bytes rest = prefix(label);
    input.insert(input.end(), rest.begin(), rest.end());
    input.insert(input.end(), info.begin(), info.end());
    return hkdf_sha256_expand(prk, input, length);
  }

 private:
  Bytes prefix(std::string_view label) const {
    constexpr std::string_view kVersion = "HPKE-v1";
    // Sized once and filled: g++ 12 misreads the growth of appending inserts as an overflow.
    Bytes out(kVersion.size() + suite_id_.size() + label.size());
    auto at = std::copy(kVersion.begin(), kVersion.end(), out.begin());
    at = std::copy(suite_id_.begin(), suite_id_.end(), at);
    std::copy(label.begin(), label.end(), at);
    return out;
  }

  Bytes suite_id_;
};

struct Context {
  SecretBytes key;
  SecretBytes base_nonce;
};

// KeySchedule(mode_base, shared_secret, info, psk = "", psk_id = "").
Context key_schedule(std::uint16_t kem_id, ByteView shared_secret, ByteView info) {
  KeySchedule schedule(kem_id);
  SecretBytes psk_id_hash = schedule.labeled_extract({}, "psk_id_hash", {});
  SecretBytes info_hash = schedule.labeled_extract({}, "info_hash", info);
  Bytes context{kModeBase};
  context.insert(context.end(), psk_id_hash.begin(), psk_id_hash.end());
  context.insert(context.end(), info_hash.begin(), info_hash.end());
  SecretBytes secret = schedule.labeled_extract(shared_secret, "secret", {});
  return Context{schedule.labeled_expand(secret.span(), "key", context, kAeadKeySize),
                 schedule.labeled_expand(secret.span(), "base_nonce", context, kAeadNonceSize)};
}

}  // namespace

Result<Bytes, PrimitiveError> hpke_seal_base(std::uint16_t kem_id, ByteView shared_secret,
                                             ByteView info, ByteView plaintext, ByteView aad) {
  Context context = key_schedule(kem_id, shared_secret, info);
  Aead aead = TRY(Aead::create(AeadAlgorithm::kChaCha20Poly1305, context.key.span()));
  return aead.seal(context.base_nonce.span(), plaintext, aad);
}

Result<SecretBytes, PrimitiveError> hpke_open_base(std::uint16_t kem_id, ByteView shared_secret,
                                                   ByteView info, ByteView ciphertext,
                                                   ByteView aad) {
  Context context = key_schedule(kem_id, shared_secret, info);
  Aead aead = TRY(Aead::create(AeadAlgorithm::kChaCha20Poly1305, context.key.span()));
  return aead.open(context.base_nonce.span(), ciphertext, aad);
}

}  // namespace quillbox::crypto
