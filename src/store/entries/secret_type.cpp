#include "store/entries/secret_type.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "base/unicode_space.hpp"
#include "store/entries/entry.hpp"
#include "store/store_helpers.hpp"

namespace quillbox::store {
namespace {

constexpr std::array<std::string_view, 10> kKeywords = {
    "api_key",     "bearer_token", "basic_auth", "ssh_key", "password",
    "certificate", "database_url", "totp_seed",  "payment", "custom"};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(text[i]) != ascii_lower(prefix[i])) return false;
  }
  return true;
}

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_upper(c) || (c >= 'a' && c <= 'z') || is_digit(c); }

template <class Pred>
bool all_of(std::string_view text, Pred pred) {
  for (char c : text) {
    if (!pred(c)) return false;
  }
  return true;
}

// The RFC 7468 begin lines of the private-key labels that mean an SSH-usable key. A plain
// "PRIVATE KEY" (PKCS #8) block is deliberately not among them.
constexpr std::array<std::string_view, 4> kPrivateKeyMarkers = {
    "-----BEGIN RSA PRIVATE KEY-----", "-----BEGIN EC PRIVATE KEY-----",
    "-----BEGIN OPENSSH PRIVATE KEY-----", "-----BEGIN DSA PRIVATE KEY-----"};
constexpr std::string_view kCertificateMarker = "-----BEGIN CERTIFICATE-----";

constexpr std::array<std::string_view, 8> kDatabaseSchemes = {
    "postgres://",    "postgresql://", "mysql://",  "mongodb://",
    "mongodb+srv://", "redis://",      "sqlite://", "mariadb://"};

// GitHub's classic personal access tokens: a four-character prefix and 36 alphanumerics.
constexpr std::array<std::string_view, 4> kGithubClassicPrefixes = {"ghp_", "gho_", "ghu_", "ghs_"};
// Fine-grained ones: "github_pat_", 22 alphanumerics, "_", 59 alphanumerics.
constexpr std::string_view kGithubFineGrainedPrefix = "github_pat_";
// AWS long-term access key IDs: "AKIA" and 16 upper-case letters or digits.
constexpr std::string_view kAwsAccessKeyPrefix = "AKIA";

bool is_github_token(std::string_view t) {
  if (t.size() == 40) {
    for (std::string_view prefix : kGithubClassicPrefixes) {
      if (t.starts_with(prefix) && all_of(t.substr(4), is_alnum)) return true;
    }
    return false;
  }
  if (t.size() != 93 || !t.starts_with(kGithubFineGrainedPrefix)) return false;
  std::string_view rest = t.substr(kGithubFineGrainedPrefix.size());
  return all_of(rest.substr(0, 22), is_alnum) && rest[22] == '_' &&
         all_of(rest.substr(23), is_alnum);
}

bool is_aws_access_key_id(std::string_view t) {
  return t.size() == 20 && t.starts_with(kAwsAccessKeyPrefix) &&
         !any_outside_digits_upper(t.substr(4));
}

// Splits at every separator; empty pieces are kept.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

bool looks_like_jwt(std::string_view t) {
  std::vector<std::string_view> pieces = split(t, '.');
  return pieces.size() == 3 && all_base64url_segments(pieces);
}

bool looks_like_user_password(std::string_view t) {
  std::vector<std::string_view> pieces = split(t, ':');
  return pieces.size() == 2 && !pieces[0].empty() && !pieces[1].empty();
}

}  // namespace

std::string_view secret_type_keyword(SecretType type) {
  return kKeywords[static_cast<std::size_t>(type)];
}

std::optional<SecretType> parse_secret_type(std::string_view text) {
  for (std::size_t i = 0; i < kKeywords.size(); ++i) {
    if (kKeywords[i] == text) return static_cast<SecretType>(i);
  }
  return std::nullopt;
}

SecretType infer_secret_type(std::optional<std::string_view> explicit_type, std::string_view value,
                             std::string_view entry_path, std::string_view field_name) {
  if (explicit_type && !explicit_type->empty()) {
    return parse_secret_type(ascii_lowercase(*explicit_type)).value_or(SecretType::kCustom);
  }
  SecretType from_value = infer_secret_type_from_value(value);
  if (from_value != SecretType::kPassword) return from_value;
  if (auto from_path = infer_secret_type_from_path(entry_path)) return *from_path;
  if (auto from_name = infer_secret_type_from_field_name(field_name)) return *from_name;
  return SecretType::kPassword;
}

SecretType infer_secret_type_from_value(std::string_view value) {
  std::string_view t = trim_unicode_space(value);
  if (t.empty()) return SecretType::kPassword;
  for (std::string_view marker : kPrivateKeyMarkers) {
    if (starts_with_ignoring_case(t, marker)) return SecretType::kSshKey;
  }
  if (starts_with_ignoring_case(t, kCertificateMarker)) return SecretType::kCertificate;
  for (std::string_view scheme : kDatabaseSchemes) {
    if (t.starts_with(scheme)) return SecretType::kDatabaseUrl;
  }
  if (is_github_token(t)) return SecretType::kBearerToken;
  if (is_aws_access_key_id(t)) return SecretType::kApiKey;
  if (t.size() >= 16 && !any_outside_digits_upper(t) && !any_non_base32_digit(t)) {
    return SecretType::kTotpSeed;
  }
  if (looks_like_jwt(t)) return SecretType::kBearerToken;
  if (looks_like_user_password(t)) return SecretType::kBasicAuth;
  if (t.size() >= 32 && !any_outside_base64url(t)) return SecretType::kApiKey;
  return SecretType::kPassword;
}

std::optional<SecretType> infer_secret_type_from_path(std::string_view entry_path) {
  struct Word {
    std::string_view word;
    SecretType type;
  };
  static constexpr Word kWords[] = {
      {"db", SecretType::kDatabaseUrl},    {"database", SecretType::kDatabaseUrl},
      {"ssh", SecretType::kSshKey},        {"seed", SecretType::kTotpSeed},
      {"mnemonic", SecretType::kTotpSeed}, {"pass", SecretType::kPassword},
      {"password", SecretType::kPassword}, {"token", SecretType::kBearerToken},
      {"apikey", SecretType::kApiKey},
  };
  std::string lower = ascii_lowercase(entry_path);
  for (std::string_view segment : split(lower, '/')) {
    if (segment == "apikey" || segment == "api-key") return SecretType::kApiKey;
    for (std::string_view word : split(segment, '-')) {
      for (const Word& known : kWords) {
        if (known.word == word) return known.type;
      }
    }
  }
  return std::nullopt;
}

std::optional<SecretType> infer_secret_type_from_field_name(std::string_view field_name) {
  struct Name {
    std::string_view name;
    SecretType type;
  };
  static constexpr Name kNames[] = {
      {"token", SecretType::kBearerToken},
      {"access_token", SecretType::kBearerToken},
      {"bearer_token", SecretType::kBearerToken},
      {"apikey", SecretType::kApiKey},
      {"api_key", SecretType::kApiKey},
      {"ssh_key", SecretType::kSshKey},
      {"private_key", SecretType::kSshKey},
      {"mnemonic", SecretType::kTotpSeed},
      {"seed_phrase", SecretType::kTotpSeed},
      {"cert_pem", SecretType::kCertificate},
      {"certificate", SecretType::kCertificate},
      {"database_url", SecretType::kDatabaseUrl},
      {"connection_string", SecretType::kDatabaseUrl},
  };
  std::string lower = ascii_lowercase(trim_unicode_space(field_name));
  for (const Name& known : kNames) {
    if (known.name == lower) return known.type;
  }
  return std::nullopt;
}

std::int32_t classification_level(SecretType type) {
  switch (type) {
    case SecretType::kApiKey:
    case SecretType::kBearerToken:
    case SecretType::kBasicAuth:
    case SecretType::kDatabaseUrl:
      return 3;
    case SecretType::kSshKey:
    case SecretType::kCertificate:
    case SecretType::kTotpSeed:
      return 4;
    case SecretType::kPassword:
      return 2;
    case SecretType::kPayment:
    case SecretType::kCustom:
      return 0;
  }
  return 0;
}

std::int32_t raise_entry_classification(const Entry& entry) {
  std::int32_t level = entry.classification;
  for (const auto& [name, value] : entry.data) {
    if (!value.is_string()) continue;
    level = std::max(level, classification_level(infer_secret_type_from_value(value.as_string())));
  }
  return level;
}

std::string_view default_usage_hint(SecretType type) {
  // In SecretType order.
  static constexpr std::string_view kHints[] = {
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): the first hint spans two lines.
      "Set as header or query parameter depending on API documentation. Common: X-API-Key: <key> "
      "or ?api_key=<key>",
      "Set Header Authorization: Bearer <token>",
      "Encode as base64(user:pass) and set Header Authorization: Basic <encoded>",
      "Write to temporary file with chmod 600 before use. Use with ssh -i <keyfile>",
      "Use for authentication. Consider using a password manager or secret injection.",
      "Use with TLS/SSL configuration. May require private key pairing.",
      "Use as connection string. Ensure credentials are not logged.",
      "Use with TOTP generator. Never share the seed - only share generated codes.",
      "Payment card or bank account details. Sensitive fields (card_number, cvc, iban) are "
      "redacted by default.",
      "Follow the specific integration instructions for this secret.",
  };
  return kHints[static_cast<std::size_t>(type)];
}

}  // namespace quillbox::store
