#include "json/value.hpp"

#include <algorithm>

#include "base/secret.hpp"

namespace quillbox::json {

JsonObject::JsonObject() = default;
JsonObject::JsonObject(const JsonObject&) = default;
JsonObject::JsonObject(JsonObject&&) noexcept = default;
JsonObject& JsonObject::operator=(const JsonObject&) = default;
JsonObject& JsonObject::operator=(JsonObject&&) noexcept = default;
JsonObject::~JsonObject() = default;

std::size_t JsonObject::size() const { return members_.size(); }
bool JsonObject::empty() const { return members_.empty(); }

const JsonValue* JsonObject::find(std::string_view key) const {
  for (const JsonMember& m : members_) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

JsonValue* JsonObject::find(std::string_view key) {
  return const_cast<JsonValue*>(static_cast<const JsonObject*>(this)->find(key));
}

void JsonObject::set(std::string key, JsonValue value) {
  if (JsonValue* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  members_.push_back(JsonMember{std::move(key), std::move(value)});
}

void JsonObject::append_unchecked(std::string key, JsonValue value) {
  members_.push_back(JsonMember{std::move(key), std::move(value)});
}

bool JsonObject::erase(std::string_view key) {
  auto it = std::find_if(members_.begin(), members_.end(),
                         [&](const JsonMember& m) { return m.key == key; });
  if (it == members_.end()) return false;
  members_.erase(it);
  return true;
}

std::vector<const JsonMember*> JsonObject::sorted() const {
  std::vector<const JsonMember*> out;
  out.reserve(members_.size());
  for (const JsonMember& m : members_) out.push_back(&m);
  std::stable_sort(out.begin(), out.end(),
                   [](const JsonMember* a, const JsonMember* b) { return a->key < b->key; });
  return out;
}

namespace {

// Moves the children of a container value into the work list, leaving it shallow.
void take_children(JsonValue& value, std::vector<JsonValue>& out) {
  if (value.is_array()) {
    for (JsonValue& item : value.as_array()) out.push_back(std::move(item));
    value.as_array().clear();
  } else if (value.is_object()) {
    for (JsonMember& m : value.as_object().members()) out.push_back(std::move(m.value));
    value.as_object().members().clear();
  }
}

bool has_nested_container(const JsonValue& value) {
  auto nested = [](const JsonValue& v) { return v.is_array() || v.is_object(); };
  if (value.is_array()) {
    for (const JsonValue& item : value.as_array()) {
      if (nested(item)) return true;
    }
  } else if (value.is_object()) {
    for (const JsonMember& m : value.as_object().members()) {
      if (nested(m.value)) return true;
    }
  }
  return false;
}

}  // namespace

JsonValue::~JsonValue() {
  if (!has_nested_container(*this)) return;
  std::vector<JsonValue> pending;
  take_children(*this, pending);
  while (!pending.empty()) {
    JsonValue last = std::move(pending.back());
    pending.pop_back();
    take_children(last, pending);
  }
}

bool operator==(const JsonObject& a, const JsonObject& b) { return a.members_ == b.members_; }

void zeroize_json_value(JsonValue& value) {
  switch (value.kind()) {
    case JsonKind::kString: {
      std::string& s = value.as_string();
      secure_wipe(s.data(), s.capacity());
      s.clear();
      break;
    }
    case JsonKind::kArray:
      for (JsonValue& item : value.as_array()) zeroize_json_value(item);
      break;
    case JsonKind::kObject:
      for (JsonMember& m : value.as_object().members()) zeroize_json_value(m.value);
      break;
    default:
      break;
  }
}

}  // namespace quillbox::json
