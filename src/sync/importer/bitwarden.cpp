#include "sync/importer/bitwarden.hpp"

#include <map>

#include "base/go_quote.hpp"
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

// Only counted: what an export holds of them is not kept, and the import says so.
struct BitwardenPastPassword {
  GoText password;
};
struct BitwardenPasskey {
  GoText credential_id;
};
struct BitwardenAttachment {
  GoText file_name;
};

struct BitwardenLogin {
  GoText username;
  GoText password;
  GoText totp;
  std::vector<BitwardenUri> uris;
  std::vector<BitwardenPasskey> passkeys;
};

struct BitwardenCard {
  GoText cardholder_name;
  GoText brand;
  GoText number;
  GoText exp_month;
  GoText exp_year;
  GoText code;
};

struct BitwardenIdentity {
  GoText title, first_name, middle_name, last_name, address1, address2, address3, city, state,
      postal_code, country, company, email, phone, ssn, username, passport_number, license_number;
};

struct BitwardenSshKey {
  GoText private_key;
  GoText public_key;
  GoText key_fingerprint;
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
  BitwardenIdentity identity;
  BitwardenSshKey ssh_key;
  GoText notes;
  std::vector<BitwardenField> fields;
  std::vector<BitwardenPastPassword> password_history;
  std::vector<BitwardenAttachment> attachments;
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
                                        go_field<&BitwardenLogin::uris>("uris"),
                                        go_field<&BitwardenLogin::passkeys>("fido2Credentials")};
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
struct GoRecord<BitwardenIdentity> {
  using I = BitwardenIdentity;
  static constexpr std::string_view name = "bitwardenIdentity";
  static constexpr std::array fields = {go_field<&I::title>("title"),
                                        go_field<&I::first_name>("firstName"),
                                        go_field<&I::middle_name>("middleName"),
                                        go_field<&I::last_name>("lastName"),
                                        go_field<&I::address1>("address1"),
                                        go_field<&I::address2>("address2"),
                                        go_field<&I::address3>("address3"),
                                        go_field<&I::city>("city"),
                                        go_field<&I::state>("state"),
                                        go_field<&I::postal_code>("postalCode"),
                                        go_field<&I::country>("country"),
                                        go_field<&I::company>("company"),
                                        go_field<&I::email>("email"),
                                        go_field<&I::phone>("phone"),
                                        go_field<&I::ssn>("ssn"),
                                        go_field<&I::username>("username"),
                                        go_field<&I::passport_number>("passportNumber"),
                                        go_field<&I::license_number>("licenseNumber")};
};

template <>
struct GoRecord<BitwardenSshKey> {
  static constexpr std::string_view name = "bitwardenSSHKey";
  static constexpr std::array fields = {
      go_field<&BitwardenSshKey::private_key>("privateKey"),
      go_field<&BitwardenSshKey::public_key>("publicKey"),
      go_field<&BitwardenSshKey::key_fingerprint>("keyFingerprint")};
};

template <>
struct GoRecord<BitwardenPastPassword> {
  static constexpr std::string_view name = "bitwardenPasswordHistory";
  static constexpr std::array fields = {go_field<&BitwardenPastPassword::password>("password")};
};

template <>
struct GoRecord<BitwardenPasskey> {
  static constexpr std::string_view name = "bitwardenFido2Credential";
  static constexpr std::array fields = {go_field<&BitwardenPasskey::credential_id>("credentialId")};
};

template <>
struct GoRecord<BitwardenAttachment> {
  static constexpr std::string_view name = "bitwardenAttachment";
  static constexpr std::array fields = {go_field<&BitwardenAttachment::file_name>("fileName")};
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
      go_field<&BitwardenItem::type>("type"),
      go_field<&BitwardenItem::name>("name"),
      go_field<&BitwardenItem::folder_id>("folderId"),
      go_field<&BitwardenItem::login>("login"),
      go_field<&BitwardenItem::card>("card"),
      go_field<&BitwardenItem::identity>("identity"),
      go_field<&BitwardenItem::ssh_key>("sshKey"),
      go_field<&BitwardenItem::notes>("notes"),
      go_field<&BitwardenItem::fields>("fields"),
      go_field<&BitwardenItem::password_history>("passwordHistory"),
      go_field<&BitwardenItem::attachments>("attachments")};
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

// A text field, only when the export gave it a value.
void set_given(ImportedEntry& entry, std::string_view name, const GoText& value) {
  if (!value.empty()) set_imported_text(entry.fields, name, value.value);
}

void convert_login(const BitwardenItem& item, ImportedEntry& entry) {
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
  if (!item.login.passkeys.empty()) {
    entry.add_notice(std::to_string(item.login.passkeys.size()) +
                     " passkey(s): passkeys are not imported from Bitwarden exports");
  }
}

void convert_card(const BitwardenItem& item, ImportedEntry& entry) {
  set_imported_text(entry.fields, "card_number", item.card.number.value);
  set_imported_text(entry.fields, "cardholder", item.card.cardholder_name.value);
  set_imported_text(entry.fields, "expiry_month", item.card.exp_month.value);
  set_imported_text(entry.fields, "expiry_year", item.card.exp_year.value);
  set_imported_text(entry.fields, "cvc", item.card.code.value);
  set_imported_text(entry.fields, "subtype", "card");
  set_given(entry, "brand", item.card.brand);
  entry.secret_type = "payment";
}

void convert_identity(const BitwardenItem& item, ImportedEntry& entry) {
  const BitwardenIdentity& id = item.identity;
  const std::pair<std::string_view, const GoText*> members[] = {
      {"title", &id.title},
      {"first_name", &id.first_name},
      {"middle_name", &id.middle_name},
      {"last_name", &id.last_name},
      {"address1", &id.address1},
      {"address2", &id.address2},
      {"address3", &id.address3},
      {"city", &id.city},
      {"state", &id.state},
      {"postal_code", &id.postal_code},
      {"country", &id.country},
      {"company", &id.company},
      {"email", &id.email},
      {"phone", &id.phone},
      {"ssn", &id.ssn},
      {"username", &id.username},
      {"passport_number", &id.passport_number},
      {"license_number", &id.license_number},
  };
  for (const auto& [name, value] : members) set_given(entry, name, *value);
  set_imported_text(entry.fields, "subtype", "identity");
}

void convert_ssh_key(const BitwardenItem& item, ImportedEntry& entry) {
  set_imported_text(entry.fields, "private_key", item.ssh_key.private_key.value);
  set_given(entry, "public_key", item.ssh_key.public_key);
  set_given(entry, "fingerprint", item.ssh_key.key_fingerprint);
  entry.secret_type = "ssh_key";
}

ImportedEntry convert_item(const BitwardenItem& item,
                           const std::map<std::string, std::string, std::less<>>& folders) {
  const bool login = item.type == kBitwardenLoginType;
  ImportedEntry entry;
  auto folder = folders.find(item.folder_id.value);
  std::string folder_name = folder == folders.end() ? std::string() : folder->second;
  entry.path = sanitize_import_path(join_import_path(folder_name, item.name.value));

  switch (item.type) {
    case kBitwardenLoginType:
      convert_login(item, entry);
      break;
    case kBitwardenNoteType:
      set_imported_text(entry.fields, "notes", item.notes.value);
      break;
    case kBitwardenCardType:
      convert_card(item, entry);
      break;
    case kBitwardenIdentityType:
      convert_identity(item, entry);
      break;
    case kBitwardenSshKeyType:
      convert_ssh_key(item, entry);
      break;
    default:
      // Named as the export names it: the sanitised path may be empty.
      entry.path = item.name.value;
      entry.skipped = "Bitwarden item type " + std::to_string(item.type) + " is not supported";
      return entry;
  }
  if (!login) set_given(entry, "notes", item.notes);

  for (const BitwardenField& field : item.fields) {
    if (field.name.empty()) continue;
    if (login && is_totp_name(field.name.value)) {
      if (!field.value.empty()) add_imported_totp(entry, field.value.value);
      continue;
    }
    set_imported_text(entry.fields, field.name.value, field.value.value);
  }
  if (login && !item.login.totp.empty()) add_imported_totp(entry, item.login.totp.value);
  if (!item.password_history.empty()) {
    entry.add_notice(std::to_string(item.password_history.size()) +
                     " earlier password(s): password history is not imported");
  }
  for (const BitwardenAttachment& attachment : item.attachments) {
    entry.add_notice("attachment " + quote_go_string(attachment.file_name.value) +
                     ": Bitwarden JSON exports do not hold attachment data");
  }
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
  for (const BitwardenItem& item : document->items) entries.push_back(convert_item(item, folders));
  return entries;
}

}  // namespace quillbox::sync
