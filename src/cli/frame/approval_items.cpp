#include "cli/frame/approval_items.hpp"

#include "base/files.hpp"

namespace quillbox::cli {
namespace {

// Attached items are small files the command chose (a token display, a pairing record); the
// bound only keeps a wrong path from pulling a huge file into an approval.
constexpr std::uint64_t kMaxAttachedItemBytes = 16 * 1024 * 1024;

}  // namespace

std::optional<Bytes> FileItemSource::entry_bytes(std::string_view) { return std::nullopt; }

std::optional<Bytes> FileItemSource::item_bytes(std::string_view name) {
  for (const auto& [item, path] : items_) {
    if (item != name) continue;
    auto content = read_file_bounded(path, kMaxAttachedItemBytes);
    if (!content || !content->has_value()) return std::nullopt;
    const std::string& text = **content;
    return Bytes(text.begin(), text.end());
  }
  return std::nullopt;
}

std::vector<std::string> FileItemSource::entry_names() {
  std::vector<std::string> names;
  for (const auto& item : items_) names.push_back(item.first);
  return names;
}

Result<std::vector<std::pair<std::string, const yaml::Value*>>, std::string> agent_profile_fields(
    const yaml::Value& mapping) {
  std::vector<std::pair<std::string, const yaml::Value*>> fields;
  for (std::size_t i = 0; i < mapping.entry_count(); ++i) {
    const yaml::Value& key = mapping.key_at(i).untagged();
    if (!key.is_string()) {
      return unexpected(std::string("agent profile field name must be a string"));
    }
    fields.emplace_back(key.text(), &mapping.value_at(i));
  }
  return fields;
}

}  // namespace quillbox::cli
