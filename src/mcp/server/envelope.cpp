#include "mcp/server/envelope.hpp"

#include <array>
#include <limits>

#include "base/utf8.hpp"
#include "json/go_decode_errors.hpp"
#include "json/go_json.hpp"
#include "json/go_number.hpp"
#include "json/go_params.hpp"
#include "json/reader.hpp"
#include "json/record_reader.hpp"
#include "json/writer.hpp"

namespace quillbox::mcp {
namespace {

constexpr std::size_t kNoDepthLimit = std::numeric_limits<std::size_t>::max();

enum Field : std::size_t { kJsonrpc, kMethod, kId, kParams, kResult, kError, kFieldCount };
constexpr std::array<std::string_view, kFieldCount> kFieldNames = {"jsonrpc", "method", "id",
                                                                   "params",  "result", "error"};

enum ErrorField : std::size_t { kCode, kMessage, kData, kErrorFieldCount };
constexpr std::array<std::string_view, kErrorFieldCount> kErrorFieldNames = {"code", "message",
                                                                             "data"};

std::string kind_name(std::string_view value) {
  return std::string(json::go_json_kind_name(json::json_value_kind(value)));
}

template <std::size_t N>
std::optional<std::size_t> match_field(std::string_view name,
                                       const std::array<std::string_view, N>& fields) {
  for (std::size_t i = 0; i < N; ++i) {
    if (json::go_key_matches(name, fields[i])) return i;
  }
  return std::nullopt;
}

// A text member: null leaves the field alone, a string replaces it, anything else fails.
Result<void, std::string> apply_text(std::string& field, std::string_view value,
                                     std::string_view go_field) {
  switch (json::json_value_kind(value)) {
    case json::JsonKind::kNull:
      return {};
    case json::JsonKind::kString:
      field = json::unquote_go_string(value);
      return {};
    default:
      return unexpected(json::go_cannot_unmarshal_field(kind_name(value), go_field, "string"));
  }
}

Result<void, std::string> check_error_object(std::string_view value, bool reject_duplicates) {
  std::vector<json::GoMember> members = TRY(json::parse_go_params_object(value));
  std::array<bool, kErrorFieldCount> seen{};
  for (const json::GoMember& m : members) {
    auto field = match_field(m.name, kErrorFieldNames);
    if (!field) continue;
    if (reject_duplicates && seen[*field]) {
      return unexpected("duplicate field `" + std::string(kErrorFieldNames[*field]) + "` in error");
    }
    seen[*field] = true;
    json::JsonKind kind = json::json_value_kind(m.value);
    switch (*field) {
      case kCode:
        if (kind == json::JsonKind::kNull) break;
        if (kind != json::JsonKind::kNumber) {
          return unexpected(
              json::go_cannot_unmarshal_field(kind_name(m.value), "RPCError.error.code", "int"));
        }
        if (!json::parse_int64_text(m.value)) {
          return unexpected("json: cannot unmarshal number " + std::string(m.value) +
                            " into Go struct field RPCError.error.code of type int");
        }
        break;
      case kMessage:
        if (kind == json::JsonKind::kNull || kind == json::JsonKind::kString) break;
        return unexpected(json::go_cannot_unmarshal_field(kind_name(m.value),
                                                          "RPCError.error.message", "string"));
      default:
        if (auto overflow = json::find_overflowing_number(m.value)) {
          return unexpected("json: cannot unmarshal number " + std::string(*overflow) +
                            " into Go struct field RPCError.error.data of type float64");
        }
    }
  }
  return {};
}

// The length Rust's Utf8Error gives the bad sequence at text[i]: 0 when the text ends inside a
// sequence that could still be well formed.
std::size_t invalid_sequence_length(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char first = byte(i);
  std::size_t width = first >= 0xC2 && first <= 0xDF   ? 2
                      : first >= 0xE0 && first <= 0xEF ? 3
                      : first >= 0xF0 && first <= 0xF4 ? 4
                                                       : 0;
  if (width == 0) return 1;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (first == 0xE0) low = 0xA0;
  if (first == 0xED) high = 0x9F;
  if (first == 0xF0) low = 0x90;
  if (first == 0xF4) high = 0x8F;
  for (std::size_t k = 1; k < width; ++k) {
    if (i + k >= text.size()) return 0;
    unsigned char c = byte(i + k);
    bool ok = k == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
    if (!ok) return k;
  }
  return width;  // not reached for a first invalid index
}

}  // namespace

Result<JsonRpcMessage, std::string> parse_jsonrpc_envelope(std::string_view text,
                                                           bool reject_duplicates) {
  json::JsonReader reader(text, kNoDepthLimit);
  if (auto skipped = reader.skip_value(); !skipped) return unexpected(skipped.error().text());
  if (auto finished = reader.finish(); !finished) return unexpected(finished.error().text());

  JsonRpcMessage message;
  json::JsonKind kind = json::json_value_kind(text);
  if (kind == json::JsonKind::kNull) return message;
  if (kind != json::JsonKind::kObject) {
    return unexpected(json::go_cannot_unmarshal(kind_name(text), "transport.Message"));
  }
  std::vector<json::GoMember> members = TRY(json::parse_go_params_object(text));
  std::array<bool, kFieldCount> seen{};
  for (const json::GoMember& m : members) {
    auto field = match_field(m.name, kFieldNames);
    if (!field) continue;
    if (reject_duplicates && seen[*field]) {
      return unexpected("duplicate field `" + std::string(kFieldNames[*field]) + "`");
    }
    seen[*field] = true;
    switch (*field) {
      case kJsonrpc:
        TRY(apply_text(message.jsonrpc, m.value, "Message.jsonrpc"));
        break;
      case kMethod:
        TRY(apply_text(message.method, m.value, "Message.method"));
        break;
      case kId:
        message.id = json::go_html_escape_json_text(m.value);
        break;
      case kParams:
        message.params = json::go_html_escape_json_text(m.value);
        break;
      case kResult: {
        std::string raw = json::go_html_escape_json_text(m.value);
        message.result = SecretString(std::string_view(raw));
        break;
      }
      default:
        switch (json::json_value_kind(m.value)) {
          case json::JsonKind::kNull:
            message.error.reset();
            break;
          case json::JsonKind::kObject:
            TRY(check_error_object(m.value, reject_duplicates));
            message.error = RPCError{};
            break;
          default:
            return unexpected(json::go_cannot_unmarshal_field(kind_name(m.value), "Message.error",
                                                              "transport.RPCError"));
        }
    }
  }
  return message;
}

Result<void, std::string> read_params_object(const std::optional<std::string>& params,
                                             std::string_view expected,
                                             const ParamsMemberReader& read_member) {
  if (!params) return {};
  std::optional<std::string> repaired = json::replace_lone_surrogate_escapes(*params);
  std::string_view text = repaired ? std::string_view(*repaired) : std::string_view(*params);
  auto syntax = [](const json::JsonError& e) { return e.text(); };
  json::JsonReader r(text);
  json::JsonKind kind = TRY_MAP(r.peek_kind(), syntax);
  if (kind == json::JsonKind::kNull) {
    TRY_MAP(r.read_null(), syntax);
  } else if (kind != json::JsonKind::kObject) {
    return unexpected(json::type_error_at_next(r, expected).text());
  } else {
    TRY_MAP(r.begin_object(), syntax);
    for (bool first = true; TRY_MAP(r.has_next_key(first), syntax);) {
      std::string key = TRY_MAP(r.read_key(), syntax);
      TRY_MAP(r.read_colon(), syntax);
      TRY(read_member(key, r));
    }
    TRY_MAP(r.end_object(), syntax);
  }
  TRY_MAP(r.finish(), syntax);
  return {};
}

Result<std::optional<std::string>, std::string> read_string_or_null(
    json::JsonReader& reader, const std::function<std::string(json::JsonKind)>& refuse) {
  auto syntax = [](const json::JsonError& e) { return e.text(); };
  json::JsonKind kind = TRY_MAP(reader.peek_kind(), syntax);
  if (kind == json::JsonKind::kString) return std::optional(TRY_MAP(reader.read_string(), syntax));
  if (kind != json::JsonKind::kNull) return unexpected(refuse(kind));
  TRY_MAP(reader.read_null(), syntax);
  return std::optional<std::string>();
}

bool exceeds_nesting_depth(std::string_view frame) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < frame.size(); ++i) {
    char c = frame[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNestingDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

std::optional<std::string> utf8_error_text(std::string_view bytes) {
  std::size_t index = valid_utf8_prefix(bytes);
  if (index == bytes.size()) return std::nullopt;
  std::size_t length = invalid_sequence_length(bytes, index);
  if (length == 0) return "incomplete utf-8 byte sequence from index " + std::to_string(index);
  return "invalid utf-8 sequence of " + std::to_string(length) + " bytes from index " +
         std::to_string(index);
}

SecretString write_jsonrpc_response(const JsonRpcMessage& message) {
  std::size_t raw = 0;
  for (const auto& text : {message.id, message.params}) raw += text ? text->size() : 0;
  if (message.result) raw += message.result->size();
  std::size_t texts = message.jsonrpc.size() + message.method.size();
  if (message.error) texts += message.error->message.size();

  json::JsonWriter w(json::JsonEscaping::kGoHtmlSafe);
  std::string data;
  if (message.error && message.error->data) data = json::to_go_json_string(*message.error->data);
  // Escaping grows a text at most sixfold (a control byte as \u00hh).
  w.reserve(128 + raw + data.size() + 6 * texts);
  w.begin_object();
  if (message.error) {
    w.key("error");
    w.begin_object();
    if (message.error->data) {
      w.key("data");
      w.raw_value(data);
    }
    w.key("message");
    w.string(message.error->message);
    w.key("code");
    w.integer(message.error->code);
    w.end_object();
  }
  w.key("jsonrpc");
  w.string(message.jsonrpc);
  if (!message.method.empty()) {
    w.key("method");
    w.string(message.method);
  }
  if (message.id) {
    w.key("id");
    w.raw_value(*message.id);
  }
  if (message.params) {
    w.key("params");
    w.raw_value(*message.params);
  }
  if (message.result) {
    w.key("result");
    w.raw_value(message.result->view());
  }
  w.end_object();
  return w.take_secret();
}

JsonRpcMessage make_error_response(std::optional<std::string> id, std::int64_t code,
                                   std::string message, std::optional<json::JsonValue> data) {
  JsonRpcMessage out;
  out.jsonrpc = "2.0";
  out.id = std::move(id);
  out.error = RPCError{code, std::move(message), std::move(data)};
  return out;
}

JsonRpcMessage make_result_response(std::optional<std::string> id, const json::JsonValue& result) {
  std::string text = json::to_go_json_string(result);
  return make_raw_result_response(std::move(id), SecretString(std::string_view(text)));
}

JsonRpcMessage make_raw_result_response(std::optional<std::string> id, SecretString result) {
  JsonRpcMessage out;
  out.jsonrpc = "2.0";
  out.id = std::move(id);
  out.result = std::move(result);
  return out;
}

JsonRpcMessage internal_error_response(std::optional<std::string> id) {
  return make_error_response(std::move(id), kInternalError, "Internal error", std::nullopt);
}

SecretString frame_too_large_response() {
  return write_jsonrpc_response(make_error_response(std::nullopt, kInvalidRequest,
                                                    "MCP frame exceeds 8 MiB limit", std::nullopt));
}

}  // namespace quillbox::mcp
