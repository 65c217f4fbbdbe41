#include "gotemplate/values.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/secret.hpp"

namespace quillbox::gotemplate {

struct TemplateBytes::Block {
  std::size_t refs;
  std::size_t size;
  char* data() { return reinterpret_cast<char*>(this + 1); }
};

TemplateBytes::TemplateBytes(std::string_view bytes) {
  if (bytes.empty()) return;
  void* memory = ::operator new(sizeof(Block) + bytes.size());
  block_ = new (memory) Block{1, bytes.size()};
  std::memcpy(block_->data(), bytes.data(), bytes.size());
}

TemplateBytes::TemplateBytes(const TemplateBytes& other) : block_(other.block_) {
  if (block_ != nullptr) ++block_->refs;
}

TemplateBytes& TemplateBytes::operator=(const TemplateBytes& other) {
  if (this == &other) return *this;
  if (other.block_ != nullptr) ++other.block_->refs;
  release();
  block_ = other.block_;
  return *this;
}

TemplateBytes& TemplateBytes::operator=(TemplateBytes&& other) noexcept {
  if (this != &other) {
    release();
    block_ = other.block_;
    other.block_ = nullptr;
  }
  return *this;
}

void TemplateBytes::release() {
  if (block_ == nullptr) return;
  if (--block_->refs == 0) {
    secure_wipe(block_->data(), block_->size);
    ::operator delete(block_);
  }
  block_ = nullptr;
}

std::string_view TemplateBytes::view() const {
  if (block_ == nullptr) return {};
  return {block_->data(), block_->size};
}

TemplateMap::TemplateMap(std::vector<Entry> entries) : entries_(std::move(entries)) {
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const Entry& a, const Entry& b) { return a.key.view() < b.key.view(); });
  // Of equal keys the last one given wins, as a later assignment to a Go map would.
  std::vector<Entry> unique;
  unique.reserve(entries_.size());
  for (Entry& e : entries_) {
    if (!unique.empty() && unique.back().key.view() == e.key.view()) {
      unique.back() = std::move(e);
    } else {
      unique.push_back(std::move(e));
    }
  }
  entries_ = std::move(unique);
}

const TemplateBytes* TemplateMap::find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, std::string_view k) { return e.key.view() < k; });
  if (it == entries_.end() || it->key.view() != key) return nullptr;
  return &it->value;
}

TemplateValue make_string_value(std::string_view bytes) {
  return TemplateValue::string(TemplateBytes(bytes));
}

std::string_view template_type_name(const TemplateValue& value) {
  switch (value.kind()) {
    case ValueKind::kNil:
      return {};
    case ValueKind::kBool:
      return "bool";
    case ValueKind::kInt:
      return "int";
    case ValueKind::kUint8:
      return "uint8";
    case ValueKind::kFloat64:
      return "float64";
    case ValueKind::kComplex128:
      return "complex128";
    case ValueKind::kString:
      return "string";
    case ValueKind::kMap:
      return "map[string]string";
    case ValueKind::kRecord:
      return "template.RenderData";
    case ValueKind::kError:
      return "*fmt.wrapError";
  }
  return {};
}

bool template_truth(const TemplateValue& value) {
  switch (value.kind()) {
    case ValueKind::kNil:
      return false;
    case ValueKind::kBool:
      return value.as_bool();
    case ValueKind::kInt:
      return value.as_int() != 0;
    case ValueKind::kUint8:
      return value.as_uint8() != 0;
    case ValueKind::kFloat64:
      return value.as_float64() != 0;  // NaN != 0 holds
    case ValueKind::kComplex128:
      return value.as_complex().real != 0 || value.as_complex().imag != 0;
    case ValueKind::kString:
      return !value.as_string().empty();
    case ValueKind::kMap:
      return value.as_map().size() != 0;
    case ValueKind::kRecord:
    case ValueKind::kError:
      return true;
  }
  return false;
}

}  // namespace quillbox::gotemplate
