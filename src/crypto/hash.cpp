#include "crypto/hash.hpp"

#include "crypto/openssl_util.hpp"

namespace quillbox::crypto {
namespace {

void one_shot(const char* name, ByteView data, std::uint8_t* out) {
  unsigned int len = 0;
  detail::check_openssl(
      EVP_Digest(data.data(), data.size(), out, &len, detail::fetch_md(name), nullptr));
}

void shake(const char* name, ByteView data, std::span<std::uint8_t> out) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) panic("hash: out of memory");
  detail::check_openssl(EVP_DigestInit_ex(ctx, detail::fetch_md(name), nullptr));
  detail::check_openssl(EVP_DigestUpdate(ctx, data.data(), data.size()));
  detail::check_openssl(EVP_DigestFinalXOF(ctx, out.data(), out.size()));
  EVP_MD_CTX_free(ctx);
}

}  // namespace

const char* digest_name(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::kSha1:
      return "SHA1";
    case HashAlgorithm::kSha256:
      return "SHA2-256";
    case HashAlgorithm::kSha512:
      return "SHA2-512";
    case HashAlgorithm::kSha3_256:
      return "SHA3-256";
    case HashAlgorithm::kSha3_512:
      return "SHA3-512";
  }
  panic("hash: unknown digest");
}

std::size_t digest_size(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::kSha1:
      return 20;
    case HashAlgorithm::kSha256:
    case HashAlgorithm::kSha3_256:
      return 32;
    case HashAlgorithm::kSha512:
    case HashAlgorithm::kSha3_512:
      return 64;
  }
  panic("hash: internal error");
}

Sha1Digest sha1(ByteView data) {
  Sha1Digest out;
  one_shot("SHA1", data, out.data());
  return out;
}

Sha256Digest sha256(ByteView data) {
  Sha256Digest out;
  one_shot("SHA2-256", data, out.data());
  return out;
}

Sha512Digest sha512(ByteView data) {
  Sha512Digest out;
  one_shot("SHA2-512", data, out.data());
  return out;
}

std::array<std::uint8_t, 32> sha3_256(ByteView data) {
  std::array<std::uint8_t, 32> out;
  one_shot("SHA3-256", data, out.data());
  return out;
}

std::array<std::uint8_t, 64> sha3_512(ByteView data) {
  std::array<std::uint8_t, 64> out;
  one_shot("SHA3-512", data, out.data());
  return out;
}

Bytes digest(HashAlgorithm algorithm, ByteView data) {
  Bytes out(digest_size(algorithm));
  one_shot(digest_name(algorithm), data, out.data());
  return out;
}

void shake128(ByteView data, std::span<std::uint8_t> out) { shake("SHAKE128", data, out); }
void shake256(ByteView data, std::span<std::uint8_t> out) { shake("SHAKE256", data, out); }

struct Hasher::State {
  EVP_MD_CTX* ctx = nullptr;
  ~State() { EVP_MD_CTX_free(ctx); }
};

Hasher::Hasher(HashAlgorithm algorithm) : state_(new State), algorithm_(algorithm) {
  state_->ctx = EVP_MD_CTX_new();
  if (state_->ctx == nullptr) panic("hash: internal error");
  detail::check_openssl(
      EVP_DigestInit_ex(state_->ctx, detail::fetch_md(digest_name(algorithm)), nullptr));
}

Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

Hasher& Hasher::update(ByteView data) {
  detail::check_openssl(EVP_DigestUpdate(state_->ctx, data.data(), data.size()));
  return *this;
}

void Hasher::finish(std::span<std::uint8_t> out) {
  unsigned int len = 0;
  if (out.size() != digest_size(algorithm_)) panic("hash: internal error");
  detail::check_openssl(EVP_DigestFinal_ex(state_->ctx, out.data(), &len));
}

Bytes Hasher::finish() {
  Bytes out(digest_size(algorithm_));
  finish(out);
  return out;
}

}  // namespace quillbox::crypto
