#include "crypto/hash.hpp"

#include <array>
#include <atomic>

#include "crypto/openssl_util.hpp"

namespace quillbox::crypto {
namespace {

// Each algorithm is looked up in the shared cache once: its lock, taken for every digest, kept
// the threads that digest many files at once waiting on each other.
const EVP_MD* md_of(HashAlgorithm algorithm) {
  static std::array<std::atomic<const EVP_MD*>, 5> fetched{};
  std::atomic<const EVP_MD*>& slot = fetched.at(static_cast<std::size_t>(algorithm));
  const EVP_MD* md = slot.load(std::memory_order_acquire);
  if (md == nullptr) {
    md = detail::fetch_md(digest_name(algorithm));  // the same for every caller
    slot.store(md, std::memory_order_release);
  }
  return md;
}

void one_shot(HashAlgorithm algorithm, ByteView data, std::uint8_t* out) {
  unsigned int len = 0;
  detail::check_openssl(EVP_Digest(data.data(), data.size(), out, &len, md_of(algorithm), nullptr));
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
  one_shot(HashAlgorithm::kSha1, data, out.data());
  return out;
}

Sha256Digest sha256(ByteView data) {
  Sha256Digest out;
  one_shot(HashAlgorithm::kSha256, data, out.data());
  return out;
}

Sha512Digest sha512(ByteView data) {
  Sha512Digest out;
  one_shot(HashAlgorithm::kSha512, data, out.data());
  return out;
}

std::array<std::uint8_t, 32> sha3_256(ByteView data) {
  std::array<std::uint8_t, 32> out;
  one_shot(HashAlgorithm::kSha3_256, data, out.data());
  return out;
}

std::array<std::uint8_t, 64> sha3_512(ByteView data) {
  std::array<std::uint8_t, 64> out;
  one_shot(HashAlgorithm::kSha3_512, data, out.data());
  return out;
}

Bytes digest(HashAlgorithm algorithm, ByteView data) {
  Bytes out(digest_size(algorithm));
  one_shot(algorithm, data, out.data());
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
  detail::check_openssl(EVP_DigestInit_ex(state_->ctx, md_of(algorithm), nullptr));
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
