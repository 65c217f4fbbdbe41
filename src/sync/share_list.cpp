#include "sync/share_list.hpp"

#include "base/go_duration.hpp"
#include "base/go_time.hpp"
#include "base/utf8.hpp"
#include "json/go_value.hpp"
#include "json/writer.hpp"
#include "yaml/emitter.hpp"

namespace quillbox::sync {
namespace {

constexpr char kEscape = '\x1b';
constexpr std::size_t kColumnWidths[] = {22, 18, 18, 28, 8, 10, 16};

// The text followed by spaces up to width characters (code points); never cut.
void append_padded(std::string& out, std::string_view text, std::size_t width) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    (void)decode_utf8(text, pos);
    ++count;
  }
  out.append(text);
  if (count < width) out.append(width - count, ' ');
}

bool is_expired(const std::optional<std::string>& expires_at, WallTime now) {
  if (!expires_at) return false;
  auto time = parse_rfc3339_time(*expires_at);
  if (!time) return false;
  return WallTime{unix_seconds(*time), time->nanosecond} < now;
}

std::string escape_separators(std::string json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    if (json.compare(i, 3, "\u2028") == 0 || json.compare(i, 3, "\u2029") == 0) {
      out += json[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out.push_back(json[i]);
    }
  }
  return out;
}

json::GoValue optional_text(const std::optional<std::string>& text) {
  return text ? json::GoValue::string(*text) : json::GoValue();
}

}  // namespace

std::string format_short_timestamp(std::string_view text) {
  if (text.size() < 16) return std::string(text);
  // A byte of the form 10xxxxxx continues a character.
  if (text.size() > 16 && (static_cast<unsigned char>(text[16]) & 0xC0) == 0x80) {
    return std::string(text);
  }
  std::string out(text.substr(0, 16));
  for (char& c : out) {
    if (c == 'T') c = ' ';
  }
  return out;
}

std::string strip_terminal_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == kEscape) {
      if (i + 1 >= text.size()) break;
      char next = text[++i];
      if (next == '[') {
        while (i + 1 < text.size()) {
          char d = text[++i];
          if ((d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z')) break;
        }
      } else if (next == ']') {
        while (i + 1 < text.size()) {
          char d = text[++i];
          if (d == '\a') break;
          if (d == kEscape && i + 1 < text.size() && text[i + 1] == '\\') {
            ++i;
            break;
          }
        }
      }
      continue;
    }
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7F) continue;
    out.push_back(c);
  }
  return out;
}

std::string render_share_list_text(std::span<const store::ShareGrant> grants, bool filtered,
                                   WallTime now) {
  if (grants.empty()) return "No share grants found.\n";
  std::string out;
  auto row = [&](const std::string_view(&cells)[7], std::string_view expires) {
    for (std::size_t i = 0; i < 7; ++i) {
      append_padded(out, cells[i], kColumnWidths[i]);
      out.push_back(' ');
    }
    out.append(expires).push_back('\n');
  };
  const std::string_view header[7] = {"ID", "FROM", "TO", "PATH", "FIELD", "STATUS", "CREATED"};
  row(header, "EXPIRES");
  for (const store::ShareGrant& grant : grants) {
    std::string path = strip_terminal_controls(grant.secret_path);
    std::string created = format_short_timestamp(grant.created_at);
    std::string expires =
        grant.expires_at ? format_short_timestamp(*grant.expires_at) : std::string("never");
    std::string_view status =
        is_expired(grant.expires_at, now) ? std::string_view("expired") : grant.status;
    std::string_view field =
        grant.secret_field.empty() ? std::string_view("-") : grant.secret_field;
    const std::string_view cells[7] = {grant.id, grant.from_agent, grant.to_agent, path,
                                       field,    status,           created};
    row(cells, expires);
  }
  out += "\n" + std::to_string(grants.size()) +
         (filtered ? " grant(s) match the current filter.\n" : " grant(s) total.\n");
  return out;
}

std::string render_share_list_json(std::span<const store::ShareGrant> grants) {
  json::JsonWriter w(json::JsonEscaping::kStandard);
  auto member = [&](std::string_view key, std::string_view value) {
    w.key(key);
    w.string(value);
  };
  auto optional_member = [&](std::string_view key, const std::optional<std::string>& value) {
    if (value) member(key, *value);
  };
  w.begin_array();
  for (const store::ShareGrant& grant : grants) {
    w.begin_object();
    member("id", grant.id);
    member("from_agent", grant.from_agent);
    member("to_agent", grant.to_agent);
    member("secret_path", grant.secret_path);
    if (!grant.secret_field.empty()) member("secret_field", grant.secret_field);
    if (!grant.nonce.empty()) member("nonce", grant.nonce);
    member("status", grant.status);
    member("created_at", grant.created_at);
    optional_member("expires_at", grant.expires_at);
    optional_member("approved_at", grant.approved_at);
    optional_member("revoked_at", grant.revoked_at);
    if (!grant.approved_by.empty()) member("approved_by", grant.approved_by);
    if (grant.ttl != 0) {
      w.key("ttl");
      w.integer(grant.ttl);
    }
    w.end_object();
  }
  w.end_array();
  return escape_separators(w.take()) + "\n";
}

std::string render_share_list_yaml(std::span<const store::ShareGrant> grants) {
  json::GoSequence items;
  for (const store::ShareGrant& grant : grants) {
    items.push_back(json::GoValue::mapping({
        {"id", json::GoValue::string(grant.id)},
        {"fromagent", json::GoValue::string(grant.from_agent)},
        {"toagent", json::GoValue::string(grant.to_agent)},
        {"secretpath", json::GoValue::string(grant.secret_path)},
        {"secretfield", json::GoValue::string(grant.secret_field)},
        {"nonce", json::GoValue::string(grant.nonce)},
        {"status", json::GoValue::string(grant.status)},
        {"createdat", json::GoValue::string(grant.created_at)},
        {"expiresat", optional_text(grant.expires_at)},
        {"approvedat", optional_text(grant.approved_at)},
        {"revokedat", optional_text(grant.revoked_at)},
        {"approvedby", json::GoValue::string(grant.approved_by)},
        {"ttl", json::GoValue::string(format_go_duration(grant.ttl))},
    }));
  }
  return yaml::to_go_yaml_string(json::GoValue::sequence(std::move(items)));
}

Result<std::string, std::string> render_share_list(std::span<const store::ShareGrant> grants,
                                                   std::string_view format, bool filtered,
                                                   WallTime now) {
  if (format == "text") return render_share_list_text(grants, filtered, now);
  if (format == "json") return render_share_list_json(grants);
  if (format == "yaml") return render_share_list_yaml(grants);
  return unexpected("unknown output format: " + std::string(format) + " (valid: text, json, yaml)");
}

std::string share_revoked_text(std::string_view id) {
  return "Share grant " + std::string(id) + " revoked successfully.\n";
}

}  // namespace quillbox::sync
