#include "crypto/aead.hpp"

#include <openssl/core_names.h>

#include <climits>

#include "base/panic.hpp"
#include "crypto/openssl_util.hpp"

namespace quillbox::crypto {

struct Aead::State {
  EVP_CIPHER_CTX* encrypt = nullptr;
  EVP_CIPHER_CTX* decrypt = nullptr;
  ~State() {
    EVP_CIPHER_CTX_free(encrypt);  // frees wipe the key schedule
    EVP_CIPHER_CTX_free(decrypt);
  }
};

Aead::Aead(std::unique_ptr<State> state) : state_(std::move(state)) {}
Aead::~Aead() = default;
Aead::Aead(Aead&&) noexcept = default;
Aead& Aead::operator=(Aead&&) noexcept = default;

Result<Aead, PrimitiveError> Aead::create(AeadAlgorithm algorithm, ByteView key) {
  if (key.size() != kAeadKeySize) return unexpected(PrimitiveError::kInvalidInput);
  const EVP_CIPHER* cipher = detail::fetch_cipher(
      algorithm == AeadAlgorithm::kChaCha20Poly1305 ? "ChaCha20-Poly1305" : "AES-256-GCM");
  auto state = std::make_unique<State>();
  state->encrypt = EVP_CIPHER_CTX_new();
  state->decrypt = EVP_CIPHER_CTX_new();
  if (state->encrypt == nullptr || state->decrypt == nullptr) {
    return unexpected(PrimitiveError::kBackend);
  }
  if (EVP_EncryptInit_ex2(state->encrypt, cipher, key.data(), nullptr, nullptr) != 1 ||
      EVP_DecryptInit_ex2(state->decrypt, cipher, key.data(), nullptr, nullptr) != 1) {
    return unexpected(PrimitiveError::kBackend);
  }
  return Aead(std::move(state));
}

Result<void, PrimitiveError> Aead::seal(ByteView nonce, ByteView plaintext, ByteView aad,
                                        std::span<std::uint8_t> out) {
  if (nonce.size() != kAeadNonceSize || out.size() != plaintext.size() + kAeadTagSize ||
      plaintext.size() > INT_MAX || aad.size() > INT_MAX) {
    return unexpected(PrimitiveError::kInvalidInput);
  }
  EVP_CIPHER_CTX* ctx = state_->encrypt;
  int len = 0;
  if (EVP_EncryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr) != 1) {
    return unexpected(PrimitiveError::kBackend);
  }
  if (!aad.empty() &&
      EVP_EncryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) {
    return unexpected(PrimitiveError::kBackend);
  }
  if (!plaintext.empty() && EVP_EncryptUpdate(ctx, out.data(), &len, plaintext.data(),
                                              static_cast<int>(plaintext.size())) != 1) {
    return unexpected(PrimitiveError::kBackend);
  }
  if (EVP_EncryptFinal_ex(ctx, out.data() + plaintext.size(), &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kAeadTagSize,
                          out.data() + plaintext.size()) != 1) {
    return unexpected(PrimitiveError::kBackend);
  }
  return {};
}

Result<Bytes, PrimitiveError> Aead::seal(ByteView nonce, ByteView plaintext, ByteView aad) {
  Bytes out(plaintext.size() + kAeadTagSize);
  TRY(seal(nonce, plaintext, aad, out));
  return out;
}

Result<void, PrimitiveError> Aead::open(ByteView nonce, ByteView ciphertext, ByteView aad,
                                        std::span<std::uint8_t> out) {
  if (nonce.size() != kAeadNonceSize || ciphertext.size() < kAeadTagSize ||
      out.size() != ciphertext.size() - kAeadTagSize || ciphertext.size() > INT_MAX ||
      aad.size() > INT_MAX) {
    return unexpected(PrimitiveError::kInvalidInput);
  }
  EVP_CIPHER_CTX* ctx = state_->decrypt;
  std::size_t body = ciphertext.size() - kAeadTagSize;
  int len = 0;
  if (EVP_DecryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr) != 1) {
    return unexpected(PrimitiveError::kBackend);
  }
  if (!aad.empty() &&
      EVP_DecryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) {
    return unexpected(PrimitiveError::kBackend);
  }
  if (body != 0 &&
      EVP_DecryptUpdate(ctx, out.data(), &len, ciphertext.data(), static_cast<int>(body)) != 1) {
    return unexpected(PrimitiveError::kBackend);
  }
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kAeadTagSize,
                          const_cast<std::uint8_t*>(ciphertext.data() + body)) != 1) {
    return unexpected(PrimitiveError::kBackend);
  }
  if (EVP_DecryptFinal_ex(ctx, out.data() + body, &len) != 1) {
    secure_wipe(out.data(), out.size());
    return unexpected(PrimitiveError::kAuthentication);
  }
  return {};
}

Result<SecretBytes, PrimitiveError> Aead::open(ByteView nonce, ByteView ciphertext, ByteView aad) {
  if (ciphertext.size() < kAeadTagSize) return unexpected(PrimitiveError::kInvalidInput);
  // Every byte is written by the decryption; a failed one is wiped with the buffer.
  SecretBytes out;
  out.resize_for_overwrite(ciphertext.size() - kAeadTagSize);
  TRY(open(nonce, ciphertext, aad, out.span()));
  return out;
}

}  // namespace quillbox::crypto
