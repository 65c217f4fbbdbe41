// A few entries for store tests that check every entry of a vault after an operation: their
// names, their data, writing them and checking that each still reads back as it was written.
// Header-only, like test_vault.hpp.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/age/identities.hpp"
#include "store/entries/entry_read.hpp"
#include "store/entries/entry_write.hpp"
#include "store/vault/vault_store.hpp"
#include "testing/test_vault.hpp"

namespace quillbox::test {

struct SampleEntry {
  const char* name;
  const char* json;
};

inline constexpr SampleEntry kSampleEntries[] = {
    {"github", R"({"data":{"password":"hunter2","user":"ada"}})"},
    {"work/aws", R"({"data":{"access_key":"AKIA0000","secret":"s3cr3t"}})"},
    {"notes", R"({"data":{"text":"Remember the milk"}})"},
};

inline constexpr std::string_view kSampleWriteTime = "2024-05-01T10:00:00Z";

// Writes every sample through the store, in the vault's layout.
inline void write_sample_entries(const TestVault& vault) {
  for (const SampleEntry& sample : kSampleEntries) {
    auto written = store::write_entry(*vault.store, sample.name, entry_from_json(sample.json),
                                      vault.identity, kSampleWriteTime);
    EXPECT_TRUE(written) << sample.name << ": " << written.error().display();
  }
}

// Every sample reads back by name with the data it was written with.
inline void expect_sample_entries(const store::VaultStore& store,
                                  const crypto::IdentityList& identity, std::string_view label) {
  for (const SampleEntry& sample : kSampleEntries) {
    store::SharedReadBudget budget;
    auto entry = store::load_entry(store, sample.name, identity, budget);
    ASSERT_TRUE(entry) << label << ": " << sample.name << ": " << entry.error().display();
    EXPECT_EQ(entry->data, entry_from_json(sample.json).data) << label << ": " << sample.name;
  }
}

// The logical name of every entry file in the vault: the name a file holds, else the one its
// path gives. Every file must open with the identity.
inline std::set<std::string> names_in_entry_files(const store::VaultStore& store,
                                                  const crypto::IdentityList& identity,
                                                  std::string_view label) {
  std::set<std::string> names;
  auto files = store::list_entry_files(store);
  EXPECT_TRUE(files) << label << ": " << files.error().display();
  if (!files) return names;
  store::SharedReadBudget budget;
  for (const store::EntryLocation& file : *files) {
    auto entry = store::read_location_admitted(store, file, identity, budget);
    EXPECT_TRUE(entry) << label << ": " << file.relative << ": " << entry.error().display();
    if (entry) names.insert(entry->path.empty() ? file.name : entry->path);
  }
  return names;
}

// An entry file of the earliest layout, at the vault root ("work/aws.age"), sealed to the vault
// identity.
inline void write_root_entry(const TestVault& vault, std::string_view name, std::string_view json) {
  std::vector<crypto::Recipient> own = {
      crypto::parse_recipient(crypto::identity_to_recipient(vault.identity)).value()};
  auto sealed = store::encrypt_entry(name, entry_from_json(json), own);
  ASSERT_TRUE(sealed) << sealed.error().display();
  std::filesystem::path file = vault.at(std::string(name) + ".age");
  std::filesystem::create_directories(file.parent_path());
  write_file(file, std::string(as_text(sealed->span())));
}

}  // namespace quillbox::test
