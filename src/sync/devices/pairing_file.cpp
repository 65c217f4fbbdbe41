#include "sync/devices/pairing_file.hpp"

#include <array>
#include <functional>
#include <optional>

#include "json/go_decode_errors.hpp"
#include "json/go_field_match.hpp"
#include "json/reader.hpp"
#include "json/record_reader.hpp"
#include "json/writer.hpp"

namespace quillbox::sync {
namespace {

using json::JsonError;
using json::JsonKind;
using json::JsonReader;

constexpr std::int32_t kSecondsPerDay = 86400;

PairingArtifactError from_json_error(const JsonError& error) {
  return PairingArtifactError::message(error.text());
}

// A buffer that never reallocates while a record is encoded, so no unwiped partial copy of a
// token is left behind; its bytes end up in a SecretString and the buffer is wiped.
class SecretText {
 public:
  explicit SecretText(std::size_t capacity) { text_.reserve(capacity); }
  ~SecretText() { secure_wipe(text_.data(), text_.capacity()); }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;

  std::string& text() { return text_; }
  SecretString take() const { return SecretString(std::string_view(text_)); }

 private:
  std::string text_;
};

// Room for a literal of the text with every byte escaped as \u00hh.
std::size_t literal_capacity(std::string_view text) { return text.size() * 6 + 2; }

// Moves a text read from JSON into a wiped buffer and wipes the original.
SecretString take_secret(std::string& text) {
  SecretString secret{std::string_view(text)};
  secure_wipe(text.data(), text.size());
  text.clear();
  return secret;
}

// One field of a record read with Go's rules: a text or a time.
struct GoField {
  std::string_view name;
  bool is_time = false;
};

// Reads one value already matched to a field: a string is handed to set (times parsed first),
// null changes nothing, anything else is the type mismatch naming record.field.
Result<void, PairingArtifactError> read_go_field(
    JsonReader& r, std::string_view record, const GoField& field,
    const std::function<void(std::string&)>& set_text,
    const std::function<void(const GoTime&)>& set_time) {
  JsonKind kind = TRY_MAP(r.peek_kind(), from_json_error);
  if (kind == JsonKind::kNull) {
    TRY_MAP(r.read_null(), from_json_error);
    return {};
  }
  if (kind != JsonKind::kString) {
    TRY_MAP(r.skip_value(), from_json_error);
    return unexpected(
        PairingArtifactError::type_mismatch(std::string(json::go_json_kind_name(kind)),
                                            std::string(record) + "." + std::string(field.name)));
  }
  std::string text = TRY_MAP(r.read_string(), from_json_error);
  if (field.is_time) {
    auto time = parse_rfc3339_time(text);
    if (!time) return unexpected(PairingArtifactError::time_text(time.error()));
    set_time(*time);
    return {};
  }
  set_text(text);
  return {};
}

// The whole document, Go's way: it must be valid JSON first (a syntax error anywhere wins over
// a type error before it), then one object whose members are decoded in document order.
template <std::size_t N>
Result<void, PairingArtifactError> read_go_record(
    std::string_view bytes, std::string_view record, const std::array<GoField, N>& fields,
    const std::function<void(std::size_t, std::string&)>& set_text,
    const std::function<void(const GoTime&)>& set_time) {
  JsonReader check(bytes);
  TRY_MAP(check.skip_value(), from_json_error);
  TRY_MAP(check.finish(), from_json_error);

  std::array<std::string_view, N> names{};
  for (std::size_t i = 0; i < N; ++i) names[i] = fields[i].name;
  JsonReader r(bytes);
  if (TRY_MAP(r.peek_kind(), from_json_error) != JsonKind::kObject) {
    return unexpected(from_json_error(json::type_error_at_next(r, "a JSON object")));
  }
  TRY_MAP(r.begin_object(), from_json_error);
  for (bool first = true; TRY_MAP(r.has_next_key(first), from_json_error);) {
    std::string key = TRY_MAP(r.read_key(), from_json_error);
    TRY_MAP(r.read_colon(), from_json_error);
    std::optional<std::size_t> index = json::go_json_field_index(key, names);
    if (!index) {
      TRY_MAP(r.skip_value(), from_json_error);
      continue;
    }
    TRY(read_go_field(
        r, record, fields[*index], [&](std::string& text) { set_text(*index, text); }, set_time));
  }
  TRY_MAP(r.end_object(), from_json_error);
  TRY_MAP(r.finish(), from_json_error);
  return {};
}

void append_member_value(std::string& out, const PairingMember& member) {
  if (const auto* text = std::get_if<std::string_view>(&member.value)) {
    append_go_json_string(out, *text);
  } else {
    append_go_json_string(out, format_rfc3339_nano(std::get<GoTime>(member.value)));
  }
}

std::size_t member_capacity(const PairingMember& member) {
  std::size_t value = 64;  // a time's text
  if (const auto* text = std::get_if<std::string_view>(&member.value)) {
    value = literal_capacity(*text);
  }
  return 2 + literal_capacity(member.key) + 2 + value + 2;
}

}  // namespace

void append_go_json_string(std::string& buffer, std::string_view text) {
  json::append_json_string(buffer, text, json::JsonEscaping::kGoHtmlSafe);
}

SecretString encode_pairing_json(std::span<const PairingMember> members) {
  std::size_t capacity = 4;
  for (const PairingMember& member : members) capacity += member_capacity(member);
  SecretText out(capacity);
  std::string& text = out.text();
  text += "{\n";
  for (std::size_t i = 0; i < members.size(); ++i) {
    text += "  ";
    append_go_json_string(text, members[i].key);
    text += ": ";
    append_member_value(text, members[i]);
    text += i + 1 < members.size() ? ",\n" : "\n";
  }
  text += "}";
  return out.take();
}

Result<void, PairingArtifactError> check_go_time_range(const GoTime& time) {
  bool year_ok = time.year >= 0 && time.year <= 9999;
  bool offset_ok = time.offset > -kSecondsPerDay && time.offset < kSecondsPerDay;
  if (!year_ok || !offset_ok) return unexpected(PairingArtifactError::time_out_of_range());
  return {};
}

Result<SecretString, PairingArtifactError> encode_pairing_file(const PairingFile& file) {
  TRY(check_go_time_range(file.created_at));
  const PairingMember members[] = {
      {"token", file.token.view()},
      {"public_key", std::string_view(file.public_key)},
      {"created_at", file.created_at},
  };
  return encode_pairing_json(members);
}

Result<SecretString, PairingArtifactError> encode_join_response(const JoinResponse& response) {
  TRY(check_go_time_range(response.created_at));
  const PairingMember members[] = {
      {"token", response.token.view()},
      {"name", std::string_view(response.name)},
      {"public_key", std::string_view(response.public_key)},
      {"created_at", response.created_at},
  };
  return encode_pairing_json(members);
}

Result<PairingFile, PairingArtifactError> read_pairing_file(std::string_view bytes) {
  static constexpr std::array<GoField, 3> kFields{
      {{"token", false}, {"public_key", false}, {"created_at", true}}};
  PairingFile file;
  TRY(read_go_record(
      bytes, "PairingFile", kFields,
      [&](std::size_t index, std::string& text) {
        if (index == 0) {
          file.token = take_secret(text);
        } else {
          file.public_key = std::move(text);
        }
      },
      [&](const GoTime& time) { file.created_at = time; }));
  return file;
}

Result<JoinResponse, PairingArtifactError> read_join_response(std::string_view bytes) {
  static constexpr std::array<GoField, 4> kFields{
      {{"token", false}, {"name", false}, {"public_key", false}, {"created_at", true}}};
  JoinResponse response;
  TRY(read_go_record(
      bytes, "JoinResponse", kFields,
      [&](std::size_t index, std::string& text) {
        if (index == 0) {
          response.token = take_secret(text);
        } else if (index == 1) {
          response.name = std::move(text);
        } else {
          response.public_key = std::move(text);
        }
      },
      [&](const GoTime& time) { response.created_at = time; }));
  return response;
}

std::pair<std::string, std::string> join_response_file_names(std::string_view pairing_id) {
  return {std::string(pairing_id) + "-joined.json", std::string(pairing_id) + "-response.json"};
}

Result<std::string, PairingArtifactError> encode_git_invitation(const PairingFile& file,
                                                                std::string_view vault_branch) {
  TRY(check_go_time_range(file.created_at));
  json::JsonWriter w(json::JsonEscaping::kGoHtmlSafe);
  w.begin_object();
  w.key("created_at");
  w.string(format_rfc3339_nano(file.created_at));
  w.key("public_key");
  w.string(file.public_key);
  w.key("token");
  w.string(file.token.view());
  w.key("vault_branch");
  w.string(vault_branch);
  w.end_object();
  return w.take();
}

Result<std::string, std::string> parse_git_invitation(std::string_view bytes) {
  constexpr std::string_view kInvalid = "invalid Git pairing invitation";
  auto invalid = [&](const auto&) { return std::string(kInvalid); };
  JsonReader r(bytes);
  if (TRY_MAP(r.peek_kind(), invalid) != JsonKind::kObject) {
    return unexpected(std::string(kInvalid));
  }
  std::optional<std::string> branch;
  bool seen = false;
  TRY_MAP(r.begin_object(), invalid);
  for (bool first = true; TRY_MAP(r.has_next_key(first), invalid);) {
    std::string key = TRY_MAP(r.read_key(), invalid);
    TRY_MAP(r.read_colon(), invalid);
    if (key != "vault_branch") {
      TRY_MAP(r.skip_value(), invalid);
      continue;
    }
    if (seen) return unexpected(std::string(kInvalid));
    seen = true;
    JsonKind kind = TRY_MAP(r.peek_kind(), invalid);
    if (kind == JsonKind::kNull) {
      TRY_MAP(r.read_null(), invalid);
    } else if (kind == JsonKind::kString) {
      branch = TRY_MAP(r.read_string(), invalid);
    } else {
      return unexpected(std::string(kInvalid));
    }
  }
  TRY_MAP(r.end_object(), invalid);
  TRY_MAP(r.finish(), invalid);
  if (!branch) {
    return unexpected(
        std::string("Git pairing invitation is missing the vault branch; reissue the invitation"));
  }
  return std::move(*branch);
}

}  // namespace quillbox::sync
