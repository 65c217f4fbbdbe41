#include "sync/intake/intake_sniff.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "base/unicode_case.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "json/reader.hpp"

namespace quillbox::sync {
namespace {

constexpr std::string_view kAttachmentField = "attachment";

struct FieldRow {
  std::span<const std::string_view> keys;
  std::string_view field;
  double confidence;
};

// Labels people write in notes ("User name: ...", "Kennwort = ...").
constexpr std::string_view kLabelUser[] = {
    "username",    "user",         "login",       "login id",        "user name", "benutzer",
    "benutzername", "nutzername", "anmeldename", "benutzerkennung", "kennung"};
constexpr std::string_view kLabelMail[] = {"email", "mail", "e-mail", "e-mail-adresse"};
constexpr std::string_view kLabelAccount[] = {"account"};
constexpr std::string_view kLabelPassword[] = {"password", "passwort", "kennwort"};
constexpr std::string_view kLabelPass[] = {"pass", "pwd", "passwd"};
constexpr std::string_view kLabelSecret[] = {"secret"};
constexpr std::string_view kLabelUrl[] = {"url", "website", "webseite"};
constexpr std::string_view kLabelToken[] = {"token", "auth token"};
constexpr std::string_view kLabelApiKey[] = {"apikey",       "api key",        "api-key",
                                             "access token", "api-schlüssel", "api schlüssel"};
constexpr std::string_view kLabelClientId[] = {"client id"};
constexpr std::string_view kLabelClientSecret[] = {"client secret"};
constexpr std::string_view kLabelTotp[] = {"totp", "otp"};
constexpr std::string_view kLabel2fa[] = {"2fa"};

const FieldRow kLabelRows[] = {
    {kLabelUser, "username", 0.8},           {kLabelMail, "username", 0.7},
    {kLabelAccount, "username", 0.6},        {kLabelPassword, "password", 0.85},
    {kLabelPass, "password", 0.8},           {kLabelSecret, "password", 0.7},
    {kLabelUrl, "url", 0.8},                 {kLabelToken, "token", 0.8},
    {kLabelApiKey, "token", 0.85},           {kLabelClientId, "client_id", 0.7},
    {kLabelClientSecret, "client_secret", 0.8}, {kLabelTotp, "totp", 0.8},
    {kLabel2fa, "totp", 0.7},
};

// Identifiers of machine files (.env names, JSON member names).
constexpr std::string_view kKeyUser[] = {"username", "user",     "mail",     "login",
                                         "email",    "userid",   "user_id",  "loginid",
                                         "login_id", "account",  "benutzer", "benutzername"};
constexpr std::string_view kKeyPassword[] = {"password", "passwort", "kennwort", "pass",
                                             "pwd",      "passwd",   "secret",   "password_plain"};
constexpr std::string_view kKeyToken[] = {"token",   "key",       "apikey",     "api_key",
                                          "api-key", "bearer",    "authtoken",  "auth_token",
                                          "accesstoken", "access_token"};
constexpr std::string_view kKeyClientId[] = {"client_id", "client-id", "clientid"};
constexpr std::string_view kKeyClientSecret[] = {"client_secret", "client-secret", "clientsecret"};
constexpr std::string_view kKeyTotp[] = {"totp",      "otp",        "2fa",       "otpauth",
                                         "secretkey", "secret_key", "two_factor"};
constexpr std::string_view kKeyCertificate[] = {"certificate", "cert", "cert_p12",
                                                "certificate_p12", "pfx", "p12"};
constexpr std::string_view kKeyNotes[] = {"notes", "note", "desc", "description", "comment",
                                          "comments"};

const FieldRow kKeyRows[] = {
    {kKeyUser, "username", 0.95},         {kKeyPassword, "password", 0.95},
    {kKeyToken, "token", 0.9},            {kKeyClientId, "client_id", 0.8},
    {kKeyClientSecret, "client_secret", 0.85}, {kKeyTotp, "totp", 0.85},
    {kKeyCertificate, "certificate", 0.8}, {kKeyNotes, "notes", 0.5},
};

const FieldRow* find_row(std::span<const FieldRow> rows, std::string_view key) {
  for (const FieldRow& row : rows) {
    if (std::find(row.keys.begin(), row.keys.end(), key) != row.keys.end()) return &row;
  }
  return nullptr;
}

// Lines split at line feeds, one carriage return before each removed.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

bool starts_with_bytes(std::string_view bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && bytes.starts_with(magic);
}

bool is_identifier(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Standard JSON is UTF-8: a value with other bytes would reach the vault as a broken text.
std::optional<json::JsonValue> parse_standard_json(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return std::nullopt;
  // The reader's nesting limit keeps a megabyte of "[" from exhausting the stack.
  auto parsed = json::parse_json(bytes);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

bool parses_as_json(std::string_view bytes) {
  auto parsed = parse_standard_json(bytes);
  if (!parsed) return false;
  json::zeroize_json_value(*parsed);
  return true;
}

bool looks_like_env(std::string_view text) {
  std::size_t lines = 0;
  std::size_t assignments = 0;
  for (std::string_view raw : split_lines(text)) {
    std::string_view line = trim_unicode_space(raw);
    if (line.empty() || line.starts_with('#')) continue;
    ++lines;
    std::size_t eq = line.find('=');
    if (eq != std::string_view::npos && is_identifier(trim_unicode_space(line.substr(0, eq)))) {
      ++assignments;
    }
  }
  return lines > 0 && 2 * assignments >= lines;
}

bool is_printable_bytes(std::string_view bytes) {
  return !bytes.empty() && std::all_of(bytes.begin(), bytes.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b == 0x09 || b == 0x0A || b == 0x0D || b == 0x1B || b >= 0x20;
  });
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

IntakeSuggestion field_suggestion(const std::string& path, std::string_view field,
                                  std::string_view value, double confidence) {
  return IntakeSuggestion{path, std::string(field), SecretString(value), std::nullopt, confidence,
                          false};
}

void suggest_from_text(std::string_view text, const std::string& path,
                       std::vector<IntakeSuggestion>& out) {
  for (std::string_view raw : split_lines(text)) {
    std::string_view line = trim_unicode_space(raw);
    std::size_t sep = line.find_first_of(":=");
    if (sep == std::string_view::npos) continue;
    std::string key = lower_case_text(trim_unicode_space(line.substr(0, sep)));
    std::string_view after = line.substr(sep + 1);
    if (key == "http" || key == "https") {
      // A line that is a web address: its first ":" ended the "key".
      if (after.starts_with("//")) out.push_back(field_suggestion(path, "url", line, 0.6));
      continue;
    }
    const FieldRow* row = find_row(kLabelRows, key);
    if (row == nullptr) continue;
    std::string_view value = trim_unicode_space(after);
    if (value.empty()) continue;
    out.push_back(field_suggestion(path, row->field, value, row->confidence));
  }
}

void suggest_from_env(std::string_view text, const std::string& path,
                      std::vector<IntakeSuggestion>& out) {
  for (std::string_view raw : split_lines(text)) {
    std::string_view line = trim_unicode_space(raw);
    if (line.starts_with('#')) continue;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim_unicode_space(line.substr(0, eq));
    std::string_view value = trim_unicode_space(line.substr(eq + 1));
    if (key.empty() || value.empty()) continue;
    auto [field, confidence] = intake_field_for_key(key);
    if (field.empty()) field = ascii_lower(key);
    out.push_back(field_suggestion(path, field, value, confidence));
  }
}

void suggest_from_json(std::string_view bytes, const std::string& path,
                       std::vector<IntakeSuggestion>& out) {
  auto parsed = parse_standard_json(bytes);
  if (!parsed) return;
  if (parsed->is_object()) {
    for (const json::JsonMember* member : parsed->as_object().sorted()) {
      if (!member->value.is_string()) continue;
      const std::string& value = member->value.as_string();
      if (trim_unicode_space(value).empty()) continue;
      auto [field, confidence] = intake_field_for_key(member->key);
      if (field.empty()) field = lower_case_text(trim_unicode_space(member->key));
      out.push_back(field_suggestion(path, field, value, confidence));
    }
  }
  json::zeroize_json_value(*parsed);
}

}  // namespace

IntakeSuggestion IntakeSuggestion::clone() const {
  IntakeSuggestion copy{path, field, std::nullopt, warning, confidence, attachment};
  if (value) copy.value = value->clone();
  return copy;
}

std::string_view source_type_name(IntakeSourceType type) {
  static constexpr std::array<std::string_view, 9> kNames = {
      "text", "env", "json", "certificate", "key", "image", "pdf", "archive", "other"};
  auto index = static_cast<std::size_t>(type);
  return index < kNames.size() ? kNames[index] : "other";
}

IntakeSourceType sniff_source_type(std::string_view bytes) {
  if (starts_with_bytes(bytes, "\x89PNG\r\n\x1a\n")) return IntakeSourceType::kImage;
  if (starts_with_bytes(bytes, "\xff\xd8\xff")) return IntakeSourceType::kImage;
  if (starts_with_bytes(bytes, "%PDF-")) return IntakeSourceType::kPdf;
  if (starts_with_bytes(bytes, std::string_view("PK\x03\x04", 4)) ||
      starts_with_bytes(bytes, std::string_view("PK\x05\x06", 4))) {
    return IntakeSourceType::kArchive;
  }
  SecretString text = utf8_lossy_secret(bytes);
  std::string_view trimmed = trim_unicode_space(text.view());
  if (trimmed.starts_with("-----BEGIN ")) {
    return trimmed.find("CERTIFICATE") != std::string_view::npos ? IntakeSourceType::kCertificate
                                                                 : IntakeSourceType::kKey;
  }
  if ((trimmed.starts_with('{') || trimmed.starts_with('[')) && parses_as_json(bytes)) {
    return IntakeSourceType::kJson;
  }
  if (looks_like_env(text.view())) return IntakeSourceType::kEnv;
  if (is_printable_bytes(bytes)) return IntakeSourceType::kText;
  return IntakeSourceType::kOther;
}

std::vector<IntakeSuggestion> map_intake_fields(std::string_view bytes, IntakeSourceType type,
                                                std::string_view source_name) {
  std::string path = intake_entry_name(source_name);
  std::vector<IntakeSuggestion> out;
  switch (type) {
    case IntakeSourceType::kText: {
      SecretString text = utf8_lossy_secret(bytes);
      suggest_from_text(text.view(), path, out);
      break;
    }
    case IntakeSourceType::kEnv: {
      SecretString text = utf8_lossy_secret(bytes);
      suggest_from_env(text.view(), path, out);
      break;
    }
    case IntakeSourceType::kJson:
      suggest_from_json(bytes, path, out);
      break;
    default:
      break;
  }
  if (out.empty()) {
    out.push_back(
        IntakeSuggestion{path, std::string(kAttachmentField), std::nullopt, std::nullopt, 1.0, true});
  }
  return out;
}

std::pair<std::string, double> intake_field_for_key(std::string_view key) {
  std::string folded = lower_case_text(trim_unicode_space(key));
  if (const FieldRow* row = find_row(kKeyRows, folded)) {
    return {std::string(row->field), row->confidence};
  }
  return {std::string(), 0.6};
}

std::optional<std::string_view> path_file_name(std::string_view path) {
  std::optional<std::string_view> last;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    // "." inside or at the end of a path names nothing of its own.
    if (!part.empty() && !(part == "." && start > 0)) last = part;
    start = end + 1;
  }
  if (!last || *last == "." || *last == "..") return std::nullopt;
  return last;
}

std::optional<std::string_view> path_extension(std::string_view path) {
  std::optional<std::string_view> name = path_file_name(path);
  if (!name) return std::nullopt;
  std::size_t dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name->substr(dot + 1);
}

std::string intake_source_name(std::string_view path) {
  std::optional<std::string_view> name = path_file_name(path);
  if (!name || !is_valid_utf8(*name)) return "entry";
  return std::string(*name);
}

std::string intake_entry_name(std::string_view name) {
  std::optional<std::string_view> component = path_file_name(name);
  if (!component || !is_valid_utf8(*component)) return "entry";
  std::string_view stem = *component;
  std::size_t dot = stem.rfind('.');
  if (dot != std::string_view::npos && dot != 0) stem = stem.substr(0, dot);
  std::string out;
  out.reserve(stem.size());
  for (char c : stem) {
    out.push_back(c == '/' || c == '\\' || c == ':' || c == ' ' ? '_' : c);
  }
  for (std::size_t at = out.find(".."); at != std::string::npos; at = out.find("..")) {
    out.replace(at, 2, "_");
  }
  std::size_t first = out.find_first_not_of("_.");
  if (first == std::string::npos) return "entry";
  std::size_t last = out.find_last_not_of("_.");
  return out.substr(first, last - first + 1);
}

}  // namespace quillbox::sync
