#include "store/entries/entry_summaries.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "crypto/aead.hpp"
#include "crypto/age/age_file.hpp"
#include "crypto/age/identity_secrets.hpp"
#include "store/entries/entry_write.hpp"
#include "store/vault/unlocked_vault.hpp"
#include "testing/fault_file_ops.hpp"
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

constexpr std::int64_t kSecond = 1'000'000'000;

// A clock an hour ahead, to which every file a test has just written has settled.
std::int64_t an_hour_on() { return stamp_clock_ns() + 3600 * kSecond; }

// listing() as `list` and `find` read: walk and read ahead in one call, from the clock given.
std::vector<std::string> walked_listing(const TestVault& v,
                                        UnlockedVault::StampClock clock = an_hour_on) {
  UnlockedVault vault(*v.store, v.identity);
  vault.set_stamp_clock(clock);
  auto listed = vault.list_entry_views_counted([](std::string_view) { return true; },
                                               EntryViewDetail::kFields);
  EXPECT_TRUE(listed.has_value()) << listed.error().display();
  std::vector<std::string> shown;
  for (std::size_t i = 0; i < listed->views.size(); ++i) {
    const auto& view = listed->views[i];
    std::string line = listed->names[listed->read[i]] + ":";
    if (!view) {
      line += " error " + view.error().display();
    } else {
      for (const EntryViewField& field : view->fields) line += " " + field.name;
    }
    shown.push_back(line);
  }
  return shown;
}

FileStamp stamp_at(const TestVault& v, std::string_view relative) {
  struct stat status {};
  EXPECT_EQ(::lstat(v.at(relative).c_str(), &status), 0) << relative;
  return stamp_of(status);
}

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
  const std::vector<std::string_view> held = {"entries/a.age", "entries/b.age", "entries/c.age",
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

TEST(EntrySummaries, AStampIsTakenOnlyFromARegularFileSettledBeforeTheListing) {
  constexpr std::int64_t kStart = 1'700'000'000 * kSecond;
  auto status = [](mode_t mode, std::int64_t modified, std::int64_t changed) {
    struct stat made {};
    made.st_mode = mode;
    made.st_ino = 77;
    made.st_size = 2011;
    made.st_mtim = {static_cast<time_t>(modified / kSecond), modified % kSecond};
    made.st_ctim = {static_cast<time_t>(changed / kSecond), changed % kSecond};
    return made;
  };
  constexpr std::int64_t kLongAgo = kStart - 3600 * kSecond;
  constexpr std::int64_t kJustSettled = kStart - kStampSettleNs - 1;
  struct Case {
    const char* what;
    struct stat status;
    bool stamped;
  } const cases[] = {
      {"changed long ago", status(S_IFREG | 0600, kLongAgo, kLongAgo + 5), true},
      {"just settled", status(S_IFREG | 0600, kLongAgo, kJustSettled), true},
      {"changed within the settling time", status(S_IFREG | 0600, kLongAgo, kJustSettled + 1),
       false},
      {"modified within it, its change time long ago",
       status(S_IFREG | 0600, kStart - kSecond, kLongAgo), false},
      {"changed after the listing began", status(S_IFREG | 0600, kLongAgo, kStart + kSecond),
       false},
      {"a directory", status(S_IFDIR | 0700, kLongAgo, kLongAgo), false},
  };
  for (const Case& c : cases) {
    std::optional<FileStamp> stamp = settled_stamp(c.status, kStart);
    EXPECT_EQ(stamp.has_value(), c.stamped) << c.what;
    if (stamp) {
      EXPECT_EQ(*stamp, (FileStamp{77, 2011, kLongAgo,
                                   c.status.st_ctim.tv_sec * kSecond + c.status.st_ctim.tv_nsec}))
          << c.what;
    }
  }
}

// A file whose status is the stamp recorded with its summary is not read at all; a file changed
// in any way (its bytes rewritten at the same size with the modification time put back, another
// entry's file copied over it, a file with the old times renamed over it) is read and reported
// exactly as without summaries.
TEST(EntrySummaries, AStampStandsForTheBytesOnlyWhileTheFileIsUnchanged) {
  TestVault v;
  write(v, "work/aws", R"({"data":{"key":"a","secret":"b"}})");
  write(v, "work/gh", R"({"data":{"token":"t"}})");
  write(v, "mail", R"({"data":{"password":"p"}})");
  write(v, "ssh", R"({"data":{"passphrase":"q"}})");
  const std::vector<std::string> files = {"entries/mail.age", "entries/ssh.age",
                                          "entries/work/aws.age", "entries/work/gh.age"};
  auto stamps = [&] {
    std::vector<std::optional<FileStamp>> recorded;
    for (const auto& [relative, summary] : stored(v).items()) recorded.push_back(summary.stamp);
    return recorded;
  };
  const std::vector<std::string> decrypted = walked_listing(v);
  EXPECT_EQ(decrypted, (std::vector<std::string>{"mail: password", "ssh: passphrase",
                                                 "work/aws: key secret", "work/gh: token"}));
  // Files written a moment ago get no stamp, however often they are listed.
  EXPECT_EQ(walked_listing(v, stamp_clock_ns), decrypted);
  EXPECT_EQ(walked_listing(v, stamp_clock_ns), decrypted);
  EXPECT_EQ(stamps(), std::vector<std::optional<FileStamp>>(4)) << "none while unsettled";

  // Settled: the next listing reads the files, finds their digests known and stamps them.
  EXPECT_EQ(walked_listing(v), decrypted);
  std::vector<std::optional<FileStamp>> expected;
  for (const std::string& file : files) expected.emplace_back(stamp_at(v, file));
  EXPECT_EQ(stamps(), expected);

  // A summary sealed under the vault's identity is believed for its file's stamp, and no entry
  // file is opened: proof that the listing reads none.
  EntrySummaries learned = stored(v);
  for (const std::string& file : files) {
    EntrySummary planted = learned.items().at(file);
    planted.view.fields.push_back({"planted", core::FieldKind::kText, std::nullopt});
    learned.record(file, planted);
  }
  learned.save(*v.store, v.identity);
  test::FaultFileOps ops;
  v.reopen(ops);
  const std::vector<std::string> planted = {"mail: password planted", "ssh: passphrase planted",
                                            "work/aws: key secret planted",
                                            "work/gh: token planted"};
  EXPECT_EQ(walked_listing(v), planted);
  for (const std::string& call : ops.calls) {
    EXPECT_FALSE(call.starts_with("openat") && call.ends_with(".age")) << call;
  }
  v.reopen();

  // The clock said the files had settled; the changes must also come in a later tick of the file
  // system's clock than their writes, as they do once they have.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Every file but ssh.age changed, each keeping its size and modification time where it can.
  auto keep_time = [&](std::string_view relative, const std::function<void()>& change) {
    auto modified = fs::last_write_time(v.at(relative));
    change();
    fs::last_write_time(v.at(relative), modified);  // as `touch -d` would
  };
  keep_time("entries/work/aws.age", [&] {
    std::string aws = test::read_file(v.at("entries/work/aws.age"));
    aws[aws.size() - 5] ^= 1;
    test::write_file(v.at("entries/work/aws.age"), aws);
  });
  keep_time("entries/mail.age", [&] {
    fs::copy_file(v.at("entries/work/gh.age"), v.at("entries/mail.age"),
                  fs::copy_options::overwrite_existing);
  });
  keep_time("entries/work/gh.age", [&] {
    test::write_file(v.at("entries/work/gh.new"), test::read_file(v.at("entries/ssh.age")));
    fs::last_write_time(v.at("entries/work/gh.new"),
                        fs::last_write_time(v.at("entries/work/gh.age")));
    fs::rename(v.at("entries/work/gh.new"), v.at("entries/work/gh.age"));
  });
  std::vector<std::string> changed = walked_listing(v);
  EXPECT_EQ(changed[0], "mail: token") << "another entry's file";
  EXPECT_EQ(changed[1], "ssh: passphrase planted") << "the one file unchanged";
  EXPECT_TRUE(changed[2].starts_with("work/aws: error entry ciphertext is invalid")) << changed[2];
  EXPECT_EQ(changed[3], "work/gh: passphrase") << "a file renamed over it";
  fs::remove(v.at(kEntrySummariesName));
  changed[1] = "ssh: passphrase";
  EXPECT_EQ(walked_listing(v), changed) << "without summaries";
}

// Summaries written before files were stamped are read as they are, and written again with the
// stamps the next listing takes.
TEST(EntrySummaries, SummariesOfTheFirstFormatAreReadAndRestamped) {
  TestVault v;
  write(v, "mail", R"({"data":{"password":"p"}})");
  EXPECT_EQ(walked_listing(v), std::vector<std::string>{"mail: password"});
  EntrySummary summary = stored(v).items().at("entries/mail.age");
  summary.view.fields.push_back({"planted", core::FieldKind::kText, std::nullopt});

  // The first format: the records of today without their stamps, under the first label.
  Bytes records;
  auto u64 = [&](std::uint64_t value) {
    for (int i = 0; i < 8; ++i) records.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  auto text = [&](std::string_view value) {
    u64(value.size());
    records.insert(records.end(), value.begin(), value.end());
  };
  u64(1);
  text("entries/mail.age");
  text(summary.name);
  records.insert(records.end(), summary.digest.begin(), summary.digest.end());
  u64(summary.charge);
  text(summary.view.path);
  text(summary.view.created);
  text(summary.view.updated);
  u64(static_cast<std::uint64_t>(summary.view.version));
  records.push_back(0);  // no expiry
  records.push_back(0);  // no auto-rotation
  u64(summary.view.fields.size());
  for (const EntryViewField& field : summary.view.fields) {
    text(field.name);
    records.push_back(static_cast<std::uint8_t>(field.kind));
    records.push_back(0);  // no TOTP
  }
  Bytes file(1 + 16 + crypto::kAeadNonceSize + records.size() + crypto::kAeadTagSize, 9);
  file[0] = kEntrySummariesFirstFormat;
  SecretBytes key = crypto::identity_list_key(v.identity, std::span(file).subspan(1, 16),
                                              "quillbox/entry-summaries/v1");
  auto aead = crypto::Aead::create(crypto::AeadAlgorithm::kChaCha20Poly1305, key.span());
  ASSERT_TRUE(aead.has_value());
  ASSERT_TRUE(aead->seal(std::span(file).subspan(17, crypto::kAeadNonceSize), records,
                         std::span(file).first(17),
                         std::span(file).subspan(17 + crypto::kAeadNonceSize)));
  test::write_file(v.at(kEntrySummariesName), as_text(file));

  auto opened = EntrySummaries::open(file, v.identity);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->items().at("entries/mail.age"), summary);
  EXPECT_EQ(walked_listing(v), std::vector<std::string>{"mail: password planted"});
  std::string rewritten = test::read_file(v.at(kEntrySummariesName));
  EXPECT_EQ(rewritten[0], static_cast<char>(kEntrySummariesFormat));
  summary.stamp = stamp_at(v, "entries/mail.age");
  EXPECT_EQ(stored(v).items().at("entries/mail.age"), summary);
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
