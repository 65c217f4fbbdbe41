#include "sync/cxf_export.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "base/unicode_space.hpp"
#include "json/writer.hpp"

namespace quillbox::sync {
namespace {

using json::JsonArray;
using json::JsonObject;
using json::JsonValue;

// The fields the credentials and the item itself carry; every other field travels in a
// custom-fields credential. "subtype" is carried by the credit-card credential only as "card".
constexpr std::array<std::string_view, 15> kCarried = {
    "url",          "urls",        "username", "password",    "totp",
    "notes",        "passkey",     "passkeys", "card_number", "cardholder",
    "expiry_month", "expiry_year", "cvc",      "private_key", "tags"};

bool is_card_subtype(const JsonValue* subtype) {
  return subtype != nullptr && subtype->is_string() && subtype->as_string() == "card";
}

// The text of a value where a credential member needs one: strings, numbers and booleans.
std::optional<std::string> text_of(const JsonValue* value) {
  if (value == nullptr) return std::nullopt;
  switch (value->kind()) {
    case json::JsonKind::kString:
      return value->as_string();
    case json::JsonKind::kNumber:
      return value->as_number().text();
    case json::JsonKind::kBool:
      return std::string(value->as_bool() ? "true" : "false");
    default:
      return std::nullopt;
  }
}

std::string text_or_empty(const store::EntryData& fields, std::string_view name) {
  return text_of(fields.find(name)).value_or(std::string());
}

// An object from members already in name order.
JsonObject object_of(std::initializer_list<std::pair<const char*, JsonValue>> members) {
  JsonObject object;
  for (const auto& [key, value] : members) object.append_unchecked(key, value);
  return object;
}

std::vector<std::string> entry_urls(const store::EntryData& fields) {
  std::vector<std::string> urls;
  if (const JsonValue* list = fields.find("urls"); list != nullptr && list->is_array()) {
    for (const JsonValue& v : list->as_array())
      if (v.is_string()) urls.push_back(v.as_string());
  }
  if (urls.empty()) {
    std::string url = text_or_empty(fields, "url");
    if (!url.empty()) urls.push_back(std::move(url));
  }
  std::erase_if(urls, [](const std::string& u) { return trim_unicode_space(u).empty(); });
  return urls;
}

// A non-empty trimmed string member of a TOTP object.
std::optional<std::string> trimmed_member(const JsonObject& totp, std::string_view name) {
  const JsonValue* value = totp.find(name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  std::string_view trimmed = trim_unicode_space(value->as_string());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// A member that is a JSON number holding a non-zero 64-bit integer, else the fallback.
std::int64_t integer_member(const JsonObject& totp, std::string_view name, std::int64_t fallback) {
  const JsonValue* value = totp.find(name);
  if (value == nullptr || !value->is_number() || !value->as_number().is_integer()) return fallback;
  const std::string& text = value->as_number().text();
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n == 0) return fallback;
  return n;
}

std::optional<JsonValue> totp_credential(const JsonValue& totp, const std::string& path,
                                         std::vector<std::string>& notices) {
  auto omitted = [&](std::string_view why) {
    notices.push_back("export: entry " + path + ": " + std::string(why) + "; TOTP seed omitted");
    return std::nullopt;
  };
  if (!totp.is_object()) return omitted("TOTP seed is not a structured value");
  const JsonObject& params = totp.as_object();
  std::optional<std::string> secret = trimmed_member(params, "secret");
  if (!secret) return omitted("TOTP seed has no secret");
  std::string algorithm = "SHA1";
  if (const JsonValue* a = params.find("algorithm");
      a != nullptr && a->is_string() && !a->as_string().empty()) {
    algorithm = a->as_string();
    for (char& c : algorithm)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  std::optional<std::string> username = trimmed_member(params, "username");
  if (auto account = trimmed_member(params, "account")) username = std::move(account);
  if (auto account = trimmed_member(params, "account_name")) username = std::move(account);

  JsonObject credential;
  credential.append_unchecked("algorithm", std::move(algorithm));
  credential.append_unchecked("digits",
                              json::JsonNumber::from_int(integer_member(params, "digits", 6)));
  if (auto issuer = trimmed_member(params, "issuer"))
    credential.append_unchecked("issuer", *issuer);
  credential.append_unchecked("period",
                              json::JsonNumber::from_int(integer_member(params, "period", 30)));
  credential.append_unchecked("secret", std::move(*secret));
  credential.append_unchecked("type", "totp");
  if (username) credential.append_unchecked("username", std::move(*username));
  return JsonValue(std::move(credential));
}

void add_passkey(const JsonValue& passkey, const std::string& path, JsonArray& credentials,
                 std::vector<std::string>& notices) {
  if (!passkey.is_object()) {
    notices.push_back("export: entry " + path + ": passkey is not a JSON object and was omitted");
    return;
  }
  const JsonValue* type = passkey.as_object().find("type");
  if (type == nullptr || !type->is_string() || type->as_string() != "passkey") {
    notices.push_back("export: entry " + path +
                      ": passkey has no \"type\": \"passkey\" marker and was omitted");
    return;
  }
  credentials.push_back(passkey);
}

void add_passkeys(const store::EntryData& fields, const std::string& path, JsonArray& credentials,
                  std::vector<std::string>& notices) {
  const JsonValue* single = fields.find("passkey");
  const JsonValue* list = fields.find("passkeys");
  if (list != nullptr && list->is_array() && !list->as_array().empty()) {
    if (single != nullptr && !(*single == list->as_array().front()))
      notices.push_back("export: entry " + path +
                        ": passkey differs from the first passkey list entry and was omitted");
    for (const JsonValue& passkey : list->as_array())
      add_passkey(passkey, path, credentials, notices);
  } else if (single != nullptr) {
    add_passkey(*single, path, credentials, notices);
  }
}

// The fields no credential carries, as one custom-fields credential: texts, numbers and
// booleans by their kind; anything else as its JSON text, which the import reads back as text.
std::optional<JsonValue> custom_fields(const store::EntryData& fields, const std::string& path,
                                       std::vector<std::string>& notices) {
  JsonArray list;
  for (const auto& [name, value] : fields) {
    if (std::find(kCarried.begin(), kCarried.end(), name) != kCarried.end()) continue;
    if (name == "subtype" && is_card_subtype(&value)) continue;
    if (name.starts_with("file_b64_") || name == "chunk_size" || name == "chunk_count") {
      notices.push_back("export: entry " + path +
                        ": attachment data omitted; use --format json for a lossless export");
      continue;
    }
    std::string kind = "string";
    std::string text;
    if (value.is_number()) {
      kind = "number";
      text = value.as_number().text();
    } else if (value.is_bool()) {
      kind = "boolean";
      text = value.as_bool() ? "true" : "false";
    } else if (value.is_string()) {
      text = value.as_string();
    } else {
      notices.push_back("export: entry " + path + ": field \"" + name +
                        "\" is not text; CXF holds it as JSON text, which an import reads back "
                        "as text");
      json::JsonWriter writer(json::JsonEscaping::kStandard);
      writer.value(value, json::MemberOrder::kSorted);
      text = writer.take_secret().view();
    }
    list.push_back(
        object_of({{"fieldType", std::move(kind)}, {"label", name}, {"value", std::move(text)}}));
  }
  if (list.empty()) return std::nullopt;
  return JsonValue(object_of({{"fields", std::move(list)}, {"type", "custom-fields"}}));
}

}  // namespace

CxfExportItem write_cxf_export(std::string_view path_view, const store::EntryData& fields,
                               std::uint64_t position) {
  CxfExportItem out;
  if (trim_unicode_space(path_view).empty()) {
    out.notices.push_back("export: skipped an entry with an empty path");
    return out;
  }
  const std::string path(path_view);
  JsonArray credentials;

  std::vector<std::string> urls = entry_urls(fields);
  if (!urls.empty() || fields.contains("username") || fields.contains("password")) {
    credentials.push_back(object_of({{"password", text_or_empty(fields, "password")},
                                     {"type", "basic-auth"},
                                     {"username", text_or_empty(fields, "username")}}));
  }
  if (const JsonValue* totp = fields.find("totp")) {
    if (auto credential = totp_credential(*totp, path, out.notices))
      credentials.push_back(std::move(*credential));
  }
  if (std::string notes = text_or_empty(fields, "notes"); !notes.empty())
    credentials.push_back(object_of({{"content", std::move(notes)}, {"type", "note"}}));
  add_passkeys(fields, path, credentials, out.notices);

  bool card = is_card_subtype(fields.find("subtype"));
  for (std::string_view name : {"card_number", "cardholder", "expiry_month", "expiry_year", "cvc"})
    card = card || fields.contains(name);
  if (card) {
    std::string month = text_or_empty(fields, "expiry_month");
    std::string year = text_or_empty(fields, "expiry_year");
    std::string expiry = !month.empty() || !year.empty() ? month + "-" + year : std::string();
    credentials.push_back(object_of({{"expiryDate", std::move(expiry)},
                                     {"fullName", text_or_empty(fields, "cardholder")},
                                     {"number", text_or_empty(fields, "card_number")},
                                     {"type", "credit-card"},
                                     {"verificationNumber", text_or_empty(fields, "cvc")}}));
  }
  if (std::string key = text_or_empty(fields, "private_key"); !key.empty())
    credentials.push_back(object_of({{"privateKey", std::move(key)}, {"type", "ssh-key"}}));

  if (auto custom = custom_fields(fields, path, out.notices))
    credentials.push_back(std::move(*custom));
  if (credentials.empty()) {
    out.notices.push_back("export: entry " + path +
                          ": no field is representable in CXF; entry omitted from the archive");
    return out;
  }

  JsonObject item;
  item.append_unchecked("credentials", std::move(credentials));
  item.append_unchecked("id", "quillbox-" + std::to_string(position));
  if (!urls.empty()) {
    JsonArray list(urls.begin(), urls.end());
    item.append_unchecked("scope", object_of({{"urls", std::move(list)}}));
  }
  if (const JsonValue* tags = fields.find("tags"); tags != nullptr && tags->is_array()) {
    JsonArray strings;
    for (const JsonValue& tag : tags->as_array())
      if (tag.is_string()) strings.push_back(tag);
    if (!strings.empty()) item.append_unchecked("tags", std::move(strings));
  }
  item.append_unchecked("title", path);
  out.item = JsonValue(std::move(item));
  return out;
}

}  // namespace quillbox::sync
