// config.yaml secret handling and the migration journal on arbitrary bytes: no crash; a rewrite
// that succeeds leaves every rewritten key holding its reference; a masked view shows no
// secret-bearing value; a journal that reads writes back to a text that reads the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/config_secret_edit.hpp"
#include "core/config_secret_journal.hpp"
#include "core/config_secrets.hpp"
#include "core/secret_ref.hpp"
#include "yaml/value_reader.hpp"

using namespace quillbox;
using namespace quillbox::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto journal = read_secrets_journal(text)) {
    auto again = read_secrets_journal(write_secrets_journal(*journal));
    if (!again || !(*again == *journal)) std::abort();
  }

  (void)lookup_config_key(text, "agents.bot.token");
  (void)tag_yaml_merge_keys(text);
  if (auto masked = mask_config_secrets(text); masked && masked->has_value()) {
    auto records = classify_config_secrets(**masked);
    if (!records) std::abort();
    for (const ConfigSecretRecord& r : *records) {
      if (r.state == ConfigSecretState::kNonString) std::abort();
      if (r.state == ConfigSecretState::kPlaintext && r.value->view() != kConfigSecretMask) {
        std::abort();
      }
    }
  }

  auto secrets = find_plaintext_config_secrets(text);
  if (!secrets) return 0;
  std::vector<yaml::ScalarReplacement> replacements;
  for (const PlaintextConfigSecret& s : *secrets) {
    replacements.push_back({s.key, format_entry_secret_ref(s.path, s.field)});
  }
  auto rewritten = replace_config_secrets(text, replacements);
  if (!rewritten) return 0;
  auto value = yaml::read_yaml_value(*rewritten);
  if (!value) {
    if (value.error().kind != yaml::ReadError::Kind::NoDocument) std::abort();
    return 0;
  }
  for (const yaml::ScalarReplacement& r : replacements) {
    const yaml::Value* at = lookup_yaml_path(*value, r.path);
    if (at == nullptr || !at->is_string() || at->text() != r.value) std::abort();
  }
  return 0;
}
