#include "sync/importer/onepux.hpp"

#include "sync/importer/go_json_decode.hpp"
#include "sync/importer/import_archive.hpp"
#include "sync/importer/import_helpers.hpp"
#include "sync/importer/totp.hpp"

namespace quillbox::sync {
namespace {

struct OnePuxLoginField {
  GoText field_type;
  GoText designation;
  GoText value;
};

struct OnePuxField {
  GoText title;
  GoText n;
  GoText t;
  GoRawJson v;
};

struct OnePuxSection {
  GoText title;
  std::vector<OnePuxField> fields;
};

struct OnePuxDetails {
  std::vector<OnePuxLoginField> login_fields;
  std::vector<OnePuxSection> sections;
  GoText notes_plain;
};

struct OnePuxUrl {
  GoText url;
};

struct OnePuxOverview {
  std::vector<OnePuxUrl> urls;
  std::vector<GoText> tags;
};

struct OnePuxItem {
  GoText category_uuid;
  GoText title;
  bool trashed = false;
  OnePuxDetails details;
  OnePuxOverview overview;
};

struct OnePuxVault {
  std::vector<OnePuxItem> items;
};

struct OnePuxAccount {
  std::vector<OnePuxVault> vaults;
};

struct OnePuxExport {
  std::vector<OnePuxAccount> accounts;
};

struct OnePuxOtpValue {
  GoText otp;
};

}  // namespace

template <>
struct GoRecord<OnePuxLoginField> {
  static constexpr std::string_view name = "onePUXLoginField";
  static constexpr std::array fields = {go_field<&OnePuxLoginField::field_type>("fieldType"),
                                        go_field<&OnePuxLoginField::designation>("designation"),
                                        go_field<&OnePuxLoginField::value>("value")};
};

template <>
struct GoRecord<OnePuxField> {
  static constexpr std::string_view name = "onePUXField";
  static constexpr std::array fields = {
      go_field<&OnePuxField::title>("title"), go_field<&OnePuxField::n>("n"),
      go_field<&OnePuxField::t>("t"), go_field<&OnePuxField::v>("v")};
};

template <>
struct GoRecord<OnePuxSection> {
  static constexpr std::string_view name = "onePUXSection";
  static constexpr std::array fields = {go_field<&OnePuxSection::title>("title"),
                                        go_field<&OnePuxSection::fields>("fields")};
};

template <>
struct GoRecord<OnePuxDetails> {
  static constexpr std::string_view name = "onePUXDetails";
  static constexpr std::array fields = {go_field<&OnePuxDetails::login_fields>("loginFields"),
                                        go_field<&OnePuxDetails::sections>("sections"),
                                        go_field<&OnePuxDetails::notes_plain>("notesPlain")};
};

template <>
struct GoRecord<OnePuxUrl> {
  static constexpr std::string_view name = "onePUXURL";
  static constexpr std::array fields = {go_field<&OnePuxUrl::url>("url")};
};

template <>
struct GoRecord<OnePuxOverview> {
  static constexpr std::string_view name = "onePUXOverview";
  static constexpr std::array fields = {go_field<&OnePuxOverview::urls>("urls"),
                                        go_field<&OnePuxOverview::tags>("tags")};
};

template <>
struct GoRecord<OnePuxItem> {
  static constexpr std::string_view name = "onePUXItem";
  static constexpr std::array fields = {
      go_field<&OnePuxItem::category_uuid>("categoryUuid"), go_field<&OnePuxItem::title>("title"),
      go_field<&OnePuxItem::trashed>("trashed"), go_field<&OnePuxItem::details>("details"),
      go_field<&OnePuxItem::overview>("overview")};
};

template <>
struct GoRecord<OnePuxVault> {
  static constexpr std::string_view name = "onePUXVault";
  static constexpr std::array fields = {go_field<&OnePuxVault::items>("items")};
};

template <>
struct GoRecord<OnePuxAccount> {
  static constexpr std::string_view name = "onePUXAccount";
  static constexpr std::array fields = {go_field<&OnePuxAccount::vaults>("vaults")};
};

template <>
struct GoRecord<OnePuxExport> {
  static constexpr std::string_view name = "onePUXExport";
  static constexpr std::array fields = {go_field<&OnePuxExport::accounts>("accounts")};
};

// Declared without a Go name: its decoding errors are never shown.
template <>
struct GoRecord<OnePuxOtpValue> {
  static constexpr std::string_view name = "";
  static constexpr std::array fields = {go_field<&OnePuxOtpValue::otp>("otp")};
};

namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The first section field that names a one-time password and holds one.
std::optional<GoText> find_totp_text(const OnePuxDetails& details) {
  for (const OnePuxSection& section : details.sections) {
    for (const OnePuxField& field : section.fields) {
      std::string search =
          ascii_lower(field.t.value + " " + field.n.value + " " + field.title.value);
      if (search.find("one-time password") == std::string::npos &&
          search.find("totp") == std::string::npos)
        continue;
      std::string_view raw = field.v.bytes.value;
      if (auto value = go_json_unmarshal<OnePuxOtpValue>(raw); value && !value->otp.empty())
        return std::move(value->otp);
      if (auto text = go_json_unmarshal<GoText>(raw); text && !text->empty())
        return std::move(*text);
    }
  }
  return std::nullopt;
}

ImportedEntry convert_item(const OnePuxItem& item) {
  ImportedEntry entry;
  std::string_view username;
  std::string_view password;
  for (const OnePuxLoginField& field : item.details.login_fields) {
    std::string designation = ascii_lower(field.designation.value);
    if (designation == "username") username = field.value.value;
    if (designation == "password") password = field.value.value;
  }
  set_imported_text(entry.fields, "username", username);
  set_imported_text(entry.fields, "password", password);
  set_imported_text(
      entry.fields, "url",
      item.overview.urls.empty() ? std::string_view{} : item.overview.urls.front().url.value);
  set_imported_text(entry.fields, "notes", item.details.notes_plain.value);
  json::JsonArray tags;
  for (const GoText& tag : item.overview.tags) tags.emplace_back(tag.value);
  entry.fields.set("tags", json::JsonValue(std::move(tags)));
  if (auto totp = find_totp_text(item.details)) add_imported_totp(entry, totp->value);
  entry.path = item.title.value;
  return entry;
}

}  // namespace

Result<std::vector<ImportedEntry>, ImportError> parse_1pux_document(std::string_view document) {
  auto parsed = go_json_unmarshal<OnePuxExport>(document);
  if (!parsed) return unexpected(ImportError::plain("parse export.json: " + parsed.error()));
  std::vector<ImportedEntry> entries;
  for (const OnePuxAccount& account : parsed->accounts)
    for (const OnePuxVault& vault : account.vaults)
      for (const OnePuxItem& item : vault.items)
        if (item.category_uuid.value == "001" && !item.trashed)
          entries.push_back(convert_item(item));
  return entries;
}

Result<std::vector<ImportedEntry>, ImportError> parse_1pux_export(std::string_view data) {
  const ZipSource archive = TRY(open_import_zip(data, "1pux"));
  const ZipFile* member = nullptr;
  for (const ZipFile& file : archive.files) {
    std::string_view name = file.name;
    if (name == "export.json" || name.ends_with("/export.json")) {
      member = &file;
      break;
    }
  }
  if (member == nullptr) return unexpected(ImportError::plain("export.json not found in 1pux zip"));
  SecretBytes document = TRY(read_import_zip_member(archive, *member, "export.json"));
  return parse_1pux_document(as_text(document.span()));
}

}  // namespace quillbox::sync
