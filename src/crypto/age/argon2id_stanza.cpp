#include "crypto/age/argon2id_stanza.hpp"

#include "base/base64.hpp"
#include "crypto/aead.hpp"

namespace quillbox::crypto {
namespace {

constexpr std::string_view kType = "argon2id";
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kSaltTextSize = 22;
constexpr std::size_t kBodySize = kAeadNonceSize + age::kFileKeySize + kAeadTagSize;  // 44
constexpr std::size_t kMaxParamsText = 64;
constexpr std::size_t kMaxStanzas = 4;
constexpr std::uint64_t kCurrentWorkLimit = 524288;
constexpr std::uint64_t kLegacyWorkLimit = 33554432;

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<Bytes> decode_salt(std::string_view text) {
  if (text.size() != kSaltTextSize) return std::nullopt;
  auto salt = base64_decode(text, kBase64RawStd);
  if (!salt || salt->size() != kSaltSize) return std::nullopt;
  return salt;
}

}  // namespace

Result<Argon2idParams, CryptoError> parse_argon2id_params(std::string_view text) {
  const CryptoError malformed = CryptoErrorCode::kMalformedArgon2idParameters;
  if (text.size() > kMaxParamsText) return unexpected(malformed);
  std::optional<std::uint32_t> t, m, p;
  std::size_t items = 0;
  while (true) {
    std::size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    if (++items > 3 || item.size() < 2 || item[1] != '=') return unexpected(malformed);
    std::optional<std::uint32_t>* slot = item[0] == 't'   ? &t
                                         : item[0] == 'm' ? &m
                                         : item[0] == 'p' ? &p
                                                          : nullptr;
    if (slot == nullptr || slot->has_value()) return unexpected(malformed);
    *slot = parse_u32(item.substr(2));
    if (!slot->has_value()) return unexpected(malformed);
    if (comma == std::string_view::npos) break;
    text = text.substr(comma + 1);
  }
  if (!t || !m || !p) return unexpected(malformed);
  Argon2idParams params{*t, *m, *p};
  if (!argon2id_params_in_bounds(params)) return unexpected(CryptoErrorCode::kArgon2idOutOfBounds);
  return params;
}

std::string format_argon2id_params(const Argon2idParams& params) {
  return "t=" + std::to_string(params.t) + ",m=" + std::to_string(params.m) +
         ",p=" + std::to_string(params.p);
}

Result<void, CryptoError> validate_argon2id_stanzas(std::span<const age::Stanza> stanzas,
                                                    bool legacy) {
  std::size_t count = 0;
  std::uint64_t work = 0;
  for (const auto& stanza : stanzas) {
    if (stanza.type != kType) continue;
    if (++count > kMaxStanzas) return unexpected(CryptoErrorCode::kArgon2idResourcePolicy);
    if (stanza.args.size() != 2 || !decode_salt(stanza.args[0]) ||
        stanza.body.size() != kBodySize) {
      return unexpected(CryptoErrorCode::kMalformedArgon2idStanza);
    }
    Argon2idParams params = TRY(parse_argon2id_params(stanza.args[1]));
    if (!legacy && !argon2id_params_current(params)) {
      return unexpected(CryptoErrorCode::kArgon2idResourcePolicy);
    }
    work += argon2id_work(params);
    if (work > (legacy ? kLegacyWorkLimit : kCurrentWorkLimit)) {
      return unexpected(CryptoErrorCode::kArgon2idResourcePolicy);
    }
  }
  return {};
}

Result<std::vector<age::Stanza>, PrimitiveError> Argon2idRecipient::wrap(ByteView file_key,
                                                                         RandomSource& random) {
  if (key_.size() != kAeadKeySize) return unexpected(PrimitiveError::kInvalidInput);
  std::uint8_t nonce[kAeadNonceSize];
  TRY(random.fill(nonce));
  Aead aead = TRY(Aead::create(AeadAlgorithm::kChaCha20Poly1305, key_.span()));
  age::Stanza stanza;
  stanza.type = kType;
  stanza.args = {base64_encode(salt_, kBase64RawStd), format_argon2id_params(params_)};
  stanza.body.assign(nonce, nonce + sizeof nonce);
  Bytes sealed = TRY(aead.seal(nonce, file_key));
  stanza.body.insert(stanza.body.end(), sealed.begin(), sealed.end());
  std::vector<age::Stanza> stanzas;
  stanzas.push_back(std::move(stanza));
  return stanzas;
}

Result<std::optional<SecretBytes>, CryptoError> Argon2idIdentity::unwrap(
    std::span<const age::Stanza> stanzas) {
  bool any = false;
  for (const auto& s : stanzas) any = any || s.type == kType;
  if (!any) return std::optional<SecretBytes>();
  TRY(validate_argon2id_stanzas(stanzas, legacy_));
  for (const auto& stanza : stanzas) {
    if (stanza.type != kType) continue;
    Bytes salt = *decode_salt(stanza.args[0]);
    Argon2idParams params = TRY(parse_argon2id_params(stanza.args[1]));
    SecretBytes key = TRY(derive_argon2id_key(passphrase_.bytes(), salt, params, legacy_, budget_));
    auto aead = Aead::create(AeadAlgorithm::kChaCha20Poly1305, key.span());
    if (!aead) return unexpected(CryptoErrorCode::kDecryptionFailed);
    ByteView body = stanza.body;
    auto file_key = aead->open(body.first(kAeadNonceSize), body.subspan(kAeadNonceSize));
    if (file_key && file_key->size() == age::kFileKeySize) {
      return std::optional<SecretBytes>(std::move(*file_key));
    }
    // Sealed under another passphrase: try the next stanza.
  }
  return unexpected(CryptoErrorCode::kDecryptionFailed);
}

}  // namespace quillbox::crypto
