#include "json/go_value.hpp"

#include "json/go_number.hpp"

namespace quillbox::json {

GoValue json_to_go_value(const JsonValue& value) {
  switch (value.kind()) {
    case JsonKind::kNull:
      return GoValue();
    case JsonKind::kBool:
      return GoValue::boolean(value.as_bool());
    case JsonKind::kNumber: {
      const std::string& text = value.as_number().text();
      if (auto i = parse_int64_text(text)) return GoValue::integer(*i);
      if (auto d = parse_finite_double(text)) return GoValue::floating(*d);
      return GoValue();
    }
    case JsonKind::kString:
      return GoValue::string(value.as_string());
    case JsonKind::kArray: {
      GoSequence items;
      items.reserve(value.as_array().size());
      for (const JsonValue& item : value.as_array()) items.push_back(json_to_go_value(item));
      return GoValue::sequence(std::move(items));
    }
    case JsonKind::kObject: {
      GoMapping members;
      for (const JsonMember* m : value.as_object().sorted()) {
        members.emplace_back(m->key, json_to_go_value(m->value));
      }
      return GoValue::mapping(std::move(members));
    }
  }
  return GoValue();
}

}  // namespace quillbox::json
