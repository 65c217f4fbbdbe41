#include "store/entries/entry.hpp"

namespace quillbox::store {

EntryData& EntryData::operator=(const EntryData& other) {
  if (this != &other) {
    clear();
    fields_ = other.fields_;
  }
  return *this;
}

EntryData& EntryData::operator=(EntryData&& other) noexcept {
  if (this != &other) {
    clear();
    fields_ = std::move(other.fields_);
    other.fields_.clear();
  }
  return *this;
}

const json::JsonValue* EntryData::find(std::string_view name) const {
  auto it = fields_.find(name);
  return it == fields_.end() ? nullptr : &it->second;
}

json::JsonValue* EntryData::find(std::string_view name) {
  auto it = fields_.find(name);
  return it == fields_.end() ? nullptr : &it->second;
}

void EntryData::set(std::string name, json::JsonValue value) {
  auto it = fields_.find(name);
  if (it == fields_.end()) {
    fields_.emplace(std::move(name), std::move(value));
    return;
  }
  json::zeroize_json_value(it->second);
  it->second = std::move(value);
}

bool EntryData::erase(std::string_view name) {
  auto it = fields_.find(name);
  if (it == fields_.end()) return false;
  json::zeroize_json_value(it->second);
  fields_.erase(it);
  return true;
}

void EntryData::clear() {
  for (auto& [name, value] : fields_) json::zeroize_json_value(value);
  fields_.clear();
}

}  // namespace quillbox::store
