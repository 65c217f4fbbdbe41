// Reading what the entry commands stored, for their end-to-end tests: the whole entry of a
// CliVault opened with its passphrase, its data as compact JSON, and a run of the built binary
// on a pseudo-terminal with the vault chosen. Header-only, for the command layer's tests.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/writer.hpp"
#include "store/entries/entry_read.hpp"
#include "store/vault/read_budget.hpp"
#include "testing/cli_vault.hpp"
#include "testing/pty.hpp"

namespace quillbox::test {

// The stored entry, or nothing when it cannot be read (the read error is reported).
inline std::optional<store::Entry> stored_entry(const CliVault& vault, std::string_view name) {
  auto store = store::open_vault_store_read_only(vault.dir().string());
  if (!store) {
    ADD_FAILURE() << store.error().display();
    return std::nullopt;
  }
  store::SharedReadBudget budget;
  auto entry = store::load_entry(*store, name, vault.identity(), budget);
  if (!entry) return std::nullopt;
  return std::move(*entry);
}

// The entry's data as one compact JSON object, members in name order; "" when it is missing.
inline std::string stored_data(const CliVault& vault, std::string_view name) {
  std::optional<store::Entry> entry = stored_entry(vault, name);
  if (!entry) return "";
  json::JsonWriter writer(json::JsonEscaping::kStandard);
  writer.begin_object();
  for (const auto& [field, value] : entry->data) {
    writer.key(field);
    writer.value(value);
  }
  writer.end_object();
  return writer.take();
}

// The command on a terminal of its own, in the vault's home with the passphrase allowed from
// the environment, answering the prompts.
inline RunResult run_vault_command_in_pty(const CliVault& vault,
                                          const std::vector<std::string>& words,
                                          const std::vector<PtyExchange>& exchanges) {
  std::vector<std::string> argv = {"env",
                                   "-u",
                                   "XDG_CONFIG_HOME",
                                   "-u",
                                   "XDG_DATA_HOME",
                                   "-u",
                                   "XDG_CACHE_HOME",
                                   "-u",
                                   "QUILLBOX_PROFILE",
                                   "-u",
                                   "QUILLBOX_AGENT",
                                   "HOME=" + vault.home().home().string(),
                                   "QUILLBOX_TEST_KEYRING=memory"};
  for (const std::string& var : vault.env(CliVault::passphrase_env(kVaultPassphrase))) {
    argv.push_back(var);
  }
  argv.push_back(QUILLBOX_BINARY);
  argv.insert(argv.end(), words.begin(), words.end());
  return run_in_pty(argv, exchanges);
}

}  // namespace quillbox::test
