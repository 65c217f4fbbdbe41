#include "json/writer.hpp"

#include <cassert>

#include "base/utf8.hpp"

namespace quillbox::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

void append_json_string(std::string& out, std::string_view text, JsonEscaping escaping) {
  bool html = escaping != JsonEscaping::kStandard;
  bool replace_invalid = escaping == JsonEscaping::kGoEncoder;
  out.push_back('"');
  std::size_t run_start = 0;
  auto flush = [&](std::size_t end) { out.append(text.substr(run_start, end - run_start)); };
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    const char* escape = nullptr;
    std::size_t skip = 1;
    switch (c) {
      case '"':
        escape = "\\\"";
        break;
      case '\\':
        escape = "\\\\";
        break;
      case '\b':
        escape = "\\b";
        break;
      case '\t':
        escape = "\\t";
        break;
      case '\n':
        escape = "\\n";
        break;
      case '\f':
        escape = "\\f";
        break;
      case '\r':
        escape = "\\r";
        break;
      case '&':
        escape = html ? "\\u0026" : nullptr;
        break;
      case '<':
        escape = html ? "\\u003c" : nullptr;
        break;
      case '>':
        escape = html ? "\\u003e" : nullptr;
        break;
      case 0xE2:
        // U+2028 and U+2029 end lines in JavaScript.
        if (html && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
          auto third = static_cast<unsigned char>(text[i + 2]);
          if (third == 0xA8) escape = "\\u2028", skip = 3;
          if (third == 0xA9) escape = "\\u2029", skip = 3;
        }
        break;
      default:
        break;
    }
    if (replace_invalid && c >= 0x80 && escape == nullptr) {
      std::size_t pos = i;
      if (decode_utf8(text, pos) == kInvalidUtf8) {
        escape = "\\ufffd";
      } else {
        i = pos - 1;
        continue;
      }
    }
    if (escape == nullptr && c >= 0x20) continue;
    flush(i);
    if (escape != nullptr) {
      out += escape;
    } else {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
    i += skip - 1;
    run_start = i + 1;
  }
  flush(text.size());
  out.push_back('"');
}

JsonWriter::JsonWriter(JsonEscaping escaping) : escaping_(escaping) { out_.reserve(128); }

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;
  if (has_items_.back()) out_.push_back(',');
  has_items_.back() = true;
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
}

void JsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void JsonWriter::integer(std::int64_t value) {
  before_value();
  out_ += std::to_string(value);
}

void JsonWriter::unsigned_integer(std::uint64_t value) {
  before_value();
  out_ += std::to_string(value);
}

void JsonWriter::number_text(std::string_view text) {
  before_value();
  out_.append(text);
}

void JsonWriter::string(std::string_view text) {
  before_value();
  append_json_string(out_, text, escaping_);
}

void JsonWriter::raw_value(std::string_view json) {
  before_value();
  out_.append(json);
}

void JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  has_items_.push_back(false);
}

void JsonWriter::end_array() {
  assert(!has_items_.empty() && !after_key_);
  has_items_.pop_back();
  out_.push_back(']');
}

void JsonWriter::begin_object() {
  before_value();
  out_.push_back('{');
  has_items_.push_back(false);
}

void JsonWriter::key(std::string_view name) {
  before_value();
  append_json_string(out_, name, escaping_);
  out_.push_back(':');
  after_key_ = true;
}

void JsonWriter::end_object() {
  assert(!has_items_.empty() && !after_key_);
  has_items_.pop_back();
  out_.push_back('}');
}

void JsonWriter::value(const JsonValue& v, MemberOrder order) {
  switch (v.kind()) {
    case JsonKind::kNull:
      null();
      break;
    case JsonKind::kBool:
      boolean(v.as_bool());
      break;
    case JsonKind::kNumber:
      number_text(v.as_number().text());
      break;
    case JsonKind::kString:
      string(v.as_string());
      break;
    case JsonKind::kArray:
      begin_array();
      for (const JsonValue& item : v.as_array()) value(item, order);
      end_array();
      break;
    case JsonKind::kObject:
      begin_object();
      if (order == MemberOrder::kSorted) {
        for (const JsonMember* m : v.as_object().sorted()) {
          key(m->key);
          value(m->value, order);
        }
      } else {
        for (const JsonMember& m : v.as_object().members()) {
          key(m.key);
          value(m.value, order);
        }
      }
      end_object();
      break;
  }
}

SecretString JsonWriter::take_secret(std::string_view suffix) {
  SecretString out;
  out.reserve(out_.size() + suffix.size());
  out.append(out_.data(), out_.size());
  out.append(suffix.data(), suffix.size());
  secure_wipe(out_.data(), out_.capacity());
  out_.clear();
  return out;
}

SecretBytes JsonWriter::take_secret_bytes() {
  SecretBytes out(as_bytes(out_));
  secure_wipe(out_.data(), out_.capacity());
  out_.clear();
  return out;
}

}  // namespace quillbox::json
