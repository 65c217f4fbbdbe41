#include "sync/importer/cxf_import.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "base/base64.hpp"
#include "base/go_quote.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "json/go_number.hpp"
#include "json/reader.hpp"
#include "json/shortest_float.hpp"
#include "sync/importer/cxf_records.hpp"
#include "sync/importer/import_archive.hpp"
#include "sync/importer/import_helpers.hpp"
#include "sync/importer/totp.hpp"

namespace quillbox::sync {
namespace {

using json::JsonArray;
using json::JsonObject;
using json::JsonValue;

// A credential decoded the way Go decodes into map[string]interface{}: members by name (the
// last of a repeated name wins, names in byte order), every number a float64 written back as
// its shortest positional text. Nothing when a number overflows a float64. Iterative, so that a
// deeply nested credential needs no deep recursion.
std::optional<JsonValue> decode_go_interface(std::string_view raw) {
  struct Open {
    JsonValue value;
    std::string key;  // the member being read, for objects
    char close;
  };
  GoJsonDecoder d(raw);
  std::vector<Open> stack;
  auto finish_object = [](JsonValue& v) {
    auto& members = v.as_object().members();
    std::sort(members.begin(), members.end(),
              [](const json::JsonMember& a, const json::JsonMember& b) { return a.key < b.key; });
  };
  while (true) {
    // Find the next value to read, closing finished containers on the way.
    std::optional<JsonValue> done;
    if (!stack.empty()) {
      Open& top = stack.back();
      if (!d.next_in_container(top.close)) {
        done = std::move(top.value);
        if (top.close == '}') finish_object(*done);
        stack.pop_back();
      } else if (top.close == '}') {
        top.key = d.read_string();
        d.skip_colon();
      }
    }
    if (!done) {
      char first = d.peek();
      if (first == '{' || first == '[') {
        d.advance();
        stack.push_back(Open{first == '{' ? JsonValue(JsonObject()) : JsonValue(JsonArray()),
                             {},
                             first == '{' ? '}' : ']'});
        continue;
      }
      if (first == '"') {
        done = JsonValue(d.read_string());
      } else if (first == 't' || first == 'f') {
        d.skip_value();
        done = JsonValue(first == 't');
      } else if (first == 'n') {
        d.skip_value();
        done = JsonValue();
      } else {
        auto number = json::parse_finite_double(d.number_text());
        if (!number) return std::nullopt;
        done = JsonValue(json::JsonNumber::from_text(json::format_plain_float64(*number)));
      }
    }
    if (stack.empty()) return done;
    Open& parent = stack.back();
    if (parent.close == '}') {
      parent.value.as_object().set(std::move(parent.key), std::move(*done));
    } else {
      parent.value.as_array().push_back(std::move(*done));
    }
  }
}

std::vector<std::string> trimmed_urls(const std::vector<GoText>& urls) {
  std::vector<std::string> out;
  for (const GoText& url : urls) {
    std::string_view trimmed = trim_unicode_space(url.value);
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

// A key not already in PEM form, given as base64url, becomes a PKCS#8 PEM block.
std::string ssh_key_text(const std::string& key) {
  if (key.find("-----BEGIN") != std::string::npos) return key;
  auto bytes = base64_decode_secret(key, kBase64Url);
  if (!bytes) bytes = base64_decode_secret(key, kBase64RawUrl);
  if (!bytes || bytes->empty()) return key;
  SecretString encoded = base64_encode_secret(bytes->span(), kBase64Std);
  std::string pem = "-----BEGIN PRIVATE KEY-----\n";
  for (std::size_t i = 0; i < encoded.size(); i += 64) {
    pem.append(encoded.view().substr(i, 64));
    pem.push_back('\n');
  }
  pem += "-----END PRIVATE KEY-----\n";
  return pem;
}

class ItemConverter {
 public:
  // The entry of one item under a collection path, or nothing.
  std::optional<ImportedEntry> convert(const CxfItem& item, std::string_view collection_path);

 private:
  void credential(const GoRawJson& raw);
  void basic_auth(std::string_view raw);
  void totp(std::string_view raw);
  void note(std::string_view raw);
  void passkey(JsonValue object);
  void credit_card(std::string_view raw);
  void ssh_key(std::string_view raw);
  void custom_fields(std::string_view raw);

  template <class T>
  std::optional<T> decode(std::string_view raw, std::string_view label) {
    auto record = go_json_unmarshal<T>(raw);
    if (!record) {
      entry_.add_notice("cxf: " + std::string(label) + ": " + record.error());
      return std::nullopt;
    }
    return std::move(*record);
  }

  ImportedEntry entry_;
  bool login_ = false;
  std::optional<std::vector<GoText>> basic_auth_urls_;
};

std::optional<ImportedEntry> ItemConverter::convert(const CxfItem& item,
                                                    std::string_view collection_path) {
  entry_ = ImportedEntry();
  login_ = false;
  basic_auth_urls_.reset();
  for (const GoRawJson& raw : item.credentials) credential(raw);

  if (login_) {
    std::vector<std::string> urls = trimmed_urls(item.scope.urls);
    if (urls.empty() && basic_auth_urls_) urls = trimmed_urls(*basic_auth_urls_);
    if (!urls.empty()) set_imported_text(entry_.fields, "url", urls.front());
    // One URL is "url" alone, as an entry given one URL holds it.
    if (urls.size() > 1) entry_.fields.set("urls", JsonValue(JsonArray(urls.begin(), urls.end())));
  }
  if (!item.tags.empty()) {
    JsonArray tags;
    for (const GoText& tag : item.tags) tags.emplace_back(tag.value);
    entry_.fields.set("tags", JsonValue(std::move(tags)));
  }
  const GoText& label = item.title.empty() ? item.name : item.title;
  if (entry_.fields.empty()) {
    // Nothing of it fits in an entry: it is skipped by name, with what its credentials said.
    std::string why = "the item holds no credential the vault can keep";
    if (entry_.notices) {
      why.clear();
      for (const std::string& notice : *entry_.notices) why += (why.empty() ? "" : "; ") + notice;
    }
    entry_.path = join_import_path(collection_path, label.value);
    entry_.notices.reset();
    entry_.skipped = std::move(why);
    return std::move(entry_);
  }
  entry_.path = sanitize_import_path(join_import_path(collection_path, label.value));
  return std::move(entry_);
}

void ItemConverter::credential(const GoRawJson& raw) {
  std::string_view text = raw.bytes.value;
  std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos || text[start] != '{') return;
  std::optional<JsonValue> object = decode_go_interface(text);
  if (!object) return;
  const JsonValue* type = object->as_object().find("type");
  if (type == nullptr || !type->is_string() || type->as_string().empty()) return;
  std::string kind = go_to_lower(trim_unicode_space(type->as_string()));
  std::erase_if(kind, [](char c) { return c == '-' || c == '_'; });
  if (kind == "basicauth") {
    basic_auth(text);
  } else if (kind == "totp") {
    totp(text);
  } else if (kind == "note") {
    note(text);
  } else if (kind == "passkey") {
    passkey(std::move(*object));
  } else if (kind == "creditcard") {
    credit_card(text);
  } else if (kind == "sshkey" || kind == "cryptographickey") {
    ssh_key(text);
  } else if (kind == "customfields") {
    custom_fields(text);
  } else {
    entry_.add_notice("cxf: skipped credential type " + quote_go_string(type->as_string()) +
                      ": not supported by Orvanel Vault");
  }
}

void ItemConverter::basic_auth(std::string_view raw) {
  login_ = true;
  auto record = decode<CxfBasicAuth>(raw, "basic-auth");
  if (!record) return;
  // An empty member is a field the entry does not have; a later credential replaces both.
  entry_.fields.erase("username");
  entry_.fields.erase("password");
  if (!record->username.text.empty())
    set_imported_text(entry_.fields, "username", record->username.text.value);
  if (!record->password.text.empty())
    set_imported_text(entry_.fields, "password", record->password.text.value);
  basic_auth_urls_ = std::move(record->urls);
}

void ItemConverter::totp(std::string_view raw) {
  auto record = decode<CxfTotp>(raw, "totp");
  if (!record) return;
  std::string_view secret = trim_unicode_space(record->secret.value);
  if (secret.empty()) {
    entry_.add_notice("totp: empty TOTP secret");
    return;
  }
  std::string prefix(secret.substr(0, 10));
  std::transform(prefix.begin(), prefix.end(), prefix.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  if (prefix == "otpauth://") return add_imported_totp(entry_, secret);
  std::string algorithm = go_to_upper(trim_unicode_space(record->algorithm.value));
  if (algorithm.empty()) algorithm = "SHA1";
  auto params = validate_totp_params(secret, algorithm, record->digits == 0 ? 6 : record->digits,
                                     record->period == 0 ? 30 : record->period);
  if (!params) {
    entry_.add_notice("totp: " + params.error());
    return;
  }
  add_totp_labels(*params, trim_unicode_space(record->issuer.value),
                  trim_unicode_space(record->username.value));
  entry_.fields.set("totp", std::move(*params));
}

void ItemConverter::note(std::string_view raw) {
  auto record = decode<CxfNote>(raw, "note");
  if (!record || record->content.text.empty()) return;
  const std::string& content = record->content.text.value;
  JsonValue* notes = entry_.fields.find("notes");
  if (notes != nullptr && notes->is_string() && !notes->as_string().empty()) {
    notes->as_string() += "\n\n";
    notes->as_string() += content;
  } else {
    set_imported_text(entry_.fields, "notes", content);
  }
}

void ItemConverter::passkey(JsonValue object) {
  JsonValue* first = entry_.fields.find("passkey");
  if (first == nullptr) {
    entry_.fields.set("passkey", std::move(object));
    return;
  }
  JsonValue* list = entry_.fields.find("passkeys");
  if (list != nullptr && list->is_array()) {
    list->as_array().push_back(std::move(object));
    return;
  }
  JsonArray both;
  both.push_back(*first);
  both.push_back(std::move(object));
  entry_.fields.set("passkeys", JsonValue(std::move(both)));
}

void ItemConverter::credit_card(std::string_view raw) {
  auto record = decode<CxfCreditCard>(raw, "credit-card");
  if (!record) return;
  std::string_view expiry = record->expiry_date.text.value;
  std::size_t dash = expiry.find('-');
  set_imported_text(entry_.fields, "card_number", record->number.text.value);
  set_imported_text(entry_.fields, "cardholder", record->full_name.text.value);
  set_imported_text(entry_.fields, "expiry_month",
                    dash == std::string_view::npos ? std::string_view{} : expiry.substr(0, dash));
  set_imported_text(entry_.fields, "expiry_year",
                    dash == std::string_view::npos ? std::string_view{} : expiry.substr(dash + 1));
  set_imported_text(entry_.fields, "cvc", record->verification_number.text.value);
  set_imported_text(entry_.fields, "subtype", "card");
  entry_.secret_type = "payment";
}

void ItemConverter::ssh_key(std::string_view raw) {
  auto record = decode<CxfSshKey>(raw, "ssh-key");
  if (!record) return;
  const std::string& key =
      record->private_key.empty() ? record->private_key_pem.value : record->private_key.value;
  if (key.empty()) return;
  GoText text(ssh_key_text(key));
  set_imported_text(entry_.fields, "private_key", text.value);
  entry_.secret_type = "ssh_key";
}

// Each labelled field under its label: a number or a boolean as the JSON value it names, any
// other kind as its text.
void ItemConverter::custom_fields(std::string_view raw) {
  auto record = decode<CxfCustomFields>(raw, "custom-fields");
  if (!record) return;
  for (const CxfEditableField& field : record->fields) {
    std::string name(trim_unicode_space(field.label.value));
    const std::string& value = field.value.text.value;
    if (name.empty()) {
      if (!value.empty()) entry_.add_notice("cxf: custom-fields: a field without a label");
      continue;
    }
    const std::string& kind = field.field_type.value;
    if (kind == "boolean" && (value == "true" || value == "false")) {
      entry_.fields.set(name, JsonValue(value == "true"));
    } else if (auto number = kind == "number" ? json::parse_json(value)
                                              : Result<JsonValue, json::JsonError>(JsonValue());
               number && number->is_number()) {
      entry_.fields.set(name, std::move(*number));
    } else {
      set_imported_text(entry_.fields, name, value);
    }
  }
}

// One account's items: through its collections first (depth first, each collection before its
// sub-collections), then every item at the top level unless a collection already placed it.
void convert_account(const CxfAccount& account, std::vector<ImportedEntry>& out) {
  std::map<std::string_view, const CxfItem*, std::less<>> index;
  for (const CxfItem& item : account.items)
    if (!item.id.empty()) index[item.id.value] = &item;
  std::set<std::string, std::less<>> linked;
  ItemConverter converter;

  struct Pending {
    const CxfCollection* collection;
    std::string parent;
  };
  std::vector<Pending> stack;
  for (auto it = account.collections.rbegin(); it != account.collections.rend(); ++it)
    stack.push_back({&*it, std::string()});
  while (!stack.empty()) {
    Pending next = std::move(stack.back());
    stack.pop_back();
    const CxfCollection& collection = *next.collection;
    const GoText& label = collection.title.empty() ? collection.name : collection.title;
    std::string path = join_import_path(next.parent, label.value);
    for (const CxfLinkedItem& link : collection.items) {
      auto found = index.find(link.item.value);
      if (found == index.end()) continue;
      const CxfItem& item = *found->second;
      if (path.empty() && !item.id.empty() && linked.count(item.id.value) != 0) continue;
      // Placed once here, an item is not placed again at the top level.
      if (auto entry = converter.convert(item, path)) {
        out.push_back(std::move(*entry));
        if (!item.id.empty()) linked.insert(item.id.value);
      }
    }
    for (auto it = collection.sub_collections.rbegin(); it != collection.sub_collections.rend();
         ++it)
      stack.push_back({&*it, path});
  }
  for (const CxfItem& item : account.items) {
    if (!item.id.empty() && linked.count(item.id.value) != 0) continue;
    if (auto entry = converter.convert(item, "")) out.push_back(std::move(*entry));
  }
}

}  // namespace

void GoJson<CxfFieldValue>::unmarshal(CxfFieldValue& target, GoJsonDecoder& d,
                                      GoJsonErrorContext& ctx) {
  char first = d.peek();
  if (first == '"') {
    target.text.wipe();
    target.text.value = d.read_string();
    return;
  }
  if (first == 'n') {
    d.skip_value();
    target.text.wipe();
    return;
  }
  if (first != '{') {
    d.skip_value();
    ctx.record_fatal_error(go_json_kind_word(first), {},
                           "struct { Value string \"json:\\\"value\\\"\" }");
    return;
  }
  // Go tries the text first, then an object with a "value" string.
  static constexpr std::string_view kValue[] = {"value"};
  d.advance();
  GoText candidate;
  std::optional<std::string_view> wrong_kind;
  while (d.next_in_container('}')) {
    std::string key = d.read_string();
    d.skip_colon();
    char kind = d.peek();
    if (!go_json_lookup_field(key, kValue, 1) || kind == 'n') {
      d.skip_value();
    } else if (kind == '"') {
      candidate.wipe();
      candidate.value = d.read_string();
    } else {
      if (!wrong_kind) wrong_kind = go_json_kind_word(kind);
      d.skip_value();
    }
  }
  if (wrong_kind) {
    ctx.record_fatal_error(*wrong_kind, "value", "string");
    return;
  }
  target.text = std::move(candidate);
}

namespace {

bool ends_with_ascii_case(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  name = name.substr(name.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
    if (c != suffix[i]) return false;
  }
  return true;
}

// The CXF document among the members: "payload.json" or "cxf.json" by base name, else the
// largest ".json" member (the first of equals).
const ZipFile* choose_cxf_member(const std::vector<ZipFile>& files) {
  const ZipFile* largest = nullptr;
  for (const ZipFile& file : files) {
    if (zip_file_is_dir(file) || !ends_with_ascii_case(file.name, ".json")) continue;
    std::string_view base = file.name;
    if (std::size_t slash = base.rfind('/'); slash != std::string_view::npos)
      base.remove_prefix(slash + 1);
    if ((base.size() == 12 && ends_with_ascii_case(base, "payload.json")) ||
        (base.size() == 8 && ends_with_ascii_case(base, "cxf.json")))
      return &file;
    if (largest == nullptr || file.uncompressed_size > largest->uncompressed_size) largest = &file;
  }
  return largest;
}

}  // namespace

Result<std::vector<ImportedEntry>, ImportError> read_cxf_source(std::string_view source) {
  const ZipSource archive = TRY(open_import_zip(source, "cxf"));
  const ZipFile* member = choose_cxf_member(archive.files);
  if (member == nullptr)
    return unexpected(ImportError::plain("no CXF JSON document found in cxf zip"));
  SecretBytes document = TRY(read_import_zip_member(archive, *member, utf8_lossy(member->name)));
  return parse_cxf_document(as_text(document.span()));
}

Result<std::vector<ImportedEntry>, ImportError> parse_cxf_document(std::string_view document) {
  auto parsed = go_json_unmarshal<CxfExport>(document);
  if (!parsed) return unexpected(ImportError::plain("parse CXF JSON document: " + parsed.error()));
  std::vector<ImportedEntry> entries;
  for (const CxfAccount& account : parsed->accounts) convert_account(account, entries);
  return entries;
}

}  // namespace quillbox::sync
