#include "sync/export/export_writers.hpp"

#include <array>
#include <cmath>
#include <cstdlib>
#include <variant>

#include "base/unicode_space.hpp"
#include "json/go_number.hpp"
#include "sync/csv.hpp"

namespace quillbox::sync {
namespace {

using json::JsonValue;

constexpr std::string_view kAppleColumns[] = {"Title",    "URL",   "Username",
                                              "Password", "Notes", "OTPAuth"};
constexpr std::string_view kChromeColumns[] = {"name", "url", "username", "password", "note"};
constexpr std::string_view kFirefoxColumns[] = {
    "url",  "username",    "password",     "httpRealm",          "formActionOrigin",
    "guid", "timeCreated", "timeLastUsed", "timePasswordChanged"};

constexpr std::string_view kAppleFields[] = {"url", "username", "password", "notes", "totp"};
constexpr std::string_view kChromeFields[] = {"url", "username", "password", "notes"};
constexpr std::string_view kFirefoxFields[] = {"url", "username", "password"};

std::span<const std::string_view> representable_fields(CsvExportProfile profile) {
  switch (profile) {
    case CsvExportProfile::kApple:
      return kAppleFields;
    case CsvExportProfile::kChrome:
      return kChromeFields;
    case CsvExportProfile::kFirefox:
      return kFirefoxFields;
  }
  return {};
}

bool contains(std::span<const std::string_view> list, std::string_view name) {
  for (std::string_view item : list) {
    if (item == name) return true;
  }
  return false;
}

void append(SecretString& out, std::string_view text) { out.append(text.data(), text.size()); }

// A number's text in a layout; one beyond a float64's range keeps its own text.
std::string number_text(const json::JsonNumber& number, int lowest_plain, int first_scientific,
                        bool padded) {
  std::optional<double> value = json::parse_finite_double(number.text());
  if (!value) return number.text();
  return format_export_float(*value, lowest_plain, first_scientific, padded);
}

std::string go_v_number(const json::JsonNumber& number) { return number_text(number, -4, 6, true); }

void append_percent_escaped(SecretString& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                      (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(c);
    } else {
      const char escaped[3] = {'%', kHex[byte >> 4], kHex[byte & 15]};
      out.append(escaped, 3);
    }
  }
}

void append_value_text(SecretString& out, const JsonValue& value) {
  switch (value.kind()) {
    case json::JsonKind::kNull:
      append(out, "<nil>");
      return;
    case json::JsonKind::kBool:
      append(out, value.as_bool() ? "true" : "false");
      return;
    case json::JsonKind::kNumber:
      append(out, go_v_number(value.as_number()));
      return;
    case json::JsonKind::kString:
      append(out, value.as_string());
      return;
    case json::JsonKind::kArray: {
      out.push_back('[');
      bool first = true;
      for (const JsonValue& item : value.as_array()) {
        if (!first) out.push_back(' ');
        first = false;
        append_value_text(out, item);
      }
      out.push_back(']');
      return;
    }
    case json::JsonKind::kObject: {
      append(out, "map[");
      bool first = true;
      for (const json::JsonMember* member : value.as_object().sorted()) {
        if (!first) out.push_back(' ');
        first = false;
        append(out, member->key);
        out.push_back(':');
        append_value_text(out, member->value);
      }
      out.push_back(']');
      return;
    }
  }
}

// The parameters of a TOTP seed, defaults filled in.
struct TotpSeed {
  SecretString secret;
  std::string issuer;
  std::string account;
  std::string algorithm = "SHA1";
  std::int64_t digits = 6;
  std::int64_t period = 30;
};

// A number written as a non-zero whole number, or the default.
std::int64_t whole_number_or(const JsonValue* value, std::int64_t fallback) {
  if (value == nullptr || !value->is_number() || !value->as_number().is_integer()) return fallback;
  std::optional<std::int64_t> number = json::parse_int64_text(value->as_number().text());
  return number && *number != 0 ? *number : fallback;
}

// The "totp" field: an otpauth URI to copy as it is, or a seed, or the reason it is neither.
Result<std::variant<SecretString, TotpSeed>, std::string> read_totp_field(const JsonValue& value) {
  if (value.is_string()) {
    std::string_view trimmed = trim_unicode_space(value.as_string());
    constexpr std::string_view kScheme = "otpauth://";
    bool uri = trimmed.size() >= kScheme.size();
    for (std::size_t i = 0; uri && i < kScheme.size(); ++i) {
      char c = trimmed[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      uri = c == kScheme[i];
    }
    if (uri) return SecretString(trimmed);
    if (!trimmed.empty()) {
      TotpSeed seed;
      seed.secret = SecretString(trimmed);
      return seed;
    }
  } else if (value.is_object()) {
    const json::JsonObject& object = value.as_object();
    const JsonValue* secret = object.find("secret");
    std::string_view text = secret && secret->is_string() ? trim_unicode_space(secret->as_string())
                                                          : std::string_view();
    if (text.empty()) return unexpected(std::string("TOTP seed has no secret"));
    TotpSeed seed;
    seed.secret = SecretString(text);
    if (const JsonValue* issuer = object.find("issuer"); issuer && issuer->is_string()) {
      seed.issuer = std::string(trim_unicode_space(issuer->as_string()));
    }
    if (const JsonValue* account = object.find("account_name"); account && account->is_string()) {
      seed.account = std::string(trim_unicode_space(account->as_string()));
    }
    if (const JsonValue* algorithm = object.find("algorithm");
        algorithm && algorithm->is_string() && !algorithm->as_string().empty()) {
      seed.algorithm = algorithm->as_string();
      for (char& c : seed.algorithm) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
    }
    seed.digits = whole_number_or(object.find("digits"), 6);
    seed.period = whole_number_or(object.find("period"), 30);
    return seed;
  }
  return unexpected(std::string("TOTP seed is not a structured value"));
}

// The URI of a seed under the label "issuer:account" (either part alone when the other is
// empty).
SecretString otpauth_uri(const TotpSeed& seed, std::string_view issuer, std::string_view account) {
  SecretString out;
  append(out, "otpauth://totp/");
  append_percent_escaped(out, issuer);
  if (!issuer.empty() && !account.empty()) out.push_back(':');
  append_percent_escaped(out, account);
  append(out, "?secret=");
  append_percent_escaped(out, seed.secret.view());
  if (!issuer.empty()) {
    append(out, "&issuer=");
    append_percent_escaped(out, issuer);
  }
  append(out, "&algorithm=" + seed.algorithm + "&digits=" + std::to_string(seed.digits) +
                  "&period=" + std::to_string(seed.period));
  return out;
}

// A password manager's label: the seed's issuer, else the entry's last path segment, then the
// entry's user name, else the entry path alone.
SecretString profile_otpauth_uri(const TotpSeed& seed, const ExportEntry& entry) {
  std::string issuer = seed.issuer;
  if (issuer.empty()) {
    std::size_t slash = entry.path.rfind('/');
    issuer =
        std::string(slash == std::string_view::npos ? entry.path : entry.path.substr(slash + 1));
  }
  std::optional<SecretString> username;
  if (const JsonValue* field = entry.data->find("username")) username = export_scalar_text(*field);
  const bool has_username = username && !username->empty();
  if (issuer.empty()) {
    return otpauth_uri(seed, "", has_username ? username->view() : entry.path);
  }
  return otpauth_uri(seed, issuer, has_username ? username->view() : std::string_view());
}

bool is_attachment_field(std::string_view name) {
  constexpr std::string_view kFilePrefix = "file_b64_";
  return name == "chunk_count" || name == "chunk_size" ||
         (name.starts_with(kFilePrefix) && name.size() > kFilePrefix.size());
}

std::string entry_notice(std::string_view path, std::string_view reason) {
  return "export: entry " + std::string(path) + ": " + std::string(reason);
}

}  // namespace

std::string fmt_export_error(const ExportError& error) {
  switch (error.kind) {
    case ExportError::Kind::kZip:
      return "export zip failed: " + error.cause;
    case ExportError::Kind::kIo:
      return "export I/O failed: " + error.cause;
    case ExportError::Kind::kCsv:
      return "export CSV failed: " + error.cause;
    case ExportError::Kind::kJson:
      return "export JSON failed: " + error.cause;
  }
  return error.cause;
}

std::string_view csv_profile_name(CsvExportProfile profile) {
  switch (profile) {
    case CsvExportProfile::kApple:
      return "apple";
    case CsvExportProfile::kChrome:
      return "chrome";
    case CsvExportProfile::kFirefox:
      return "firefox";
  }
  return {};
}

std::span<const std::string_view> csv_profile_columns(CsvExportProfile profile) {
  switch (profile) {
    case CsvExportProfile::kApple:
      return kAppleColumns;
    case CsvExportProfile::kChrome:
      return kChromeColumns;
    case CsvExportProfile::kFirefox:
      return kFirefoxColumns;
  }
  return {};
}

CsvProfileRow export_csv_profile_fields(const ExportEntry& entry, CsvExportProfile profile) {
  CsvProfileRow row;
  auto field_text = [&entry](std::string_view name) {
    const JsonValue* value = entry.data->find(name);
    std::optional<SecretString> text = value ? export_scalar_text(*value) : std::nullopt;
    return text ? std::move(*text) : SecretString();
  };
  for (std::string_view column : csv_profile_columns(profile)) {
    if (column == "Title" || column == "name") {
      row.cells.emplace_back(entry.path);
    } else if (column == "URL" || column == "url") {
      row.cells.push_back(field_text("url"));
    } else if (column == "Username" || column == "username") {
      row.cells.push_back(field_text("username"));
    } else if (column == "Password" || column == "password") {
      row.cells.push_back(field_text("password"));
    } else if (column == "Notes" || column == "note") {
      row.cells.push_back(field_text("notes"));
    } else if (column == "OTPAuth") {
      SecretString cell;
      if (const JsonValue* totp = entry.data->find("totp")) {
        auto read = read_totp_field(*totp);
        if (!read) {
          row.notices.push_back(entry_notice(entry.path, read.error() + "; OTPAuth left empty"));
        } else if (auto* uri = std::get_if<SecretString>(&*read)) {
          cell = std::move(*uri);
        } else {
          cell = profile_otpauth_uri(std::get<TotpSeed>(*read), entry);
        }
      }
      row.cells.push_back(std::move(cell));
    } else {
      row.cells.emplace_back();
    }
  }

  const std::string_view profile_name = csv_profile_name(profile);
  std::span<const std::string_view> representable = representable_fields(profile);
  for (const auto& [name, value] : *entry.data) {
    if (is_attachment_field(name)) {
      row.notices.push_back(entry_notice(
          entry.path, "attachment data omitted; use --format json for a lossless export"));
    } else if (!contains(representable, name)) {
      std::string reason;
      if (name == "totp") {
        reason = "TOTP seed omitted: the " + std::string(profile_name) +
                 " CSV profile has no OTPAuth column";
      } else if (name == "notes" && profile == CsvExportProfile::kFirefox) {
        reason = "notes omitted: the firefox CSV profile has no notes column";
      } else {
        reason = "field \"" + name + "\" is not representable in the " + std::string(profile_name) +
                 " CSV profile and was omitted";
      }
      row.notices.push_back(entry_notice(entry.path, reason));
    } else if (name != "totp" && !export_scalar_text(value)) {
      row.notices.push_back(entry_notice(
          entry.path, "field \"" + name + "\" has a structured value and was omitted"));
    }
  }
  return row;
}

Result<void, ExportError> write_export_csv(SecretString& csv, std::span<const ExportEntry> entries,
                                           CsvExportProfile profile, std::string& notices) {
  if (entries.empty()) return {};
  write_go_csv_record(csv, csv_profile_columns(profile));
  std::vector<std::string_view> cells;
  for (const ExportEntry& entry : entries) {
    CsvProfileRow row = export_csv_profile_fields(entry, profile);
    cells.clear();
    for (const SecretString& cell : row.cells) cells.push_back(cell.view());
    write_go_csv_record(csv, cells);
    for (const std::string& notice : row.notices) notices += notice + "\n";
  }
  return {};
}

Result<SecretString, std::string> totp_export_cell(const JsonValue& totp) {
  auto read = TRY(read_totp_field(totp));
  if (auto* text = std::get_if<SecretString>(&read)) return std::move(*text);
  const TotpSeed& seed = std::get<TotpSeed>(read);
  return otpauth_uri(seed, seed.issuer, seed.account);
}

std::optional<SecretString> export_scalar_text(const JsonValue& value) {
  switch (value.kind()) {
    case json::JsonKind::kString:
      return SecretString(std::string_view(value.as_string()));
    case json::JsonKind::kBool:
      return SecretString(std::string_view(value.as_bool() ? "true" : "false"));
    case json::JsonKind::kNumber:
      return SecretString(std::string_view(go_v_number(value.as_number())));
    default:
      return std::nullopt;
  }
}

SecretString format_export_value(const JsonValue& value) {
  SecretString out;
  append_value_text(out, value);
  return out;
}

SecretString rewrite_export_json_numbers(std::string_view text) {
  SecretString out;
  out.reserve(text.size());
  bool in_string = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (in_string) {
      out.push_back(c);
      if (c == '\\' && i + 1 < text.size()) {
        out.push_back(text[i + 1]);
        i += 2;
        continue;
      }
      in_string = c != '"';
      ++i;
    } else if (c == '"') {
      in_string = true;
      out.push_back(c);
      ++i;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t end = text.find_first_of(", \t\n}]", i);
      if (end == std::string_view::npos) end = text.size();
      append(out, number_text(json::JsonNumber::from_text(std::string(text.substr(i, end - i))), -6,
                              21, false));
      i = end;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

std::string format_export_float(double value, int lowest_plain, int first_scientific,
                                bool padded_exponent) {
  if (value == 0 && std::signbit(value)) return "-0";
  const json::ShortestDigits digits = json::shortest_digits(value);
  std::string out = digits.negative ? "-" : "";
  const int exponent = digits.point - 1;
  if (value == 0 || (exponent >= lowest_plain && exponent < first_scientific)) {
    json::append_positional_digits(out, digits);
    return out;
  }
  out += digits.digits[0];
  if (digits.digits.size() > 1) {
    out += '.';
    out.append(digits.digits, 1);
  }
  out += exponent < 0 ? "e-" : "e+";
  std::string magnitude = std::to_string(std::abs(exponent));
  if (padded_exponent && magnitude.size() < 2) magnitude.insert(0, 1, '0');
  return out + magnitude;
}

std::string percent_escape_unreserved(std::string_view text) {
  SecretString escaped;
  append_percent_escaped(escaped, text);
  return std::string(escaped.view());
}

Result<SecretBytes, ExportError> finish_export_zip(ZipWriter& zip,
                                                   Result<void, ExportError> written) {
  auto finished = zip.finish();
  if (!written) return unexpected(std::move(written).error());
  if (!finished) return unexpected(ExportError{ExportError::Kind::kZip, finished.error().text});
  return std::move(*finished);
}

}  // namespace quillbox::sync
