#include "store/entries/search.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "crypto/aead.hpp"
#include "crypto/mac.hpp"
#include "json/reader.hpp"
#include "store/entries/entry_names.hpp"
#include "store/entries/entry_write.hpp"
#include "store/entries/search_index.hpp"
#include "store/manifest/manifest.hpp"
#include "testing/random_sources.hpp"
#include "testing/sample_entries.hpp"
#include "testing/test_vault.hpp"

namespace quillbox::store {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TestVault;
using test::write_file;

std::vector<std::string> sample_names() { return {"github", "notes", "work/aws"}; }

void write(const TestVault& vault, std::string_view name, std::string_view json) {
  auto written = write_entry(*vault.store, name, test::entry_from_json(json), vault.identity,
                             test::kSampleWriteTime);
  ASSERT_TRUE(written) << written.error().display();
}

TEST(SearchEntries, ListsTheLogicalNamesInBothLayouts) {
  for (bool pseudonymize : {false, true}) {
    SCOPED_TRACE(pseudonymize ? "pseudonymized" : "plain");
    TestVault vault(pseudonymize);
    auto empty = search_entries(*vault.store, vault.identity);
    ASSERT_TRUE(empty) << empty.error().display();
    EXPECT_TRUE(empty->empty()) << "no entry files: the manifest is not needed";
    test::write_sample_entries(vault);
    auto names = search_entries(*vault.store, vault.identity);
    ASSERT_TRUE(names) << names.error().display();
    EXPECT_EQ(*names, sample_names());
    auto named = list_entries_by_name(*vault.store, vault.identity).value();
    const NamedEntry& aws = named.at("work/aws");
    EXPECT_EQ(aws.location.relative,
              entry_storage_relative("work/aws", pseudonymize, vault.identity).value());
    EXPECT_EQ(aws.manifest.has_value(), pseudonymize);
  }
}

TEST(SearchEntries, AFileBeneathEntriesWinsOverARootFile) {
  TestVault vault;
  write(vault, "work/aws", R"({"data":{"where":"entries"}})");
  test::write_root_entry(vault, "work/aws", R"({"data":{"where":"root"}})");
  test::write_root_entry(vault, "old", R"({"data":{}})");
  auto named = list_entries_by_name(*vault.store, vault.identity);
  ASSERT_TRUE(named) << named.error().display();
  ASSERT_EQ(named->size(), 2u);
  EXPECT_EQ(named->at("work/aws").location.relative, "entries/work/aws.age");
  EXPECT_FALSE(named->at("old").location.in_entries);
}

TEST(SearchEntries, APseudonymizedVaultNeedsANameManifestThatAccountsForEveryFile) {
  const std::string readable =
      "invalid vault config: pseudonymized search requires a readable name manifest";
  const std::string outside =
      "invalid vault config: pseudonymized search found an entry outside the name manifest";
  struct Case {
    const char* name;
    std::function<void(TestVault&)> damage;
    std::string message;  // empty: the listing works without the entry "notes"
  };
  const Case cases[] = {
      {"no manifest", [](TestVault& v) { fs::remove(v.at("manifest.age")); }, readable},
      {"manifest not decryptable", [](TestVault& v) { write_file(v.at("manifest.age"), "x"); },
       readable},
      {"stray file in a shard",
       [](TestVault& v) {
         fs::create_directories(v.at("entries/ab"));
         write_file(v.at("entries/ab/" + std::string(64, 'a') + ".age"), "stray");
       },
       outside},
      {"manifest name without a file",
       [&](TestVault& v) {
         fs::remove(v.at(entry_storage_relative("notes", true, v.identity).value()));
       },
       ""},
  };
  for (const Case& c : cases) {
    TestVault vault(true);
    test::write_sample_entries(vault);
    c.damage(vault);
    auto names = search_entries(*vault.store, vault.identity);
    if (c.message.empty()) {
      ASSERT_TRUE(names) << c.name << ": " << names.error().display();
      EXPECT_EQ(*names, (std::vector<std::string>{"github", "work/aws"})) << c.name;
      continue;
    }
    ASSERT_FALSE(names) << c.name;
    EXPECT_EQ(names.error().display(), c.message) << c.name;
  }
}

// The plaintext of a ".search-index" file, opened the way its format page describes.
std::string open_index(const TestVault& vault) {
  std::string file = read_file(vault.at(".search-index"));
  EXPECT_GT(file.size(), 17u + 12u + 16u);
  EXPECT_EQ(file[0], '\x01');
  ByteView bytes = as_bytes(file);
  ByteView salt = bytes.subspan(1, 16);
  SecretString secret = crypto::identity_secret_string(vault.identity);
  SecretBytes key =
      crypto::hkdf_sha256(as_bytes(secret.view()), salt, as_bytes("quillbox/search-index/v1"), 32);
  auto aead = crypto::Aead::create(crypto::AeadAlgorithm::kChaCha20Poly1305, key.span()).value();
  auto plain = aead.open(bytes.subspan(17, 12), bytes.subspan(29));
  EXPECT_TRUE(plain);
  return plain ? std::string(as_text(plain->span())) : std::string();
}

TEST(SearchIndexBuild, SealsTheTokensOfEveryEntryInBothLayouts) {
  for (bool pseudonymize : {false, true}) {
    SCOPED_TRACE(pseudonymize ? "pseudonymized" : "plain");
    TestVault vault(pseudonymize);
    test::write_sample_entries(vault);
    write(vault, "counters", R"({"data":{"n":1,"on":true}})");
    test::CountingRandom random;
    auto index = build_search_index(*vault.store, vault.identity, random);
    ASSERT_TRUE(index) << index.error().display();
    EXPECT_EQ(index->count, 4u);
    EXPECT_EQ(index->values.size(), 3u) << "an entry without text values is not indexed";
    std::string text = open_index(vault);
    EXPECT_EQ(text, R"({"v":{"github":["ada","hunter2"],"notes":["remember the milk"],)"
                    R"("work/aws":["akia0000","s3cr3t"]},"c":4,)"
                    R"("ps":{"counters":{},"github":{},"notes":{},"work/aws":{}},)"
                    R"("s":"AAECAwQFBgcICQoLDA0ODw=="})");
  }
}

TEST(SearchIndexBuild, FailuresLeaveThePreviousIndex) {
  {
    TestVault vault;
    test::write_sample_entries(vault);
    write_file(vault.at(".search-index"), "previous");
    test::FailingRandom random;
    auto index = build_search_index(*vault.store, vault.identity, random);
    ASSERT_FALSE(index);
    EXPECT_EQ(index.error().kind, StoreErrorKind::kWriteFailed);
    EXPECT_EQ(read_file(vault.at(".search-index")), "previous");
  }
  {
    TestVault vault;
    write(vault, "counters", R"({"data":{"n":1}})");
    write_file(vault.at("entries/broken.age"), "not an age file");
    write_file(vault.at(".search-index"), "previous");
    auto index = build_search_index(*vault.store, vault.identity);
    ASSERT_FALSE(index);
    EXPECT_EQ(index.error().display(), "search index build produced no entries");
    EXPECT_EQ(read_file(vault.at(".search-index")), "previous");
  }
  {
    // 700 names of 1000 bytes cost more than the index budget; nothing is decrypted first.
    TestVault vault;
    std::string part(249, 'n');
    for (int i = 0; i < 700; ++i) {
      std::string name =
          part + "/" + part + "/" + part + "/" + part.substr(0, 240) + std::to_string(1000 + i);
      fs::path file = vault.at("entries/" + name + ".age");
      fs::create_directories(file.parent_path());
      write_file(file, "x");
    }
    write_file(vault.at(".search-index"), "previous");
    auto index = build_search_index(*vault.store, vault.identity);
    ASSERT_FALSE(index);
    EXPECT_EQ(index.error().kind, StoreErrorKind::kResourceLimit);
    EXPECT_EQ(read_file(vault.at(".search-index")), "previous");
  }
}

}  // namespace
}  // namespace quillbox::store
