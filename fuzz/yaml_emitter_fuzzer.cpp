// Writes the input text as a key and a value in several layouts and reads each document back:
// the emitter must never produce YAML that reads as anything but the text it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "json/go_value.hpp"
#include "yaml/emitter.hpp"
#include "yaml/events.hpp"
#include "yaml/scalar_resolve.hpp"

namespace {

using quillbox::json::GoValue;
namespace yaml = quillbox::yaml;

std::vector<std::string> read_scalars(std::string_view doc) {
  std::vector<std::string> scalars;
  yaml::EventReader reader(doc);
  for (;;) {
    auto event = reader.next();
    if (!event) std::abort();
    if (event->kind == yaml::EventKind::StreamEnd) return scalars;
    if (event->kind != yaml::EventKind::Scalar) continue;
    if (event->scalar_style == yaml::ScalarStyle::Plain &&
        yaml::resolve_go_yaml_scalar(event->value).kind != yaml::ResolvedScalar::Kind::String) {
      std::abort();
    }
    scalars.push_back(event->value);
  }
}

GoValue member(const std::string& key, GoValue value) {
  return GoValue::mapping({{key, std::move(value)}});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Text that is not UTF-8 is written escaped and cannot read back byte for byte.
  if (!quillbox::is_valid_utf8(text)) return 0;
  const GoValue value = GoValue::string(text);
  const struct {
    GoValue doc;
    std::vector<std::string> scalars;
  } cases[] = {
      {member(text, value), {text, text}},
      {member("k", member(text, value)), {"k", text, text}},
      {member("k", GoValue::sequence({member(text, value)})), {"k", text, text}},
      {GoValue::sequence({GoValue::sequence({value})}), {text}},
      {value, {text}},
  };
  for (const auto& c : cases) {
    if (read_scalars(yaml::to_go_yaml_string(c.doc)) != c.scalars) std::abort();
  }
  return 0;
}
