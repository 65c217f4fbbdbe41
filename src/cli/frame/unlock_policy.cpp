#include "cli/frame/unlock_policy.hpp"

#include <map>
#include <vector>

#include "json/decode_errors.hpp"
#include "yaml/events.hpp"

namespace quillbox::cli {
namespace {

using yaml::Event;
using yaml::EventKind;

// Aliases may name the same node many times; each is read once per reference, so a hostile
// file can only ask for this many reads.
constexpr std::size_t kMaxAliasesFollowed = 1000;

std::string at(const yaml::Mark& mark) {
  return " at line " + std::to_string(mark.line + 1) + " column " + std::to_string(mark.column + 1);
}

bool is_plain(const Event& e) {
  return e.kind == EventKind::Scalar && e.scalar_style == yaml::ScalarStyle::Plain && e.tag.empty();
}

std::string describe_scalar(const Event& e) {
  const std::string& v = e.value;
  if (is_plain(e)) {
    if (v.empty() || v == "~" || v == "null" || v == "Null" || v == "NULL") return "unit value";
    if (v == "true" || v == "True" || v == "TRUE") return json::describe_bool(true);
    if (v == "false" || v == "False" || v == "FALSE") return json::describe_bool(false);
    std::string described = json::describe_number_text(v);
    if (described != json::kFoundNumber) return described;
  }
  return json::describe_string(v);
}

std::string describe(const Event& e) {
  if (e.kind == EventKind::MappingStart) return std::string(json::kFoundMap);
  if (e.kind == EventKind::SequenceStart) return std::string(json::kFoundSequence);
  return describe_scalar(e);
}

class PolicyReader {
 public:
  explicit PolicyReader(std::string_view text) : reader_(text) {}

  Result<UnlockPolicy, std::string> read() {
    TRY(load_document());
    if (events_.empty()) return UnlockPolicy{};
    UnlockPolicy policy;
    bool seen = false;
    TRY(read_struct(0, "struct UnlockPolicy",
                    [&](std::string_view key, std::size_t value,
                        const Event& key_event) -> Result<void, std::string> {
                      if (key != "security") return {};
                      if (seen)
                        return unexpected(json::duplicate_field_message(key) + at(key_event.start));
                      seen = true;
                      policy.security = TRY(read_environment(value));
                      return {};
                    }));
    return policy;
  }

 private:
  // The first document's node events, and the node each anchor names.
  Result<void, std::string> load_document() {
    int depth = 0;
    bool in_document = false;
    while (true) {
      auto e = reader_.next();
      if (!e) return unexpected(e.error().problem + at(e.error().problem_mark));
      if (e->kind == EventKind::StreamEnd) return {};
      if (e->kind == EventKind::DocumentStart) {
        in_document = true;
        continue;
      }
      if (e->kind == EventKind::DocumentEnd) return {};
      if (!in_document) continue;
      if (!e->anchor.empty() && e->kind != EventKind::Alias) anchors_[e->anchor] = events_.size();
      if (e->kind == EventKind::MappingStart || e->kind == EventKind::SequenceStart) ++depth;
      if (e->kind == EventKind::MappingEnd || e->kind == EventKind::SequenceEnd) --depth;
      events_.push_back(std::move(*e));
      if (depth == 0 && events_.size() > 0) {
        // The root node is complete; the rest of the stream is not this view's business.
        return {};
      }
    }
  }

  // The index of the node an alias at `index` names, or the index itself.
  Result<std::size_t, std::string> resolve(std::size_t index) {
    const Event& e = events_[index];
    if (e.kind != EventKind::Alias) return index;
    auto it = anchors_.find(e.anchor);
    if (it == anchors_.end()) return unexpected("unknown anchor" + at(e.start));
    if (++aliases_followed_ > kMaxAliasesFollowed) {
      return unexpected("repetition limit exceeded" + at(e.start));
    }
    return it->second;
  }

  // The index just past the node at `index`.
  std::size_t skip(std::size_t index) const {
    int depth = 0;
    do {
      EventKind kind = events_[index].kind;
      if (kind == EventKind::MappingStart || kind == EventKind::SequenceStart) ++depth;
      if (kind == EventKind::MappingEnd || kind == EventKind::SequenceEnd) --depth;
      ++index;
    } while (depth > 0 && index < events_.size());
    return index;
  }

  // An empty plain scalar reads as a record with no fields; a mapping is read key by key.
  template <class Field>
  Result<bool, std::string> read_struct(std::size_t index, std::string_view expected, Field field) {
    index = TRY(resolve(index));
    const Event& node = events_[index];
    if (is_plain(node) && node.value.empty()) return false;
    if (node.kind != EventKind::MappingStart) {
      return unexpected(json::invalid_type_message(describe(node), expected) + at(node.start));
    }
    std::size_t i = index + 1;
    while (i < events_.size() && events_[i].kind != EventKind::MappingEnd) {
      std::size_t key_index = TRY(resolve(i));
      const Event& key = events_[key_index];
      std::size_t value = skip(i);
      if (value >= events_.size()) break;
      if (key.kind == EventKind::Scalar) TRY(field(key.value, value, key));
      i = skip(value);
    }
    return true;
  }

  Result<bool, std::string> read_bool(std::size_t index) {
    index = TRY(resolve(index));
    const Event& e = events_[index];
    if (is_plain(e)) {
      if (e.value == "true" || e.value == "True" || e.value == "TRUE") return true;
      if (e.value == "false" || e.value == "False" || e.value == "FALSE") return false;
    }
    return unexpected(json::invalid_type_message(describe(e), "a boolean") + at(e.start));
  }

  Result<EnvironmentPolicy, std::string> read_environment(std::size_t index) {
    EnvironmentPolicy policy;
    bool disable_seen = false;
    TRY(read_struct(index, "struct EnvironmentPolicy",
                    [&](std::string_view key, std::size_t value,
                        const Event& key_event) -> Result<void, std::string> {
                      bool allow = key == "allow_env_passphrase";
                      if (!allow && key != "disable_env_passphrase") return {};
                      bool seen = allow ? policy.allow_env_passphrase.has_value() : disable_seen;
                      if (seen) {
                        return unexpected(json::duplicate_field_message(key) + at(key_event.start));
                      }
                      bool setting = TRY(read_bool(value));
                      if (allow) {
                        policy.allow_env_passphrase = setting;
                      } else {
                        policy.disable_env_passphrase = setting;
                        disable_seen = true;
                      }
                      return {};
                    }));
    return policy;
  }

  yaml::EventReader reader_;
  std::vector<Event> events_;
  std::map<std::string, std::size_t> anchors_;
  std::size_t aliases_followed_ = 0;
};

}  // namespace

Result<UnlockPolicy, std::string> parse_unlock_policy(std::string_view yaml) {
  return PolicyReader(yaml).read();
}

}  // namespace quillbox::cli
