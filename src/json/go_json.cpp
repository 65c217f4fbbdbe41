#include "json/go_json.hpp"

#include "json/go_number.hpp"

namespace quillbox::json {
namespace {

void write_string_list(JsonWriter& w, std::string_view name,
                       const std::vector<std::string>& items) {
  if (items.empty()) return;
  w.key(name);
  w.begin_array();
  for (const std::string& item : items) w.string(item);
  w.end_array();
}

void indent(std::string& out, unsigned depth) {
  out.append(2 * static_cast<std::size_t>(depth), ' ');
}

}  // namespace

std::string to_go_json_string(const JsonValue& value) {
  GoJsonFormatter w;
  w.value(value, MemberOrder::kSorted);
  return w.take();
}

std::string go_json_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_json_string(out, text, JsonEscaping::kGoHtmlSafe);
  return out;
}

void write_go_json_indented(const OrderedJson& node, unsigned depth, std::string& out,
                            JsonEscaping escaping) {
  if (const auto* leaf = std::get_if<JsonValue>(&node.data_)) {
    JsonWriter w(escaping);
    w.value(*leaf, MemberOrder::kSorted);
    out += w.buffer();
    return;
  }
  if (const auto* members = std::get_if<OrderedJson::Members>(&node.data_)) {
    if (members->empty()) {
      out += "{}";
      return;
    }
    out += "{\n";
    for (std::size_t i = 0; i < members->size(); ++i) {
      indent(out, depth + 1);
      append_json_string(out, (*members)[i].first, escaping);
      out += ": ";
      write_go_json_indented((*members)[i].second, depth + 1, out, escaping);
      out += i + 1 < members->size() ? ",\n" : "\n";
    }
    indent(out, depth);
    out.push_back('}');
    return;
  }
  const auto& items = std::get<OrderedJson::Items>(node.data_);
  if (items.empty()) {
    out += "[]";
    return;
  }
  out += "[\n";
  for (std::size_t i = 0; i < items.size(); ++i) {
    indent(out, depth + 1);
    write_go_json_indented(items[i], depth + 1, out, escaping);
    out += i + 1 < items.size() ? ",\n" : "\n";
  }
  indent(out, depth);
  out.push_back(']');
}

std::string go_html_escape_json_text(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (!in_string) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
      if (c == '"') in_string = true;
      out.push_back(c);
      continue;
    }
    switch (c) {
      case '"':
        in_string = false;
        out.push_back(c);
        break;
      case '\\':
        out.push_back(c);
        if (i + 1 < json.size()) out.push_back(json[++i]);
        break;
      case '&':
        out += "\\u0026";
        break;
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      default:
        if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < json.size() &&
            static_cast<unsigned char>(json[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(json[i + 2]) == 0xA8 ||
             static_cast<unsigned char>(json[i + 2]) == 0xA9)) {
          out += static_cast<unsigned char>(json[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
          i += 2;
          break;
        }
        out.push_back(c);
    }
  }
  return out;
}

void write_go_json_schema_value(const JsonValue& value, std::string& out) {
  switch (value.kind()) {
    case JsonKind::kNumber: {
      const JsonNumber& number = value.as_number();
      if (!number.is_integer()) {
        if (auto d = parse_finite_double(number.text())) {
          out += format_go_float64(*d);
          return;
        }
      }
      out += number.text();
      return;
    }
    case JsonKind::kArray: {
      out.push_back('[');
      bool first = true;
      for (const JsonValue& item : value.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        write_go_json_schema_value(item, out);
      }
      out.push_back(']');
      return;
    }
    case JsonKind::kObject: {
      out.push_back('{');
      bool first = true;
      for (const JsonMember* m : value.as_object().sorted()) {
        if (!first) out.push_back(',');
        first = false;
        append_json_string(out, m->key, JsonEscaping::kGoHtmlSafe);
        out.push_back(':');
        write_go_json_schema_value(m->value, out);
      }
      out.push_back('}');
      return;
    }
    default:
      out += to_go_json_string(value);
  }
}

std::string write_version_json(const VersionRecord& record) {
  GoJsonFormatter w;
  w.begin_object();
  w.key("tool");
  w.string(record.tool);
  w.key("version");
  w.string(record.version);
  w.key("schema_version");
  w.integer(record.schema_version);
  w.end_object();
  return w.take();
}

std::string encode_search_answer(const SearchAnswer& answer) {
  GoJsonFormatter w;
  w.begin_object();
  w.key("query");
  w.string(answer.query);
  w.key("answer");
  w.string(answer.answer);
  if (!answer.model.empty()) {
    w.key("model");
    w.string(answer.model);
  }
  write_string_list(w, "citations", answer.citations);
  w.end_object();
  return w.take();
}

std::string encode_search_answer_with_context(const AskAnswer& answer) {
  GoJsonFormatter w;
  w.begin_object();
  w.key("question");
  w.string(answer.question);
  w.key("answer");
  w.string(answer.answer);
  if (!answer.model.empty()) {
    w.key("model");
    w.string(answer.model);
  }
  write_string_list(w, "citations", answer.citations);
  write_string_list(w, "context", answer.context);
  w.end_object();
  return w.take();
}

}  // namespace quillbox::json
