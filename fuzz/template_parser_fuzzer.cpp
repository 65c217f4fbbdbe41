// Template text from outside: the parser and the executor must end with a result or an error on
// any bytes, within their stack, step and output bounds.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "gotemplate/executor.hpp"
#include "gotemplate/parser.hpp"

using namespace quillbox::gotemplate;

namespace {

TemplateValue sample_data() {
  auto map = [](std::initializer_list<std::pair<std::string_view, std::string_view>> items) {
    std::vector<TemplateMap::Entry> entries;
    for (auto [key, value] : items) entries.push_back({TemplateBytes(key), TemplateBytes(value)});
    return std::make_shared<const TemplateMap>(std::move(entries));
  };
  auto record = std::make_shared<TemplateRecord>();
  record->name = TemplateBytes(std::string_view("app"));
  record->refs = map({{"API_KEY", "vault:app/key"}, {"DB", "vault:db"}});
  record->values = map({{"API_KEY", "s3cr\xff\"t"}, {"DB", "postgres://u:p@h/d"}});
  return TemplateValue::record(std::move(record));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ParseOptions parse_options;
  parse_options.stack_budget = 1 << 20;
  auto set = parse_template_set("fuzz", text, parse_options);
  if (!set) {
    if (!set.error().starts_with("template: fuzz:")) std::abort();
    return 0;
  }
  if (set->find("fuzz") == nullptr) std::abort();
  ExecOptions exec_options;
  exec_options.stack_budget = 1 << 20;
  exec_options.max_steps = 20000;
  exec_options.max_output = 1 << 16;
  auto out = execute_template(*set, "fuzz", sample_data(), exec_options);
  if (out && out->size() > exec_options.max_output) std::abort();
  if (!out && !out.error().starts_with("template: ")) std::abort();
  return 0;
}
