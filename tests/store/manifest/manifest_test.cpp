#include "store/manifest/manifest.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "crypto/age/age_file.hpp"
#include "store/entries/entry_names.hpp"
#include "store/entries/entry_read.hpp"
#include "store/entries/entry_write.hpp"
#include "store/manifest/manifest_verify.hpp"
#include "store/store_clock.hpp"
#include "testing/test_clock.hpp"
#include "testing/test_vault.hpp"

namespace quillbox::store {
// Readable failure messages.
void PrintTo(const VerifyReport& r, std::ostream* out) {
  *out << "missing " << testing::PrintToString(r.missing) << " tampered "
       << testing::PrintToString(r.tampered) << " unknown " << testing::PrintToString(r.unknown)
       << " matched " << r.matched;
}

namespace {

namespace fs = std::filesystem;
using test::TestVault;

constexpr std::string_view kNow = "2024-05-01T10:00:00Z";

void write(const TestVault& v, std::string_view name, std::string_view password = "hunter2",
           const SessionClock& clock = system_clock()) {
  Entry entry = test::entry_from_json(R"({"data":{"password":")" + std::string(password) + "\"}}");
  WriteServices services{.clock = &clock};
  auto written = write_entry(*v.store, name, entry, v.identity, kNow, std::nullopt, services);
  ASSERT_TRUE(written.has_value()) << name << ": " << written.error().display();
}

Manifest read(const TestVault& v) {
  auto manifest = read_manifest(*v.store, v.identity);
  EXPECT_TRUE(manifest.has_value()) << manifest.error().display();
  return manifest.value_or(Manifest{});
}

std::string relative_of(const TestVault& v, std::string_view name) {
  return compute_entry_storage_path(*v.store, name, v.identity)
      .value()
      .substr(v.store->root().size() + 1);
}

TEST(Manifest, FirstWriteCreatesItLaterChangesCountUp) {
  TestVault v;
  auto missing = read_manifest(*v.store, v.identity);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(is_manifest_missing(missing.error()));

  // A removal never creates a manifest.
  test::write_file(v.at("entries/old.age"), "x");
  ASSERT_TRUE(remove_entry(*v.store, "old", &v.identity).has_value());
  EXPECT_FALSE(fs::exists(v.at("manifest.age")));

  test::SteppingClock clock;  // 10:00:00, then one second per reading
  write(v, "work/aws", "hunter2", clock);
  Manifest first = read(v);
  EXPECT_EQ(first.version, 1u);
  EXPECT_EQ(first.generation, 1u);
  EXPECT_EQ(first.created, "2024-05-01T10:00:00Z");
  ASSERT_EQ(first.entries.size(), 1u);
  const ManifestEntry& item = first.entries.at("work/aws");
  std::string file = test::read_file(v.at("entries/work/aws.age"));
  EXPECT_EQ(item.sha256, hash_sha256_hex(as_bytes(file)));
  EXPECT_EQ(item.size, file.size());
  EXPECT_EQ(item.mtime, "2024-05-01T10:00:01Z");
  EXPECT_EQ(first.updated, "2024-05-01T10:00:02Z");

  // Removing a name the manifest does not list still rewrites it.
  test::write_file(v.at("entries/unlisted.age"), "x");
  ASSERT_TRUE(remove_entry(*v.store, "unlisted", &v.identity).has_value());
  EXPECT_EQ(read(v).generation, 2u);
  ASSERT_TRUE(remove_entry(*v.store, "work/aws", &v.identity).has_value());
  Manifest last = read(v);
  EXPECT_EQ(last.generation, 3u);
  EXPECT_TRUE(last.entries.empty());
  EXPECT_EQ(last.created, first.created);
}

TEST(Manifest, VersionAndEntryLimitOnWrite) {
  TestVault v;
  struct Case {
    std::uint64_t stored;
    std::uint64_t read_back;
  };
  for (Case c : {Case{0, 1}, Case{7, 7}}) {
    Manifest m;
    m.version = c.stored;
    ASSERT_TRUE(write_manifest(*v.store, m, v.identity).has_value());
    EXPECT_EQ(read(v).version, c.read_back) << c.stored;
  }

  Manifest big;
  for (std::size_t i = 0; i < kManifestEntryLimit; ++i) {
    big.entries.emplace(std::to_string(i), ManifestEntry{"h", 1, "m"});
  }
  EXPECT_TRUE(seal_manifest(*v.store, big, v.identity).has_value());
  big.entries.emplace("one more", ManifestEntry{"h", 1, "m"});
  auto refused = seal_manifest(*v.store, big, v.identity);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "invalid vault config: manifest entry count exceeds limit");
}

TEST(Manifest, UnreadableManifestsFailWithTheirCause) {
  TestVault v;
  auto seal = [&](std::string_view text) {
    std::vector<crypto::Recipient> to{v.identity.primary().recipient()};
    test::write_file(v.at("manifest.age"),
                     as_text(crypto::encrypt_to_recipients(as_bytes(text), to).value()));
  };
  seal(R"({"version":1,"version":1})");
  auto duplicate = read_manifest(*v.store, v.identity);
  ASSERT_FALSE(duplicate.has_value());
  // The errors name the manifest, not a configuration or an entry.
  EXPECT_EQ(duplicate.error().display(), "invalid " + v.at("manifest.age").string() +
                                             ": duplicate field `version` at line 1 column 22");

  test::write_file(v.at("manifest.age"), "not age");
  auto garbage = read_manifest(*v.store, v.identity);
  ASSERT_FALSE(garbage.has_value());
  EXPECT_EQ(garbage.error().kind, StoreErrorKind::kInvalidCiphertext);
  EXPECT_TRUE(garbage.error().display().starts_with("cannot decrypt " +
                                                    v.at("manifest.age").string() + ": "))
      << garbage.error().display();

  // A write cannot record itself in such a manifest, and still succeeds.
  write(v, "a");
  EXPECT_EQ(test::read_file(v.at("manifest.age")), "not age");
}

TEST(VerifyEntries, ReportsMissingTamperedAndUnknownFiles) {
  TestVault v;
  for (std::string_view name : {"a", "b", "c", "e"}) write(v, name);
  fs::remove(v.at("entries/b.age"));
  test::write_file(v.at("entries/c.age"), "changed behind the store's back");
  fs::create_directories(v.at("entries/sub"));
  test::write_file(v.at("entries/sub/d.age"), "unlisted");
  test::write_file(v.at("root.age"), "the earlier layout's root files are not checked");
  // A digest in upper case does not match.
  Manifest m = read(v);
  for (char& ch : m.entries.at("e").sha256) ch = static_cast<char>(std::toupper(ch));
  ASSERT_TRUE(write_manifest(*v.store, m, v.identity).has_value());

  auto report = verify_entries_against_manifest(*v.store, v.identity);
  ASSERT_TRUE(report.has_value()) << report.error().display();
  EXPECT_EQ(*report, (VerifyReport{{"b"}, {"c", "e"}, {"sub/d.age"}, 1}));
}

TEST(VerifyEntries, PseudonymizedUnknownFilesByTheirPaths) {
  TestVault v(true);
  write(v, "a");
  write(v, "b");
  Manifest m = read(v);
  m.entries.erase("b");
  ASSERT_TRUE(write_manifest(*v.store, m, v.identity).has_value());
  auto report = verify_entries_against_manifest(*v.store, v.identity);
  ASSERT_TRUE(report.has_value()) << report.error().display();
  std::string b = relative_of(v, "b").substr(std::string("entries/").size());
  EXPECT_EQ(*report, (VerifyReport{{}, {}, {b}, 1}));
}

TEST(RebuildManifest, RecreatesItFromTheEntryFiles) {
  for (bool pseudonymize : {false, true}) {
    SCOPED_TRACE(pseudonymize ? "pseudonymized" : "plain");
    TestVault v(pseudonymize);
    write(v, "a");
    write(v, "b/c");
    write(v, "b/c", "twice");
    test::write_file(v.at("legacy.age"), "root files take no part");
    ASSERT_EQ(read(v).generation, 3u);
    fs::remove(v.at("manifest.age"));

    auto rebuilt = lock_vault_for_verify(*v.store, v.identity);
    ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().display();
    Manifest m = read(v);
    EXPECT_EQ(m, *rebuilt);
    EXPECT_EQ(m.generation, 1u);
    ASSERT_EQ(m.entries.size(), 2u);
    fs::path file = v.at(relative_of(v, "b/c"));
    EXPECT_EQ(m.entries.at("b/c").sha256, hash_sha256_hex(as_bytes(test::read_file(file))));
    EXPECT_EQ(m.entries.at("b/c").size, fs::file_size(file));
    auto report = verify_entries_against_manifest(*v.store, v.identity);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(*report, (VerifyReport{{}, {}, {}, 2}));
  }
}

TEST(RebuildManifest, PseudonymizedFileUnderAnotherNameFailsAndKeepsTheOld) {
  TestVault v(true);
  write(v, "a");
  write(v, "b");
  fs::copy_file(v.at(relative_of(v, "a")), v.at(relative_of(v, "b")),
                fs::copy_options::overwrite_existing);
  std::string before = test::read_file(v.at("manifest.age"));
  auto rebuilt = lock_vault_for_verify(*v.store, v.identity);
  ASSERT_FALSE(rebuilt.has_value());
  EXPECT_EQ(rebuilt.error().display(),
            "invalid vault config: pseudonymized entry does not match its logical name");
  EXPECT_EQ(test::read_file(v.at("manifest.age")), before);
}

TEST(EnsureManifestCurrent, RebuildsAStaleManifestOfAPlainVault) {
  struct Case {
    std::string label;
    std::string config;
    std::uint64_t generation;  // of the stored manifest
    bool extra_file;
    bool rebuilt;
  };
  const Case cases[] = {
      {"current", "", 3, false, false},
      {"behind the configured generation", "  manifest_generation: 5\n", 3, false, true},
      {"ahead of the configured generation", "  manifest_generation: 2\n", 3, false, false},
      {"configured generation 0", "  manifest_generation: 0\n", 0, false, false},
      {"a file it does not list", "", 3, true, true},
  };
  for (const Case& c : cases) {
    TestVault v(test::TestVaultOptions{.vault_config = c.config});
    write(v, "a");
    Manifest m = read(v);
    m.generation = c.generation;
    ASSERT_TRUE(write_manifest(*v.store, m, v.identity).has_value());
    if (c.extra_file) test::write_file(v.at("entries/new.age"), "x");
    ensure_manifest_current(*v.store, v.identity);
    Manifest after = read(v);
    EXPECT_EQ(after.generation, c.rebuilt ? 1u : c.generation) << c.label;
    EXPECT_EQ(after.entries.contains("new"), c.extra_file) << c.label;
  }

  TestVault missing;
  write(missing, "a");
  fs::remove(missing.at("manifest.age"));
  ensure_manifest_current(*missing.store, missing.identity);
  EXPECT_EQ(read(missing).entries.size(), 1u);
}

TEST(ManifestStoragePaths, SkipsNamesThatHaveNone) {
  TestVault v;
  Manifest m;
  m.entries["a"] = {};
  m.entries["../b"] = {};
  m.entries["c/d"] = {};
  EXPECT_EQ(manifest_storage_paths(*v.store, m, v.identity),
            (std::vector<std::string>{v.store->root() + "/entries/a.age",
                                      v.store->root() + "/entries/c/d.age"}));
}

// Reports one byte less than the file holds, as if it grew after its status was read.
class GrowingFileOps final : public FileOps {
 public:
  SysResult<void> fstat(int fd, struct stat& out) override {
    auto status = FileOps::fstat(fd, out);
    if (status && shrink && S_ISREG(out.st_mode)) out.st_size -= 1;
    return status;
  }
  bool shrink = false;
};

TEST(DigestVaultFile, AFileThatGrowsExhaustsTheBudget) {
  GrowingFileOps ops;
  TestVault v({}, ops);
  test::write_file(v.at("entries/a.age"), "0123456789");
  test::write_file(v.at("entries/b.age"), "0123456789");
  SharedReadBudget budget;
  auto digest = digest_vault_file(*v.store, "entries/a.age", budget);
  ASSERT_TRUE(digest.has_value()) << digest.error().display();
  EXPECT_EQ(digest->sha256, hash_sha256_hex(as_bytes("0123456789")));
  EXPECT_EQ(digest->size, 10u);

  ops.shrink = true;
  auto grown = digest_vault_file(*v.store, "entries/a.age", budget);
  ASSERT_FALSE(grown.has_value());
  EXPECT_EQ(grown.error().kind, StoreErrorKind::kResourceLimit);
  ops.shrink = false;
  auto after = digest_vault_file(*v.store, "entries/b.age", budget);
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().kind, StoreErrorKind::kResourceLimit);
}

}  // namespace
}  // namespace quillbox::store
