#include "cli/commands/agent/token_view.hpp"

#include <set>
#include <utility>

#include "base/files.hpp"
#include "base/go_time.hpp"
#include "base/utf8.hpp"
#include "store/registries/go_registry.hpp"
#include "store/registries/token_registry.hpp"
#include "store/store_error.hpp"
#include "yaml/value_reader.hpp"

namespace quillbox::cli {
namespace {

// The same bound the registry's writer side reads with: a real registry of ten thousand tokens
// is a few megabytes.
constexpr std::uint64_t kRegistryReadLimit = 64ULL * 1024 * 1024;
constexpr std::uint64_t kSkillReadLimit = 16ULL * 1024 * 1024;

std::optional<std::string> optional_text(const json::JsonValue* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->as_string();
}

std::string text_or_empty(const json::JsonValue* value) {
  return optional_text(value).value_or(std::string());
}

// The canonical object has already checked every member's type; null members mean "not set",
// exactly as the server reads them, so the view and the server agree on every token.
TokenEntry decode_entry(const json::JsonObject& object) {
  TokenEntry entry;
  entry.hash = text_or_empty(object.find("hash"));
  entry.id = text_or_empty(object.find("id"));
  entry.agent_name = text_or_empty(object.find("agent_name"));
  entry.label = text_or_empty(object.find("label"));
  if (const json::JsonValue* tools = object.find("allowed_tools"); tools && tools->is_array()) {
    std::vector<std::string> list;
    for (const json::JsonValue& tool : tools->as_array()) {
      list.push_back(tool.is_string() ? tool.as_string() : std::string());
    }
    entry.allowed_tools = std::move(list);
  }
  entry.created_at = optional_text(object.find("created_at"));
  entry.expires_at = optional_text(object.find("expires_at"));
  entry.last_used_at = optional_text(object.find("last_used_at"));
  if (const json::JsonValue* revoked = object.find("revoked"); revoked && revoked->is_bool()) {
    entry.revoked = revoked->as_bool();
  }
  return entry;
}

}  // namespace

Result<std::vector<TokenEntry>, std::string> read_token_registry_file(std::string_view vault_dir) {
  std::string path = store::join_vault_path(vault_dir, store::kTokenRegistryName);
  auto bytes = read_file_bounded(path, kRegistryReadLimit);
  if (!bytes) {
    const SafeFileError& error = bytes.error();
    return unexpected("load token registry: " +
                      (error.is_not_regular_file() ? error.text() : error.io.text()));
  }
  std::vector<TokenEntry> entries;
  if (!*bytes) return entries;
  auto parsed = store::parse_go_token_registry(as_bytes(std::string_view(**bytes)));
  if (!parsed) {
    return unexpected("load token registry: parse token registry: " + parsed.error().text());
  }
  const json::JsonValue* tokens = parsed->find("tokens");
  if (tokens == nullptr || !tokens->is_object()) return entries;
  for (const json::JsonMember* member : tokens->as_object().sorted()) {
    if (!member->value.is_object()) continue;  // a null record holds no token
    entries.push_back(decode_entry(member->value.as_object()));
  }
  return entries;
}

bool is_token_expired(const std::optional<std::string>& expires_at, const SessionClock& clock) {
  if (!expires_at) return false;
  auto parsed = store::parse_go_rfc3339(*expires_at);
  if (!parsed) return true;
  return unix_seconds(*parsed) < clock.now().seconds;
}

bool is_valid_agent_token(const TokenEntry& entry, std::string_view agent,
                          const SessionClock& clock) {
  return !entry.hash.empty() && entry.agent_name == agent && !entry.revoked &&
         !is_token_expired(entry.expires_at, clock);
}

namespace {

// The header between the opening "---" line and the next line starting "---".
std::optional<std::string_view> front_matter(std::string_view text) {
  std::size_t start = 0;
  if (text.size() >= 4 && text.substr(0, 4) == "---\n") {
    start = 4;
  } else if (text.size() >= 5 && text.substr(0, 5) == "---\r\n") {
    start = 5;
  } else {
    return std::nullopt;
  }
  std::string_view rest = text.substr(start);
  if (rest.size() < 4) return std::nullopt;
  std::size_t end = rest.find("\n---");
  if (end == std::string_view::npos) return std::nullopt;
  return rest.substr(0, end);
}

bool header_is_managed(std::string_view header) {
  if (!is_valid_utf8(header)) return false;
  auto value = yaml::read_yaml_value(header);
  if (!value) return false;
  const yaml::Value& root = value->untagged();
  if (!root.is_mapping()) return false;
  std::set<std::string> keys;
  const yaml::Value* managed = nullptr;
  for (std::size_t i = 0; i < root.entry_count(); ++i) {
    const yaml::Value& key = root.key_at(i).untagged();
    if (!key.is_string()) continue;
    // A key written twice makes the header unreadable, as a strict reader of it would refuse it.
    if (!keys.insert(key.text()).second) return false;
    if (key.text() == "managed_by") managed = &root.value_at(i).untagged();
  }
  return managed != nullptr && managed->is_string() && managed->text() == "orvanel";
}

}  // namespace

SkillFileStatus skill_file_status(std::string_view home, std::string_view skill_path) {
  if (skill_path.empty()) return {};
  std::string path(skill_path);
  if (skill_path.substr(0, 2) == "~/") path = std::string(home) + "/" + path.substr(2);
  path = clean_path_lexically(path);
  // Skill files may be links into a dotfiles checkout: the link is resolved, then read.
  auto resolved = real_file_ops().realpath(path);
  if (!resolved) return {};
  auto bytes = read_file_bounded(*resolved, kSkillReadLimit);
  if (!bytes || !*bytes) return {};
  const std::string& text = **bytes;
  SkillFileStatus status{true, false};
  if (auto header = front_matter(text)) status.managed = header_is_managed(*header);
  return status;
}

}  // namespace quillbox::cli
