#include "yaml/value.hpp"

#include <charconv>
#include <cmath>

namespace quillbox::yaml {

Value Value::boolean(bool value) {
  Value v;
  v.kind_ = Kind::Bool;
  v.bool_ = value;
  return v;
}

Value Value::integer(std::int64_t value) {
  Value v;
  v.kind_ = Kind::Int;
  v.int_ = value;
  return v;
}

Value Value::unsigned_integer(std::uint64_t value) {
  Value v;
  v.kind_ = Kind::Uint;
  v.uint_ = value;
  return v;
}

Value Value::floating(double value) {
  Value v;
  v.kind_ = Kind::Float;
  v.float_ = value;
  return v;
}

Value Value::string(std::string value) {
  Value v;
  v.kind_ = Kind::String;
  v.text_ = std::move(value);
  return v;
}

Value Value::sequence(std::vector<Value> items) {
  Value v;
  v.kind_ = Kind::Sequence;
  v.children_ = std::move(items);
  return v;
}

Value Value::mapping() {
  Value v;
  v.kind_ = Kind::Mapping;
  return v;
}

Value Value::tagged(std::string tag, Value inner) {
  Value v;
  v.kind_ = Kind::Tagged;
  v.text_ = std::move(tag);
  v.children_.push_back(std::move(inner));
  return v;
}

void Value::insert(Value key, Value value) {
  children_.push_back(std::move(key));
  children_.push_back(std::move(value));
}

const Value* Value::find(std::string_view key) const {
  if (kind_ != Kind::Mapping) return nullptr;
  for (std::size_t i = entry_count(); i-- > 0;) {
    const Value& k = key_at(i).untagged();
    if (k.kind_ == Kind::String && k.text_ == key) return &value_at(i);
  }
  return nullptr;
}

const Value* Value::find_null_key() const {
  if (kind_ != Kind::Mapping) return nullptr;
  for (std::size_t i = entry_count(); i-- > 0;) {
    if (key_at(i).is_null()) return &value_at(i);
  }
  return nullptr;
}

const Value& Value::untagged() const {
  const Value* v = this;
  while (v->kind_ == Kind::Tagged) v = &v->children_[0];
  return *v;
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Value::Kind::Null:
      return true;
    case Value::Kind::Bool:
      return a.bool_ == b.bool_;
    case Value::Kind::Int:
      return a.int_ == b.int_;
    case Value::Kind::Uint:
      return a.uint_ == b.uint_;
    case Value::Kind::Float:
      return a.float_ == b.float_;
    case Value::Kind::String:
      return a.text_ == b.text_;
    case Value::Kind::Tagged:
      return a.text_ == b.text_ && a.children_ == b.children_;
    case Value::Kind::Sequence:
    case Value::Kind::Mapping:
      return a.children_ == b.children_;
  }
  return false;
}

namespace {

void describe_to(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      out += "null";
      return;
    case Value::Kind::Bool:
      out += v.as_bool() ? "true" : "false";
      return;
    case Value::Kind::Int:
      out += std::to_string(v.as_int());
      return;
    case Value::Kind::Uint:
      out += std::to_string(v.as_uint());
      return;
    case Value::Kind::Float: {
      if (std::isnan(v.as_float())) {
        out += ".nan";
      } else if (std::isinf(v.as_float())) {
        out += v.as_float() > 0 ? ".inf" : "-.inf";
      } else {
        char buffer[32];
        auto end = std::to_chars(buffer, buffer + sizeof buffer, v.as_float()).ptr;
        out.append(buffer, end);
        if (std::string_view(buffer, end).find_first_of(".e") == std::string_view::npos) {
          out += ".0";
        }
      }
      return;
    }
    case Value::Kind::String:
      out += '"';
      for (char c : v.text()) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
          out += "\\n";
          continue;
        }
        out += c;
      }
      out += '"';
      return;
    case Value::Kind::Sequence: {
      out += '[';
      for (std::size_t i = 0; i < v.items().size(); ++i) {
        if (i) out += ", ";
        describe_to(out, v.items()[i]);
      }
      out += ']';
      return;
    }
    case Value::Kind::Mapping: {
      out += '{';
      for (std::size_t i = 0; i < v.entry_count(); ++i) {
        if (i) out += ", ";
        describe_to(out, v.key_at(i));
        out += ": ";
        describe_to(out, v.value_at(i));
      }
      out += '}';
      return;
    }
    case Value::Kind::Tagged:
      out += v.text();
      out += ' ';
      describe_to(out, v.inner());
      return;
  }
}

}  // namespace

std::string describe_value(const Value& value) {
  std::string out;
  describe_to(out, value);
  return out;
}

}  // namespace quillbox::yaml
