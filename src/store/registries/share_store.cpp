#include "store/registries/share_store.hpp"

#include <algorithm>
#include <array>
#include <map>

#include "base/files.hpp"
#include "base/go_quote.hpp"
#include "base/secret.hpp"
#include "json/go_json.hpp"
#include "json/reader.hpp"
#include "json/record_reader.hpp"
#include "store/registries/registry_files.hpp"

namespace quillbox::store {
namespace {

using json::JsonError;
using json::JsonKind;
using json::JsonReader;

template <class T>
using Read = Result<T, JsonError>;

constexpr std::string_view kExpectStore = "struct RawShareStore";
constexpr std::string_view kExpectGrant = "struct ShareGrant";
constexpr std::string_view kExpectI64 = "i64";
constexpr std::string_view kExpectSequence = "a sequence";
constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";

// No member is required; both records may also come as arrays of all their values.
constexpr json::RecordFields<2> kStoreFields{{"version", "grants"}, {true, true}};
constexpr json::RecordFields<13> kGrantFields{
    {"id", "from_agent", "to_agent", "secret_path", "secret_field", "nonce", "status", "created_at",
     "expires_at", "approved_at", "revoked_at", "approved_by", "ttl"},
    {true, true, true, true, true, true, true, true, true, true, true, true, true}};

// null or a string; null gives the empty text.
Read<std::string> read_text_or_null(JsonReader& r) {
  if (TRY(r.peek_kind()) == JsonKind::kNull) {
    TRY(r.read_null());
    return std::string();
  }
  return json::read_typed_string(r);
}

// null (as 0) or an integer of the signed 64-bit range.
Read<std::int64_t> read_i64_or_null(JsonReader& r) {
  if (TRY(r.peek_kind()) == JsonKind::kNull) {
    TRY(r.read_null());
    return std::int64_t{0};
  }
  return json::read_typed_signed(r, kExpectI64);
}

// A grant time: null gives none, the empty string and a text that is not RFC 3339 fail with the
// messages the store has always given; what reads is kept in canonical form.
Read<std::optional<std::string>> read_time(JsonReader& r, std::string_view label) {
  if (TRY(r.peek_kind()) == JsonKind::kNull) {
    TRY(r.read_null());
    return std::optional<std::string>();
  }
  std::string text = TRY(json::read_typed_string(r));
  if (text.empty()) return unexpected(r.error_at_position("empty timestamp"));
  auto parsed = parse_share_time(text);
  if (!parsed) {
    StoreError e =
        StoreError::invalid_config("invalid share " + std::string(label) + ": " + parsed.error());
    return unexpected(r.error_at_position(e.display()));
  }
  return std::optional<std::string>(format_rfc3339_nano(*parsed));
}

Read<ShareGrant> read_grant(JsonReader& r) {
  ShareGrant g;
  g.created_at = std::string(kZeroTime);
  std::string* texts[] = {&g.id,           &g.from_agent, &g.to_agent, &g.secret_path,
                          &g.secret_field, &g.nonce,      &g.status};
  TRY(json::read_record(
      r, kExpectGrant, kGrantFields, [&](JsonReader& v, std::size_t index) -> Read<void> {
        switch (index) {
          case 7:
            g.created_at = TRY(read_time(v, "created_at")).value_or(std::string(kZeroTime));
            break;
          case 8:
            g.expires_at = TRY(read_time(v, "timestamp"));
            break;
          case 9:
            g.approved_at = TRY(read_time(v, "timestamp"));
            break;
          case 10:
            g.revoked_at = TRY(read_time(v, "timestamp"));
            break;
          case 11:
            g.approved_by = TRY(read_text_or_null(v));
            break;
          case 12:
            g.ttl = TRY(read_i64_or_null(v));
            break;
          default:
            *texts[index] = TRY(read_text_or_null(v));
            break;
        }
        return {};
      }));
  return g;
}

Read<std::vector<ShareGrant>> read_grants(JsonReader& r) {
  std::vector<ShareGrant> grants;
  switch (TRY(r.peek_kind())) {
    case JsonKind::kNull:
      TRY(r.read_null());
      return grants;
    case JsonKind::kArray:
      break;
    default:
      return unexpected(json::type_error_at_next(r, kExpectSequence));
  }
  TRY(r.begin_array());
  for (bool first = true; TRY(r.has_next_element(first));) {
    if (TRY(r.peek_kind()) == JsonKind::kNull) {
      TRY(r.read_null());
      continue;
    }
    grants.push_back(TRY(read_grant(r)));
  }
  TRY(r.end_array());
  return grants;
}

Read<std::vector<ShareGrant>> read_store(std::string_view text) {
  JsonReader r(text);
  std::vector<ShareGrant> grants;
  if (TRY(r.peek_kind()) == JsonKind::kNull) {
    TRY(r.read_null());
  } else {
    TRY(json::read_record(r, kExpectStore, kStoreFields,
                          [&](JsonReader& v, std::size_t index) -> Read<void> {
                            if (index == 0) {
                              TRY(read_i64_or_null(v));  // not interpreted
                            } else {
                              grants = TRY(read_grants(v));
                            }
                            return {};
                          }));
  }
  TRY(r.finish());
  return grants;
}

// The grants keyed by ID, the later of two with one ID winning, without those with no ID.
std::vector<ShareGrant> by_id(std::vector<ShareGrant> grants) {
  std::map<std::string, ShareGrant, std::less<>> keyed;
  for (ShareGrant& g : grants) {
    if (g.id.empty()) continue;
    std::string id = g.id;
    keyed.insert_or_assign(std::move(id), std::move(g));
  }
  std::vector<ShareGrant> out;
  out.reserve(keyed.size());
  for (auto& [id, g] : keyed) out.push_back(std::move(g));
  return out;
}

json::OrderedJson text_leaf(const std::string& text) { return json::OrderedJson::leaf(text); }

json::OrderedJson grant_node(const ShareGrant& g) {
  json::OrderedJson::Members m;
  m.emplace_back("id", text_leaf(g.id));
  m.emplace_back("from_agent", text_leaf(g.from_agent));
  m.emplace_back("to_agent", text_leaf(g.to_agent));
  m.emplace_back("secret_path", text_leaf(g.secret_path));
  if (!g.secret_field.empty()) m.emplace_back("secret_field", text_leaf(g.secret_field));
  if (!g.nonce.empty()) m.emplace_back("nonce", text_leaf(g.nonce));
  m.emplace_back("status", text_leaf(g.status));
  m.emplace_back("created_at", text_leaf(g.created_at));
  if (g.expires_at) m.emplace_back("expires_at", text_leaf(*g.expires_at));
  if (g.approved_at) m.emplace_back("approved_at", text_leaf(*g.approved_at));
  if (g.revoked_at) m.emplace_back("revoked_at", text_leaf(*g.revoked_at));
  if (!g.approved_by.empty()) m.emplace_back("approved_by", text_leaf(g.approved_by));
  if (g.ttl != 0) {
    m.emplace_back("ttl", json::OrderedJson::leaf(json::JsonNumber::from_int(g.ttl)));
  }
  return json::OrderedJson::object(std::move(m));
}

}  // namespace

Result<GoTime, std::string> parse_share_time(std::string_view text) {
  GoTime t = TRY(parse_rfc3339_time(text));
  // The strict parser takes any two digits in the offset; one of 24 hours or more, or with 60
  // minutes or more, could not be written back in the same form.
  if (text.back() != 'Z') {
    std::string_view zone = text.substr(text.size() - 5);
    if (zone.substr(0, 2) > "23" || zone.substr(3, 2) > "59") {
      return unexpected("parsing time " + quote_debug_string(text) + ": offset out of range");
    }
  }
  return t;
}

std::string normalize_share_timestamp(std::string_view text) {
  auto parsed = parse_share_time(text);
  return parsed ? format_rfc3339_nano(*parsed) : std::string(text);
}

Result<ShareStore, StoreError> decode_share_store(std::string_view text) {
  auto grants = read_store(text);
  if (!grants) {
    return unexpected(StoreError::invalid_config("invalid share store: " + grants.error().text()));
  }
  ShareStore store;
  store.grants = by_id(std::move(*grants));
  return store;
}

std::string encode_share_store(std::span<const ShareGrant> grants) {
  json::OrderedJson::Items items;
  items.reserve(grants.size());
  for (const ShareGrant& g : grants) items.push_back(grant_node(g));
  json::OrderedJson::Members top;
  top.emplace_back("version", json::OrderedJson::leaf(json::JsonNumber::from_int(1)));
  top.emplace_back("grants", json::OrderedJson::list(std::move(items)));
  std::string out;
  json::write_go_json_indented(json::OrderedJson::object(std::move(top)), 0, out,
                               json::JsonEscaping::kStandard);
  out.push_back('\n');
  return out;
}

Result<ShareStore, StoreError> load_share_store_at(int dir, std::string_view display,
                                                   FileOps& ops) {
  auto fd = open_registry_file_at(dir, kShareStoreName, ops);
  if (!fd) return unexpected(StoreError::read_failed(std::string(display), std::move(fd).error()));
  if (!*fd) return ShareStore{};
  SecretBytes bytes = TRY(read_registry_file(std::move(**fd), display, ops));
  return decode_share_store(as_text(bytes.span()));
}

Result<ShareStore, StoreError> load_share_store(std::string_view path, FileOps& ops) {
  auto fd = open_registry_file(path, ops);
  if (!fd) return unexpected(StoreError::read_failed(std::string(path), std::move(fd).error()));
  if (!*fd) return ShareStore{};
  SecretBytes bytes = TRY(read_registry_file(std::move(**fd), path, ops));
  return decode_share_store(as_text(bytes.span()));
}

}  // namespace quillbox::store
