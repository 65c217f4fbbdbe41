// orvanel_audit_self: the newest records of the calling agent's own audit log (the current file
// only, its chain not verified), decoded the way Go's decoder read them, in bounded memory.
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>

#include "base/files.hpp"
#include "base/utf8.hpp"
#include "json/go_number.hpp"
#include "json/go_params.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "mcp/guards/audit_identity.hpp"
#include "mcp/runtime/store_runtime.hpp"
#include "mcp/tools/vault_tools.hpp"

namespace quillbox::mcp {
namespace {

constexpr std::size_t kDefaultLimit = 50;
constexpr std::size_t kMaxLimit = 100;
constexpr std::size_t kMaxLine = 65535;
constexpr std::size_t kChunk = 8192;

struct SelfEntry {
  std::string ts;
  std::string tool;
  std::string path;
  bool ok = false;
  std::string code;
};

std::size_t read_limit(const json::JsonValue& arguments) {
  const json::JsonValue* value =
      arguments.is_object() ? arguments.as_object().find("limit") : nullptr;
  std::optional<double> number;
  if (value && value->is_number()) {
    number = json::parse_finite_double(value->as_number().text());
  } else if (value && value->is_string()) {
    const std::string& text = value->as_string();
    if (!text.empty() && text.find_first_of(" \t\r\n") == std::string::npos) {
      char* end = nullptr;
      errno = 0;
      double parsed = std::strtod(text.c_str(), &end);
      if (end == text.c_str() + text.size()) number = parsed;
    }
  }
  if (!number || !std::isfinite(*number) || *number <= 0) return kDefaultLimit;
  double whole = std::trunc(*number);
  return whole >= static_cast<double>(kMaxLimit) ? kMaxLimit : static_cast<std::size_t>(whole);
}

// One line as Go decoded it into the record; nothing when it does not decode.
std::optional<SelfEntry> decode_line(std::string_view line) {
  auto value = json::parse_json(line);
  if (!value) return std::nullopt;
  if (value->is_null()) return SelfEntry{};
  if (!value->is_object()) return std::nullopt;
  auto members = json::parse_go_params_object(line);
  if (!members) return std::nullopt;
  SelfEntry entry;
  constexpr std::string_view kTextMembers[] = {
      "ts",       "agent",    "action",     "path",     "field",        "transport",
      "reason",   "share_id", "from_agent", "to_agent", "share_action", "req_id",
      "token_id", "sess_id",  "kid",        "hmac",     "argv_hash"};
  for (const json::GoMember& member : *members) {
    auto parsed = json::parse_json(member.value);
    if (!parsed) return std::nullopt;
    if (json::go_key_matches(member.name, "dur_ms")) {
      if (parsed->is_null()) continue;
      if (!parsed->is_number() || !json::parse_int64_text(parsed->as_number().text())) {
        return std::nullopt;
      }
      continue;
    }
    if (json::go_key_matches(member.name, "ok")) {
      if (parsed->is_null()) continue;
      if (!parsed->is_bool()) return std::nullopt;
      entry.ok = parsed->as_bool();
      continue;
    }
    for (std::string_view field : kTextMembers) {
      if (!json::go_key_matches(member.name, field)) continue;
      if (parsed->is_null()) break;
      if (!parsed->is_string()) return std::nullopt;
      std::string text = parsed->as_string();
      if (field == "ts") {
        entry.ts = std::move(text);
      } else if (field == "action") {
        entry.tool = std::move(text);
      } else if (field == "path") {
        entry.path = std::move(text);
      } else if (field == "reason") {
        entry.code = std::move(text);
      }
      break;
    }
  }
  return entry;
}

std::string_view trim_space(std::string_view text) {
  const char* blanks = " \t\r\n\v\f";
  std::size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

}  // namespace

ToolCallOutcome handle_audit_self(StoreRuntime& runtime, const json::JsonValue& arguments) {
  std::size_t limit = read_limit(arguments);
  const auto& logger = runtime.config().audit_logger;
  if (!logger) return ToolResult::success("[]");
  std::string path;
  {
    auto lock = logger->mutex.lock();
    if (lock.poisoned()) return call_failure("audit logger lock poisoned");
    path = logger->logger.path();
  }
  auto opened = open_file_nofollow(path);
  if (!opened) return ToolResult::error("cannot read audit log: " + opened.error().text());
  if (!*opened) return ToolResult::success("[]");
  int fd = (*opened)->get();

  std::deque<SelfEntry> window;
  auto take = [&](std::string_view raw) {
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    std::string line = utf8_lossy(raw);
    std::string_view trimmed = trim_space(line);
    if (trimmed.empty()) return;
    auto entry = decode_line(trimmed);
    if (!entry || limit == 0) return;
    if (window.size() == limit) window.pop_front();
    window.push_back(std::move(*entry));
  };
  std::string pending;
  char buffer[kChunk];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ToolResult::error("error reading audit log: " + std::string(std::strerror(errno)));
    }
    if (n == 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      std::size_t newline = chunk.find('\n');
      if (newline == std::string_view::npos) {
        pending.append(chunk);
        chunk = {};
      } else {
        pending.append(chunk.substr(0, newline));
        chunk.remove_prefix(newline + 1);
        if (pending.size() > kMaxLine) {
          return ToolResult::error("error reading audit log: bufio.Scanner: token too long");
        }
        take(pending);
        pending.clear();
        continue;
      }
      if (pending.size() > kMaxLine) {
        return ToolResult::error("error reading audit log: bufio.Scanner: token too long");
      }
    }
  }
  if (!pending.empty()) take(pending);

  json::JsonWriter w(json::JsonEscaping::kStandard);
  w.begin_array();
  for (const SelfEntry& e : window) {
    w.begin_object();
    w.key("ts");
    w.string(e.ts);
    w.key("tool");
    w.string(e.tool);
    if (!e.path.empty()) {
      w.key("path");
      w.string(e.path);
    }
    w.key("status");
    w.string(e.ok ? "ok" : "error");
    if (!e.code.empty()) {
      w.key("code");
      w.string(e.code);
    }
    w.end_object();
  }
  w.end_array();
  return ToolResult::success(w.buffer());
}

}  // namespace quillbox::mcp
