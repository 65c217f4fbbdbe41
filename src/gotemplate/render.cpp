#include "gotemplate/render.hpp"

#include <pthread.h>

#include <optional>
#include <type_traits>
#include <vector>

#include "gotemplate/executor.hpp"
#include "gotemplate/go_format.hpp"
#include "gotemplate/parser.hpp"
#include "json/go_number.hpp"

namespace quillbox::gotemplate {
namespace {

constexpr std::size_t kEngineStackSize = std::size_t{1} << 30;

struct RenderRequest {
  std::string_view name;
  std::string_view text;
  const RenderData* data;
  std::optional<Result<SecretString, TemplateError>> result;
};

void* engine_main(void* arg) {
  // Named from inside, so that no engine code runs under the caller's name.
  pthread_setname_np(pthread_self(), "gotemplate");
  auto* request = static_cast<RenderRequest*>(arg);
  try {
    request->result = parse_and_execute_template(request->name, request->text, *request->data);
  } catch (...) {
    // A broken invariant or an allocation refused: the caller sees only that the engine failed.
    request->result.reset();
  }
  return nullptr;
}

TemplateMapRef make_map(const auto& source) {
  std::vector<TemplateMap::Entry> entries;
  entries.reserve(source.size());
  for (const auto& [key, value] : source) {
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, SecretString>) {
      entries.push_back({TemplateBytes(key), TemplateBytes(value.view())});
    } else {
      entries.push_back({TemplateBytes(key), TemplateBytes(value)});
    }
  }
  return std::make_shared<const TemplateMap>(std::move(entries));
}

TemplateError wrap(std::string_view format, std::string_view name, std::string message) {
  const TemplateValue args[] = {make_string_value(name), TemplateValue::error(std::move(message))};
  return TemplateError{go_errorf(format, args)};
}

void append_json_v(FormatBuffer& out, const json::JsonValue& value) {
  switch (value.kind()) {
    case json::JsonKind::kNull:
      out.append("<nil>");
      return;
    case json::JsonKind::kBool:
      out.append(value.as_bool() ? "true" : "false");
      return;
    case json::JsonKind::kNumber:
      // Go decodes every JSON number into an interface as a float64; one too large reads as 0.
      out.append(json::format_go_float(
          json::parse_finite_double(value.as_number().text()).value_or(0), 'g', -1));
      return;
    case json::JsonKind::kString:
      out.append(value.as_string());
      return;
    case json::JsonKind::kArray: {
      out.push_back('[');
      bool first = true;
      for (const json::JsonValue& item : value.as_array()) {
        if (!first) out.push_back(' ');
        first = false;
        append_json_v(out, item);
      }
      out.push_back(']');
      return;
    }
    case json::JsonKind::kObject: {
      out.append("map[");
      bool first = true;
      for (const json::JsonMember* member : value.as_object().sorted()) {
        if (!first) out.push_back(' ');
        first = false;
        out.append(member->key);
        out.push_back(':');
        append_json_v(out, member->value);
      }
      out.push_back(']');
      return;
    }
  }
}

}  // namespace

Result<SecretString, TemplateError> parse_and_execute_template(std::string_view template_name,
                                                               std::string_view template_text,
                                                               const RenderData& data) {
  ParseOptions parse_options;
  parse_options.stack_budget = kEngineStackBudget;
  auto set = parse_template_set(template_name, template_text, parse_options);
  if (!set) return unexpected(wrap("parse template %q: %w", template_name, set.error()));

  auto record = std::make_shared<TemplateRecord>();
  record->name = TemplateBytes(data.Name);
  record->refs = make_map(data.Refs);
  record->values = make_map(data.Values);
  ExecOptions exec_options;
  exec_options.stack_budget = kEngineStackBudget;
  auto output =
      execute_template(*set, template_name, TemplateValue::record(std::move(record)), exec_options);
  if (!output) return unexpected(wrap("execute template %q: %w", template_name, output.error()));
  return std::move(*output);
}

Result<SecretString, TemplateError> render_go_template(std::string_view template_name,
                                                       std::string_view template_text,
                                                       const RenderData& data) {
  RenderRequest request{template_name, template_text, &data, std::nullopt};
  pthread_attr_t attr;
  pthread_t thread;
  bool started = pthread_attr_init(&attr) == 0;
  if (started) {
    started = pthread_attr_setstacksize(&attr, kEngineStackSize) == 0 &&
              pthread_create(&thread, &attr, engine_main, &request) == 0;
    pthread_attr_destroy(&attr);
  }
  if (!started) return unexpected(TemplateError{"template engine could not start"});
  if (pthread_join(thread, nullptr) != 0 || !request.result) {
    return unexpected(TemplateError{"template engine failed"});
  }
  return std::move(*request.result);
}

SecretString format_go_template_value(const json::JsonValue& value) {
  FormatBuffer out;
  append_json_v(out, value);
  return out.take();
}

}  // namespace quillbox::gotemplate
