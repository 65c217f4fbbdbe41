#include "sync/importer/bitwarden.hpp"

#include <map>

#include "sync/importer/go_json_decode.hpp"
#include "sync/importer/import_helpers.hpp"
#include "sync/importer/totp.hpp"

namespace quillbox::sync {
namespace {

struct BitwardenFolder {
  GoText id;
  GoText name;
};

struct BitwardenUri {
  GoText uri;
};

struct BitwardenLogin {
  GoText username;
  GoText password;
  GoText totp;
  std::vector<BitwardenUri> uris;
};

struct BitwardenCard {
  GoText cardholder_name;
  GoText brand;
  GoText number;
  GoText exp_month;
  GoText exp_year;
  GoText code;
};

struct BitwardenField {
  GoText name;
  GoText value;
};

struct BitwardenItem {
  std::int64_t type = 0;
  GoText name;
  GoText folder_id;
  BitwardenLogin login;
  BitwardenCard card;
  GoText notes;
  std::vector<BitwardenField> fields;
};

struct BitwardenExport {
  std::vector<BitwardenFolder> folders;
  std::vector<BitwardenItem> items;
};

}  // namespace

template <>
struct GoRecord<BitwardenFolder> {
  static constexpr std::string_view name = "bitwardenFolder";
  static constexpr std::array fields = {go_field<&BitwardenFolder::id>("id"),
                                        go_field<&BitwardenFolder::name>("name")};
};

template <>
struct GoRecord<BitwardenUri> {
  static constexpr std::string_view name = "bitwardenURI";
  static constexpr std::array fields = {go_field<&BitwardenUri::uri>("uri")};
};

template <>
struct GoRecord<BitwardenLogin> {
  static constexpr std::string_view name = "bitwardenLogin";
  static constexpr std::array fields = {go_field<&BitwardenLogin::username>("username"),
                                        go_field<&BitwardenLogin::password>("password"),
                                        go_field<&BitwardenLogin::totp>("totp"),
                                        go_field<&BitwardenLogin::uris>("uris")};
};

template <>
struct GoRecord<BitwardenCard> {
  static constexpr std::string_view name = "bitwardenCard";
  static constexpr std::array fields = {go_field<&BitwardenCard::cardholder_name>("cardholderName"),
                                        go_field<&BitwardenCard::brand>("brand"),
                                        go_field<&BitwardenCard::number>("number"),
                                        go_field<&BitwardenCard::exp_month>("expMonth"),
                                        go_field<&BitwardenCard::exp_year>("expYear"),
                                        go_field<&BitwardenCard::code>("code")};
};

template <>
struct GoRecord<BitwardenField> {
  static constexpr std::string_view name = "bitwardenField";
  static constexpr std::array fields = {go_field<&BitwardenField::name>("name"),
                                        go_field<&BitwardenField::value>("value")};
};

template <>
struct GoRecord<BitwardenItem> {
  static constexpr std::string_view name = "bitwardenItem";
  static constexpr std::array fields = {
      go_field<&BitwardenItem::type>("type"),          go_field<&BitwardenItem::name>("name"),
      go_field<&BitwardenItem::folder_id>("folderId"), go_field<&BitwardenItem::login>("login"),
      go_field<&BitwardenItem::card>("card"),          go_field<&BitwardenItem::notes>("notes"),
      go_field<&BitwardenItem::fields>("fields")};
};

template <>
struct GoRecord<BitwardenExport> {
  static constexpr std::string_view name = "bitwardenExport";
  static constexpr std::array fields = {go_field<&BitwardenExport::folders>("folders"),
                                        go_field<&BitwardenExport::items>("items")};
};

namespace {

bool is_totp_name(std::string_view name) {
  if (name.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
    if (c != "totp"[i]) return false;
  }
  return true;
}

ImportedEntry convert_item(const BitwardenItem& item,
                           const std::map<std::string, std::string, std::less<>>& folders) {
  const bool login = item.type == kBitwardenLoginType;
  ImportedEntry entry;
  auto folder = folders.find(item.folder_id.value);
  std::string folder_name = folder == folders.end() ? std::string() : folder->second;
  entry.path = sanitize_import_path(join_import_path(folder_name, item.name.value));

  if (login) {
    set_imported_text(entry.fields, "username", item.login.username.value);
    set_imported_text(entry.fields, "password", item.login.password.value);
    set_imported_text(
        entry.fields, "url",
        item.login.uris.empty() ? std::string_view{} : item.login.uris.front().uri.value);
    json::JsonArray urls;
    for (const BitwardenUri& uri : item.login.uris)
      if (!uri.uri.empty()) urls.emplace_back(uri.uri.value);
    entry.fields.set("urls", json::JsonValue(std::move(urls)));
    set_imported_text(entry.fields, "notes", item.notes.value);
  } else {
    set_imported_text(entry.fields, "card_number", item.card.number.value);
    set_imported_text(entry.fields, "cardholder", item.card.cardholder_name.value);
    set_imported_text(entry.fields, "expiry_month", item.card.exp_month.value);
    set_imported_text(entry.fields, "expiry_year", item.card.exp_year.value);
    set_imported_text(entry.fields, "cvc", item.card.code.value);
    set_imported_text(entry.fields, "subtype", "card");
    entry.secret_type = "payment";
  }

  for (const BitwardenField& field : item.fields) {
    if (field.name.empty()) continue;
    if (login && is_totp_name(field.name.value)) {
      if (!field.value.empty()) add_imported_totp(entry, field.value.value);
      continue;
    }
    set_imported_text(entry.fields, field.name.value, field.value.value);
  }
  if (login && !item.login.totp.empty()) add_imported_totp(entry, item.login.totp.value);
  return entry;
}

}  // namespace

Result<std::vector<ImportedEntry>, ImportError> parse_bitwarden_export(std::string_view data) {
  auto document = go_json_decode_first<BitwardenExport>(data);
  if (!document)
    return unexpected(ImportError::plain("parse bitwarden export: " + document.error()));

  std::map<std::string, std::string, std::less<>> folders;
  for (const BitwardenFolder& folder : document->folders)
    if (!folder.id.empty()) folders[folder.id.value] = folder.name.value;

  std::vector<ImportedEntry> entries;
  for (const BitwardenItem& item : document->items) {
    if (item.type != kBitwardenLoginType && item.type != kBitwardenCardType) continue;
    entries.push_back(convert_item(item, folders));
  }
  return entries;
}

}  // namespace quillbox::sync
