#include "store/entries/entry_summaries.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "crypto/age/age_file.hpp"
#include "store/entries/entry_write.hpp"
#include "store/vault/unlocked_vault.hpp"
#include "testing/random_sources.hpp"
#include "testing/test_vault.hpp"

namespace quillbox::store {
namespace {

namespace fs = std::filesystem;
using test::TestVault;

void write(const TestVault& v, std::string_view name, std::string_view json) {
  auto written =
      write_entry(*v.store, name, test::entry_from_json(json), v.identity, "2024-05-01T10:00:00Z");
  ASSERT_TRUE(written.has_value()) << name << ": " << written.error().display();
}

// Each view as the fields a listing shows, or the read error.
std::vector<std::string> listing(const TestVault& v) {
  UnlockedVault vault(*v.store, v.identity);
  auto names = vault.list_entry_names_counted();
  EXPECT_TRUE(names.has_value());
  std::vector<std::string> shown;
  auto views = vault.load_entry_views_counted(*names);
  for (std::size_t i = 0; i < views.size(); ++i) {
    std::string line = (*names)[i] + ":";
    if (!views[i]) {
      line += " error " + views[i].error().display();
    } else {
      for (const EntryViewField& field : views[i]->fields) line += " " + field.name;
      if (views[i]->auto_rotate) line += " (auto-rotate)";
    }
    shown.push_back(line);
  }
  return shown;
}

EntrySummaries stored(const TestVault& v) { return EntrySummaries::load(*v.store, v.identity); }

TEST(EntrySummaries, SealedFileOpensOnlyUnchangedAndUnderTheSameIdentities) {
  EntrySummary summary{"work/aws", {}, 4242, {}};
  summary.digest.fill(7);
  summary.view.path = "work/aws";
  summary.view.created = "2024-05-01T10:00:00Z";
  summary.view.version = -3;
  summary.view.expires_at = "2025-01-01T00:00:00Z";
  summary.view.auto_rotate = true;
  summary.view.fields = {{"notes", core::FieldKind::kOther, std::nullopt},
                         {"otp", core::FieldKind::kTotp, core::TotpParams{"SHA256", 8, 60}},
                         {"scan", core::FieldKind::kAttachment, std::nullopt}};
  EntrySummaries summaries;
  summaries.record("entries/work/aws.age", summary);
  summaries.record("entries/plain.age", EntrySummary{"plain", {}, 0, {}});
  test::CountingRandom random;
  crypto::IdentityList identity = test::fixture_identity();
  Bytes file = summaries.seal(identity, random).value();

  auto opened = EntrySummaries::open(file, identity);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->items(), summaries.items());
  EXPECT_FALSE(opened->changed());

  auto changed = [&](std::size_t at) {
    Bytes copy = file;
    copy[at] ^= 1;
    return copy;
  };
  crypto::IdentityList other = test::fixture_identity(test::kAgeSecondIdentity);
  std::vector<crypto::Identity> extras;
  extras.push_back(other.primary().clone());
  crypto::IdentityList with_extra(identity.primary().clone(), std::move(extras));
  struct Case {
    const char* what;
    Bytes bytes;
    const crypto::IdentityList& identity;
  } const refused[] = {
      {"another identity", file, other},
      {"an extra identity more", file, with_extra},
      {"the format byte changed", changed(0), identity},
      {"the salt changed", changed(5), identity},
      {"a sealed byte changed", changed(file.size() / 2), identity},
      {"cut short", Bytes(file.begin(), file.end() - 1), identity},
      {"empty", Bytes{}, identity},
  };
  for (const Case& c : refused) {
    EXPECT_FALSE(EntrySummaries::open(c.bytes, c.identity).has_value()) << c.what;
  }
}

// A file read back keeps the records it had where nothing replaced or dropped them, in path
// order among the ones recorded since.
TEST(EntrySummaries, StoredAndRecordedSummariesAreWrittenTogetherInPathOrder) {
  auto summary = [](std::string name, std::uint64_t charge) {
    EntrySummary made{std::move(name), {}, charge, {}};
    made.digest.fill(static_cast<std::uint8_t>(charge));
    made.view.path = made.name;
    made.view.fields = {{"f" + std::to_string(charge), core::FieldKind::kText, std::nullopt}};
    return made;
  };
  test::CountingRandom random;
  crypto::IdentityList identity = test::fixture_identity();
  EntrySummaries first;
  for (const char* name : {"e", "a", "c", "g"}) {
    first.record("entries/" + std::string(name) + ".age", summary(name, name[0]));
  }
  EntrySummaries opened =
      EntrySummaries::open(first.seal(identity, random).value(), identity).value();
  opened.record("entries/b.age", summary("b", 2));
  opened.record("entries/c.age", summary("c", 3));
  opened.record("entries/h.age", summary("h", 8));
  const std::vector<std::string> held = {"entries/a.age", "entries/b.age", "entries/c.age",
                                         "entries/g.age", "entries/h.age"};
  opened.keep_only(held);
  EXPECT_TRUE(opened.changed());
  auto written = EntrySummaries::open(opened.seal(identity, random).value(), identity);
  ASSERT_TRUE(written.has_value());
  std::map<std::string, EntrySummary, std::less<>> expected = {
      {"entries/a.age", summary("a", 'a')}, {"entries/b.age", summary("b", 2)},
      {"entries/c.age", summary("c", 3)},   {"entries/g.age", summary("g", 'g')},
      {"entries/h.age", summary("h", 8)},
  };
  EXPECT_EQ(written->items(), expected);
  EXPECT_EQ(opened.items(), expected);
  auto known = written->match("entries/g.age", "g", summary("g", 'g').digest);
  ASSERT_TRUE(known.has_value());
  EXPECT_EQ(known->charge, std::uint64_t{'g'});
  EXPECT_EQ(known->view, summary("g", 'g').view);
  EXPECT_FALSE(written->match("entries/g.age", "other", summary("g", 'g').digest));
  EXPECT_FALSE(written->match("entries/e.age", "e", summary("e", 'e').digest)) << "dropped";
}

// A summary stands for exactly the bytes it was made from: a listing takes it while the file is
// unchanged, and decrypts a file that was rewritten, swapped for another entry's file, damaged
// or sealed by someone else, as it would without summaries.
TEST(EntrySummaries, ListingTakesASummaryOnlyForTheBytesItWasMadeFrom) {
  TestVault v;
  write(v, "work/aws", R"({"data":{"key":"a","secret":"b"}})");
  write(v, "work/gh", R"({"data":{"token":"t"},"secret_meta":{"auto_rotate":true}})");
  write(v, "mail", R"({"data":{"password":"p"}})");
  test::write_file(v.at("entries/broken.age"), "not an age file");
  std::vector<std::string> decrypted = listing(v);
  EXPECT_EQ(decrypted,
            (std::vector<std::string>{
                "broken: error entry ciphertext is invalid: malformed age envelope",
                "mail: password", "work/aws: key secret", "work/gh: token (auto-rotate)"}));
  EntrySummaries learned = stored(v);
  std::vector<std::string> recorded;
  for (const auto& [relative, summary] : learned.items()) recorded.push_back(relative);
  EXPECT_EQ(recorded, (std::vector<std::string>{"entries/mail.age", "entries/work/aws.age",
                                                "entries/work/gh.age"}))
      << "failed reads are never recorded";
  EXPECT_EQ(listing(v), decrypted);

  // A summary sealed under the vault's identity is believed for its file's bytes: proof that the
  // listing reads it instead of decrypting.
  EntrySummary planted = learned.items().at("entries/mail.age");
  planted.view.fields.push_back({"planted", core::FieldKind::kText, std::nullopt});
  learned.record("entries/mail.age", planted);
  learned.save(*v.store, v.identity);
  EXPECT_EQ(listing(v)[1], "mail: password planted");

  // Every other file now: another entry's file copied over it, rewritten in place at the same
  // size and time, sealed to a key that is not the vault's.
  fs::copy_file(v.at("entries/work/gh.age"), v.at("entries/mail.age"),
                fs::copy_options::overwrite_existing);
  std::string aws = test::read_file(v.at("entries/work/aws.age"));
  auto aws_time = fs::last_write_time(v.at("entries/work/aws.age"));
  aws[aws.size() - 5] ^= 1;
  test::write_file(v.at("entries/work/aws.age"), aws);
  fs::last_write_time(v.at("entries/work/aws.age"), aws_time);
  crypto::Recipient other = test::fixture_identity(test::kAgeSecondIdentity).primary().recipient();
  auto foreign =
      crypto::encrypt_to_recipients(as_bytes(R"({"data":{"x":"y"}})"), std::vector{other});
  test::write_file(v.at("entries/work/gh.age"), as_text(foreign.value()));

  std::vector<std::string> changed = listing(v);
  EXPECT_EQ(changed[1], "mail: token (auto-rotate)");
  EXPECT_TRUE(changed[2].starts_with("work/aws: error entry ciphertext is invalid")) << changed[2];
  EXPECT_TRUE(changed[3].starts_with("work/gh: error entry ciphertext is invalid")) << changed[3];
  fs::remove(v.at(kEntrySummariesName));
  EXPECT_EQ(listing(v), changed) << "without summaries";
}

TEST(EntrySummaries, ListingForgetsRemovedFilesAndKeepsTheOnesItDidNotRead) {
  TestVault v;
  write(v, "a", R"({"data":{"x":"1"}})");
  write(v, "b", R"({"data":{"x":"2"}})");
  write(v, "c", R"({"data":{"x":"3"}})");
  listing(v);
  ASSERT_EQ(stored(v).items().size(), 3u);

  fs::remove(v.at("entries/c.age"));
  {
    // Only "a" read: "b" keeps its summary, the removed file's is dropped.
    UnlockedVault vault(*v.store, v.identity);
    ASSERT_TRUE(vault.list_entry_names_counted().has_value());
    std::vector<std::string> only_a = {"a"};
    vault.load_entry_views_counted(only_a);
  }
  std::vector<std::string> kept;
  EntrySummaries after = stored(v);
  for (const auto& [relative, summary] : after.items()) kept.push_back(relative);
  EXPECT_EQ(kept, (std::vector<std::string>{"entries/a.age", "entries/b.age"}));
}

TEST(EntrySummaries, AnUnreadableFileCountsAsNoneAndIsReplaced) {
  TestVault v;
  write(v, "a", R"({"data":{"x":"1"}})");
  test::write_file(v.at(kEntrySummariesName), "damaged");
  EXPECT_EQ(listing(v), std::vector<std::string>{"a: x"});
  EXPECT_EQ(stored(v).items().size(), 1u);
  fs::remove(v.at(kEntrySummariesName));
  fs::create_directory(v.at(kEntrySummariesName));
  EXPECT_EQ(listing(v), std::vector<std::string>{"a: x"}) << "a directory in its place";
}

}  // namespace
}  // namespace quillbox::store
