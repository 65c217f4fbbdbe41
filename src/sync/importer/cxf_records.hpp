// The records a CXF document decodes into, as the earlier tool's Go types declared them: their
// Go names appear in decoding errors ("json: cannot unmarshal string into Go struct field
// cxfExport.version of type importer.cxfVersion"), and their keys, in declaration order, are
// what object keys are matched against. Every field is optional.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "sync/importer/go_json_decode.hpp"

namespace quillbox::sync {

// A text given as a string, or as an object whose "value" holds the string; null is empty.
struct CxfFieldValue {
  GoText text;
};

template <>
struct GoJson<CxfFieldValue> {
  static std::string type_name() { return "importer.cxfFieldValue"; }
  static void unmarshal(CxfFieldValue& target, GoJsonDecoder& d, GoJsonErrorContext& ctx);
};

struct CxfVersion {
  std::int64_t major = 0;
  std::int64_t minor = 0;
};

struct CxfLinkedItem {
  GoText item;
  GoText account;
};

struct CxfCollection {
  GoText id;
  GoText title;
  GoText name;
  std::vector<CxfLinkedItem> items;
  std::vector<CxfCollection> sub_collections;
};

struct CxfScope {
  std::vector<GoText> urls;
};

struct CxfItem {
  GoText id;
  GoText title;
  GoText name;
  CxfScope scope;
  std::vector<GoRawJson> credentials;  // each decoded later by its "type"
  std::vector<GoText> tags;
};

struct CxfAccount {
  GoText id;
  GoText username;
  GoText email;
  std::vector<CxfCollection> collections;
  std::vector<CxfItem> items;
};

struct CxfExport {
  CxfVersion version;
  std::vector<CxfAccount> accounts;
};

struct CxfBasicAuth {
  CxfFieldValue username;
  CxfFieldValue password;
  std::vector<GoText> urls;
};

struct CxfTotp {
  GoText secret;
  std::int64_t period = 0;
  std::int64_t digits = 0;
  GoText algorithm;
  GoText issuer;
  GoText username;
};

struct CxfNote {
  CxfFieldValue content;
};

struct CxfSshKey {
  GoText key_type;
  GoText private_key;
  GoText private_key_pem;
  GoText key_comment;
};

// One field of a custom-fields credential: its name is the label.
struct CxfEditableField {
  GoText field_type;
  CxfFieldValue value;
  GoText label;
};

struct CxfCustomFields {
  std::vector<CxfEditableField> fields;
};

struct CxfCreditCard {
  CxfFieldValue number;
  CxfFieldValue full_name;
  CxfFieldValue card_type;
  CxfFieldValue verification_number;
  CxfFieldValue expiry_date;
};

template <>
struct GoRecord<CxfVersion> {
  static constexpr std::string_view name = "cxfVersion";
  static constexpr std::array fields = {go_field<&CxfVersion::major>("major"),
                                        go_field<&CxfVersion::minor>("minor")};
};

template <>
struct GoRecord<CxfLinkedItem> {
  static constexpr std::string_view name = "cxfLinkedItem";
  static constexpr std::array fields = {go_field<&CxfLinkedItem::item>("item"),
                                        go_field<&CxfLinkedItem::account>("account")};
};

template <>
struct GoRecord<CxfCollection> {
  static constexpr std::string_view name = "cxfCollection";
  static constexpr std::array fields = {
      go_field<&CxfCollection::id>("id"), go_field<&CxfCollection::title>("title"),
      go_field<&CxfCollection::name>("name"), go_field<&CxfCollection::items>("items"),
      go_field<&CxfCollection::sub_collections>("subCollections")};
};

template <>
struct GoRecord<CxfScope> {
  static constexpr std::string_view name = "cxfScope";
  static constexpr std::array fields = {go_field<&CxfScope::urls>("urls")};
};

template <>
struct GoRecord<CxfItem> {
  static constexpr std::string_view name = "cxfItem";
  static constexpr std::array fields = {go_field<&CxfItem::id>("id"),
                                        go_field<&CxfItem::title>("title"),
                                        go_field<&CxfItem::name>("name"),
                                        go_field<&CxfItem::scope>("scope"),
                                        go_field<&CxfItem::credentials>("credentials"),
                                        go_field<&CxfItem::tags>("tags")};
};

template <>
struct GoRecord<CxfAccount> {
  static constexpr std::string_view name = "cxfAccount";
  static constexpr std::array fields = {
      go_field<&CxfAccount::id>("id"), go_field<&CxfAccount::username>("username"),
      go_field<&CxfAccount::email>("email"), go_field<&CxfAccount::collections>("collections"),
      go_field<&CxfAccount::items>("items")};
};

template <>
struct GoRecord<CxfExport> {
  static constexpr std::string_view name = "cxfExport";
  static constexpr std::array fields = {go_field<&CxfExport::version>("version"),
                                        go_field<&CxfExport::accounts>("accounts")};
};

template <>
struct GoRecord<CxfEditableField> {
  static constexpr std::string_view name = "cxfEditableField";
  static constexpr std::array fields = {go_field<&CxfEditableField::field_type>("fieldType"),
                                        go_field<&CxfEditableField::value>("value"),
                                        go_field<&CxfEditableField::label>("label")};
};

template <>
struct GoRecord<CxfCustomFields> {
  static constexpr std::string_view name = "cxfCustomFields";
  static constexpr std::array fields = {go_field<&CxfCustomFields::fields>("fields")};
};

template <>
struct GoRecord<CxfBasicAuth> {
  static constexpr std::string_view name = "cxfBasicAuth";
  static constexpr std::array fields = {go_field<&CxfBasicAuth::username>("username"),
                                        go_field<&CxfBasicAuth::password>("password"),
                                        go_field<&CxfBasicAuth::urls>("urls")};
};

template <>
struct GoRecord<CxfTotp> {
  static constexpr std::string_view name = "cxfTOTP";
  static constexpr std::array fields = {
      go_field<&CxfTotp::secret>("secret"), go_field<&CxfTotp::period>("period"),
      go_field<&CxfTotp::digits>("digits"), go_field<&CxfTotp::algorithm>("algorithm"),
      go_field<&CxfTotp::issuer>("issuer"), go_field<&CxfTotp::username>("username")};
};

template <>
struct GoRecord<CxfNote> {
  static constexpr std::string_view name = "cxfNote";
  static constexpr std::array fields = {go_field<&CxfNote::content>("content")};
};

template <>
struct GoRecord<CxfSshKey> {
  static constexpr std::string_view name = "cxfSSHKey";
  static constexpr std::array fields = {go_field<&CxfSshKey::key_type>("keyType"),
                                        go_field<&CxfSshKey::private_key>("privateKey"),
                                        go_field<&CxfSshKey::private_key_pem>("privateKeyPem"),
                                        go_field<&CxfSshKey::key_comment>("keyComment")};
};

template <>
struct GoRecord<CxfCreditCard> {
  static constexpr std::string_view name = "cxfCreditCard";
  static constexpr std::array fields = {
      go_field<&CxfCreditCard::number>("number"), go_field<&CxfCreditCard::full_name>("fullName"),
      go_field<&CxfCreditCard::card_type>("cardType"),
      go_field<&CxfCreditCard::verification_number>("verificationNumber"),
      go_field<&CxfCreditCard::expiry_date>("expiryDate")};
};

}  // namespace quillbox::sync
