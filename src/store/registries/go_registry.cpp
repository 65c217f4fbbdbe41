#include "store/registries/go_registry.hpp"

#include <array>
#include <span>
#include <vector>

#include "base/utf8.hpp"
#include "json/go_field_match.hpp"
#include "json/go_number.hpp"
#include "json/reader.hpp"
#include "json/record_reader.hpp"

namespace quillbox::store {
namespace {

using json::JsonError;
using json::JsonKind;
using json::JsonObject;
using json::JsonReader;
using json::JsonValue;

// The earlier tool's decoder refused nesting deeper than this, wherever it was.
constexpr std::size_t kMaxDepth = 10000;

constexpr std::string_view kExpectObject = "a JSON object";
constexpr std::string_view kVersionNotInteger = "token registry version must be an integer";
constexpr std::string_view kTokensNotObject = "token registry tokens must be an object";
constexpr std::string_view kWrongType = "token registry entry field has the wrong type";

IoError invalid_data(std::string_view message) {
  return IoError::with_message(std::string(message));
}
IoError invalid_data(const JsonError& error) { return IoError::with_message(error.text()); }

// How a token member takes its value, and what null does to it.
enum class FieldRule : std::uint8_t {
  kText,          // null: no effect
  kTextOrNull,    // null: sets null
  kTime,          // null: no effect
  kTimeOrNull,    // null: sets null
  kBoolean,       // null: no effect
  kAllowedTools,  // null: sets null; nulls in a list keep the earlier list's strings
};

struct TokenField {
  std::string_view name;
  FieldRule rule;
};

constexpr TokenField kTokenFields[] = {
    {"id", FieldRule::kText},
    {"label", FieldRule::kText},
    {"hash", FieldRule::kText},
    {"prefix", FieldRule::kText},
    {"allowed_tools", FieldRule::kAllowedTools},
    {"tool_registry_hash", FieldRule::kText},
    {"agent_name", FieldRule::kText},
    {"created_at", FieldRule::kTime},
    {"expires_at", FieldRule::kTimeOrNull},
    {"last_used_at", FieldRule::kTimeOrNull},
    {"revoked", FieldRule::kBoolean},
    {"revoked_at", FieldRule::kTimeOrNull},
    {"refresh_token_hash", FieldRule::kText},
    {"refresh_expires_at", FieldRule::kTimeOrNull},
    {"approved_manifest_hash", FieldRule::kTextOrNull},
};
constexpr std::size_t kTokenFieldCount = std::size(kTokenFields);

constexpr std::string_view kTopLevelNames[] = {"version", "tokens"};

// Every byte outside a valid UTF-8 sequence becomes U+FFFD, one per byte, as Go's decoder did.
std::string repair_utf8(ByteView bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t start = pos;
    char32_t c = decode_utf8(text, pos);
    if (c == kInvalidUtf8) {
      append_utf8(out, 0xFFFD);
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

std::optional<std::uint32_t> hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    char c = text[i];
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  return value;
}

// The "\u" escape at text[at] (a backslash), if it is one, and its code unit.
std::optional<std::uint32_t> unicode_escape_at(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  return hex4(text, at + 2);
}

// Refuses nesting deeper than the earlier tool's limit and turns every UTF-16 surrogate escape
// that is not a proper pair into the escape of U+FFFD; everything else is copied unchanged.
Result<std::string, IoError> fix_escapes_and_depth(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!in_string) {
      if (c == '"') {
        in_string = true;
      } else if (c == '[' || c == '{') {
        if (++depth > kMaxDepth) return unexpected(invalid_data("exceeded max depth"));
      } else if ((c == ']' || c == '}') && depth > 0) {
        --depth;
      }
      out.push_back(c);
      continue;
    }
    if (c == '"') {
      in_string = false;
      out.push_back(c);
      continue;
    }
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    std::optional<std::uint32_t> unit = unicode_escape_at(text, i);
    if (!unit || *unit < 0xD800 || *unit > 0xDFFF) {
      // Any other escape, copied whole so that an escaped quote does not end the string.
      std::size_t length = unit ? 6 : std::min<std::size_t>(2, text.size() - i);
      out.append(text.substr(i, length));
      i += length - 1;
      continue;
    }
    std::optional<std::uint32_t> low = unicode_escape_at(text, i + 6);
    if (*unit <= 0xDBFF && low && *low >= 0xDC00 && *low <= 0xDFFF) {
      out.append(text.substr(i, 12));
      i += 11;
    } else {
      out.append("\\ufffd");
      i += 5;
    }
  }
  return out;
}

struct RawMember {
  std::string name;
  std::string_view raw;  // the value's own text, from its first byte
};

// A whole text holding null (nothing) or an object (its members in document order, values as
// their raw texts); anything else is a type error placed within the text.
Result<std::optional<std::vector<RawMember>>, JsonError> object_members(std::string_view text) {
  JsonReader r(text);
  JsonKind kind = TRY(r.peek_kind());
  if (kind == JsonKind::kNull) {
    TRY(r.read_null());
    TRY(r.finish());
    return std::optional<std::vector<RawMember>>();
  }
  if (kind != JsonKind::kObject) return unexpected(json::type_error_at_next(r, kExpectObject));
  std::vector<RawMember> members;
  TRY(r.begin_object());
  for (bool first = true; TRY(r.has_next_key(first));) {
    std::string name = TRY(r.read_key());
    TRY(r.read_colon());
    TRY(r.peek_kind());
    std::size_t start = r.offset();
    TRY(r.skip_value());
    members.push_back({std::move(name), text.substr(start, r.offset() - start)});
  }
  TRY(r.end_object());
  TRY(r.finish());
  return std::optional<std::vector<RawMember>>(std::move(members));
}

constexpr auto kTokenFieldNames = [] {
  std::array<std::string_view, kTokenFieldCount> names{};
  for (std::size_t i = 0; i < kTokenFieldCount; ++i) names[i] = kTokenFields[i].name;
  return names;
}();

bool is_null(std::string_view raw) { return !raw.empty() && raw[0] == 'n'; }

Result<std::string, IoError> string_value(std::string_view raw) {
  if (raw.empty() || raw[0] != '"') return unexpected(invalid_data(kWrongType));
  JsonReader r(raw);
  auto text = r.read_string();
  if (!text) return unexpected(invalid_data(text.error()));
  return std::move(*text);
}

// A string without escapes whose content is a time the earlier tool accepted.
Result<std::string, IoError> time_value(std::string_view raw) {
  if (raw.size() < 2 || raw[0] != '"' || raw.find('\\') != std::string_view::npos) {
    return unexpected(invalid_data(kWrongType));
  }
  std::string_view content = raw.substr(1, raw.size() - 2);
  if (!parse_go_rfc3339(content)) return unexpected(invalid_data(kWrongType));
  return std::string(content);
}

// One token, built from its members in document order.
class TokenBuilder {
 public:
  Result<void, IoError> apply(std::size_t index, std::string_view raw) {
    std::optional<JsonValue>& slot = fields_[index];
    switch (kTokenFields[index].rule) {
      case FieldRule::kText:
      case FieldRule::kTextOrNull:
        if (is_null(raw)) {
          if (kTokenFields[index].rule == FieldRule::kTextOrNull) slot = JsonValue();
          return {};
        }
        slot = JsonValue(TRY(string_value(raw)));
        return {};
      case FieldRule::kTime:
      case FieldRule::kTimeOrNull:
        if (is_null(raw)) {
          if (kTokenFields[index].rule == FieldRule::kTimeOrNull) slot = JsonValue();
          return {};
        }
        slot = JsonValue(TRY(time_value(raw)));
        return {};
      case FieldRule::kBoolean:
        if (is_null(raw)) return {};
        if (raw == "true" || raw == "false") {
          slot = JsonValue(raw == "true");
          return {};
        }
        return unexpected(invalid_data(kWrongType));
      case FieldRule::kAllowedTools:
        return allowed_tools(slot, raw);
    }
    return {};
  }

  JsonObject take() {
    JsonObject out;
    for (std::size_t i = 0; i < kTokenFieldCount; ++i) {
      if (fields_[i])
        out.append_unchecked(std::string(kTokenFields[i].name), std::move(*fields_[i]));
    }
    return out;
  }

 private:
  // Go decoded a list into the earlier one: a null element kept the string already there.
  Result<void, IoError> allowed_tools(std::optional<JsonValue>& slot, std::string_view raw) {
    if (is_null(raw)) {
      slot = JsonValue();
      tools_memory_.clear();
      return {};
    }
    if (raw.empty() || raw[0] != '[') return unexpected(invalid_data(kWrongType));
    JsonReader r(raw);
    std::vector<std::string> tools;
    auto read = [&]() -> Result<void, JsonError> {
      TRY(r.begin_array());
      for (bool first = true; TRY(r.has_next_element(first));) {
        JsonKind kind = TRY(r.peek_kind());
        std::size_t i = tools.size();
        if (kind == JsonKind::kNull) {
          TRY(r.read_null());
          tools.push_back(i < tools_memory_.size() ? tools_memory_[i] : std::string());
        } else if (kind == JsonKind::kString) {
          tools.push_back(TRY(r.read_string()));
        } else {
          return unexpected(r.error_at_position(std::string(kWrongType)));
        }
      }
      return r.end_array();
    };
    if (!read()) return unexpected(invalid_data(kWrongType));
    json::JsonArray list;
    for (const std::string& tool : tools) list.emplace_back(tool);
    slot = JsonValue(std::move(list));
    tools_memory_ = std::move(tools);
    return {};
  }

  std::array<std::optional<JsonValue>, kTokenFieldCount> fields_;
  std::vector<std::string> tools_memory_;
};

// A token value: null, or an object read as a fresh token.
Result<JsonValue, IoError> read_token(std::string_view raw) {
  auto members = object_members(raw);
  if (!members) return unexpected(invalid_data(members.error()));
  if (!*members) return JsonValue();
  TokenBuilder token;
  for (const RawMember& member : **members) {
    if (std::optional<std::size_t> index =
            json::go_json_field_index(member.name, kTokenFieldNames)) {
      TRY(token.apply(*index, member.raw));
    }
  }
  return JsonValue(token.take());
}

Result<void, IoError> apply_tokens(std::optional<JsonValue>& tokens, std::string_view raw) {
  if (raw.empty() || (raw[0] != 'n' && raw[0] != '{')) {
    return unexpected(invalid_data(kTokensNotObject));
  }
  auto members = object_members(raw);
  if (!members) return unexpected(invalid_data(members.error()));
  if (!*members) {
    tokens = JsonValue();
    return {};
  }
  if (!tokens || !tokens->is_object()) tokens = JsonValue(JsonObject());
  for (const RawMember& member : **members) {
    JsonValue token = TRY(read_token(member.raw));
    tokens->as_object().set(member.name, std::move(token));
  }
  return {};
}

Result<void, IoError> apply_version(std::optional<JsonValue>& version, std::string_view raw) {
  if (is_null(raw)) return {};
  std::optional<std::int64_t> value = json::parse_int64_text(raw);
  if (!value) return unexpected(invalid_data(kVersionNotInteger));
  version = JsonValue(json::JsonNumber::from_int(*value));
  return {};
}

}  // namespace

Result<json::JsonObject, IoError> parse_go_token_registry(ByteView bytes) {
  std::string text = TRY(fix_escapes_and_depth(repair_utf8(bytes)));
  auto members = object_members(text);
  if (!members) return unexpected(invalid_data(members.error()));
  std::optional<JsonValue> version;
  std::optional<JsonValue> tokens;
  if (*members) {
    for (const RawMember& member : **members) {
      std::optional<std::size_t> index = json::go_json_field_index(member.name, kTopLevelNames);
      if (!index) continue;
      if (*index == 0) {
        TRY(apply_version(version, member.raw));
      } else {
        TRY(apply_tokens(tokens, member.raw));
      }
    }
  }
  JsonObject out;
  if (version) out.append_unchecked("version", std::move(*version));
  if (tokens) out.append_unchecked("tokens", std::move(*tokens));
  return out;
}

std::optional<GoTime> parse_go_rfc3339(std::string_view text) {
  auto time = parse_go_time_rfc3339(text);
  if (!time) return std::nullopt;
  return *time;
}

std::optional<std::string> format_registry_time(std::string_view text) {
  std::optional<GoTime> time = parse_go_rfc3339(text);
  if (!time) return std::nullopt;
  auto pad = [](int value, std::size_t width) {
    std::string digits = std::to_string(value);
    return std::string(digits.size() < width ? width - digits.size() : 0, '0') + digits;
  };
  return pad(time->year, 4) + "-" + pad(time->month, 2) + "-" + pad(time->day, 2) + " " +
         pad(time->hour, 2) + ":" + pad(time->minute, 2);
}

}  // namespace quillbox::store
