#include "sync/importer/totp.hpp"

#include <algorithm>

#include "base/go_quote.hpp"
#include "base/go_strconv.hpp"
#include "base/secret.hpp"
#include "base/url.hpp"
#include "core/totp.hpp"
#include "sync/importer/import_helpers.hpp"

namespace quillbox::sync {
namespace {

bool equals_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The URL's query holds the seed: its copies are overwritten before they are let go.
void wipe(std::string& text) {
  secure_wipe(text.data(), text.capacity());
  text.clear();
}

struct WipedQuery {
  GoUrl url;
  std::map<std::string, std::string, std::less<>> params;
  ~WipedQuery() {
    wipe(url.raw_query);
    for (auto& [name, value] : params) wipe(value);
  }
  // The first value of the name, when it is not empty.
  const std::string* get(std::string_view name) const {
    auto it = params.find(name);
    return it == params.end() || it->second.empty() ? nullptr : &it->second;
  }
};

Result<std::int64_t, std::string> uri_number(const WipedQuery& query, std::string_view name,
                                             std::int64_t fallback) {
  const std::string* value = query.get(name);
  if (value == nullptr) return fallback;
  auto number = parse_go_atoi(*value);
  if (!number)
    return unexpected("invalid TOTP " + std::string(name) + " " + quote_go_string(*value) +
                      " in otpauth URI: strconv.Atoi: parsing " + quote_go_string(*value) + ": " +
                      std::string(go_int_error_text(number.error())));
  return *number;
}

}  // namespace

Result<json::JsonValue, std::string> validate_totp_params(std::string_view secret,
                                                          std::string_view algorithm,
                                                          std::int64_t digits,
                                                          std::int64_t period) {
  if (auto checked = core::validate_totp_secret(secret); !checked)
    return unexpected("invalid TOTP secret: " + checked.error());
  std::string inner;
  if (!equals_ascii_case(algorithm, "SHA1") && !equals_ascii_case(algorithm, "SHA256") &&
      !equals_ascii_case(algorithm, "SHA512")) {
    inner = "invalid TOTP algorithm " + quote_go_string(algorithm) +
            ": must be SHA1, SHA256, or SHA512";
  } else if (digits != 6 && digits != 8) {
    inner = "invalid TOTP digits " + std::to_string(digits) + ": must be 6 or 8";
  } else if (period < 1 || period > 3600) {
    inner = "invalid TOTP period " + std::to_string(period) + ": must be 1-3600 seconds";
  }
  if (!inner.empty()) return unexpected("invalid TOTP configuration: " + inner);
  json::JsonObject params;
  params.append_unchecked("algorithm", std::string(algorithm));
  params.append_unchecked("digits", json::JsonNumber::from_int(digits));
  params.append_unchecked("period", json::JsonNumber::from_int(period));
  params.append_unchecked("secret", std::string());
  params.find("secret")->as_string().assign(secret);
  return json::JsonValue(std::move(params));
}

Result<json::JsonValue, std::string> parse_otpauth_uri(std::string_view text) {
  std::string_view trimmed = trim_space_bytes(text);
  if (trimmed.empty()) return unexpected(std::string("empty TOTP value"));
  if (trimmed.size() < 10 || !equals_ascii_case(trimmed.substr(0, 10), "otpauth://")) {
    std::string seed = bytes_to_text_lossy(trimmed);
    auto params = validate_totp_params(seed, "SHA1", 6, 30);
    wipe(seed);
    return params;
  }

  WipedQuery query;
  auto url = parse_go_url(trimmed);
  if (!url) return unexpected("parse otpauth URI: " + url.error());
  query.url = std::move(*url);
  if (query.url.host.empty())
    return unexpected(std::string("otpauth URI is missing the type (expected otpauth://totp/...)"));
  if (!equals_ascii_case(query.url.host, "totp"))
    return unexpected("unsupported otpauth type " + quote_go_string(query.url.host) +
                      ": only otpauth://totp/... is supported");
  query.params = parse_go_url_query(query.url.raw_query);

  const std::string* secret = query.get("secret");
  if (secret == nullptr)
    return unexpected(std::string("otpauth URI is missing the secret parameter"));
  const std::string* algorithm_value = query.get("algorithm");
  std::string algorithm = algorithm_value ? go_to_upper(*algorithm_value) : std::string("SHA1");
  std::int64_t digits = TRY(uri_number(query, "digits", 6));
  if (digits != 6 && digits != 8)
    return unexpected("invalid TOTP digits " + std::to_string(digits) +
                      " in otpauth URI: must be 6 or 8");
  std::int64_t period = TRY(uri_number(query, "period", 30));
  if (period < 1 || period > 3600)
    return unexpected("invalid TOTP period " + std::to_string(period) +
                      " in otpauth URI: must be 1-3600 seconds");
  std::string seed = bytes_to_text_lossy(*secret);
  auto params = validate_totp_params(seed, algorithm, digits, period);
  wipe(seed);
  return params;
}

void add_totp_labels(json::JsonValue& params, std::string_view issuer, std::string_view account) {
  // Kept in key order, like the members validate_totp_params writes.
  auto insert = [&params](std::string_view key, std::string_view value) {
    if (value.empty()) return;
    std::vector<json::JsonMember>& members = params.as_object().members();
    auto at = std::find_if(members.begin(), members.end(),
                           [key](const json::JsonMember& m) { return m.key >= key; });
    if (at != members.end() && at->key == key) {
      at->value = std::string(value);
    } else {
      members.insert(at, json::JsonMember{std::string(key), std::string(value)});
    }
  };
  insert("account_name", account);
  insert("issuer", issuer);
}

namespace {

// The notice for a refused TOTP text, without the quoted URI (seed included) that an
// unparsable otpauth URI's error holds.
std::string totp_notice(std::string_view text, std::string error) {
  // The URL parser quotes the whole URI, seed included; the notice keeps only the reason.
  std::string quoted = "parse otpauth URI: parse " + quote_go_string(trim_space_bytes(text)) + ": ";
  if (error.starts_with(quoted)) {
    std::string reason = "parse otpauth URI: " + error.substr(quoted.size());
    wipe(error);
    error = std::move(reason);
  }
  wipe(quoted);
  return "totp: " + error;
}

}  // namespace

void add_imported_totp(ImportedEntry& entry, std::string_view text) {
  auto params = parse_otpauth_uri(text);
  if (!params) {
    entry.add_notice(totp_notice(text, std::move(params.error())));
    return;
  }
  std::string_view trimmed = trim_space_bytes(text);
  if (trimmed.size() >= 10 && equals_ascii_case(trimmed.substr(0, 10), "otpauth://")) {
    WipedQuery query;
    if (auto url = parse_go_url(trimmed)) {
      query.url = std::move(*url);
      query.params = parse_go_url_query(query.url.raw_query);
      std::string_view label = query.url.path;
      if (label.starts_with('/')) label.remove_prefix(1);
      std::size_t colon = label.find(':');
      std::string_view account =
          trim_space_bytes(colon == std::string_view::npos ? label : label.substr(colon + 1));
      std::string issuer;
      if (const std::string* given = query.get("issuer")) {
        issuer = *given;
      } else if (colon != std::string_view::npos) {
        issuer = std::string(trim_space_bytes(label.substr(0, colon)));
      }
      add_totp_labels(*params, bytes_to_text_lossy(issuer), bytes_to_text_lossy(account));
    }
  }
  entry.fields.set("totp", std::move(*params));
}

}  // namespace quillbox::sync
