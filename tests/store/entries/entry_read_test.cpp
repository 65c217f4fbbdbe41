#include "store/entries/entry_read.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "crypto/age/age_file.hpp"
#include "store/entries/entry_names.hpp"
#include "store/entries/entry_write.hpp"
#include "store/vault/read_admission.hpp"
#include "store/vault/unlocked_vault.hpp"
#include "store/vault/vault_files.hpp"
#include "testing/fault_file_ops.hpp"
#include "testing/test_vault.hpp"

namespace quillbox::store {
namespace {

namespace fs = std::filesystem;
using test::TestVault;

constexpr std::string_view kNow = "2024-05-01T10:00:00Z";

void write(const TestVault& v, std::string_view name, std::string_view password = "hunter2") {
  Entry entry = test::entry_from_json(R"({"data":{"password":")" + std::string(password) + "\"}}");
  auto written = write_entry(*v.store, name, entry, v.identity, kNow);
  ASSERT_TRUE(written.has_value()) << name << ": " << written.error().display();
}

// An entry file sealed by hand, with any text inside.
void write_sealed(const TestVault& v, std::string_view relative, std::string_view text) {
  std::vector<crypto::Recipient> to{v.identity.primary().recipient()};
  auto sealed = crypto::encrypt_to_recipients(as_bytes(text), to);
  ASSERT_TRUE(sealed.has_value());
  fs::create_directories(v.at(relative).parent_path());
  test::write_file(v.at(relative), as_text(*sealed));
}

std::string relative_of(const TestVault& v, std::string_view name) {
  return compute_entry_storage_path(*v.store, name, v.identity)
      .value()
      .substr(v.store->root().size() + 1);
}

EntryFingerprint fingerprint_of(const TestVault& v, std::string_view name) {
  auto bytes = read_entry_ciphertext(*v.store, name, v.identity);
  EXPECT_TRUE(bytes.has_value() && bytes->has_value()) << name;
  return entry_fingerprint((*bytes)->span());
}

std::string password_of(const Entry& entry) { return entry.data.find("password")->as_string(); }

TEST(LoadEntry, LooksUnderEntriesFirstThenAtTheRoot) {
  TestVault v;
  write(v, "work/aws", "new");
  write_sealed(v, "work/aws.age", R"({"data":{"password":"legacy"}})");
  write_sealed(v, "identity.age", R"({"data":{"password":"not an entry"}})");
  SharedReadBudget budget;

  auto current = load_entry(*v.store, "work/aws", v.identity, budget);
  ASSERT_TRUE(current.has_value()) << current.error().display();
  EXPECT_EQ(password_of(*current), "new");
  fs::remove(v.at("entries/work/aws.age"));
  auto legacy = load_entry(*v.store, "work/aws", v.identity, budget);
  ASSERT_TRUE(legacy.has_value()) << legacy.error().display();
  EXPECT_EQ(password_of(*legacy), "legacy");

  // "identity" has no root location: identity.age is never read as an entry.
  EXPECT_EQ(entry_locations(*v.store, "identity", v.identity).value().size(), 1u);
  auto identity = load_entry(*v.store, "identity", v.identity, budget);
  ASSERT_FALSE(identity.has_value());
  EXPECT_EQ(identity.error().display(), "entry not found: identity");

  test::write_file(v.at("entries/broken.age"), "age-encryption.org/v1\n");
  auto broken = load_entry(*v.store, "broken", v.identity, budget);
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().display().starts_with("entry ciphertext is invalid: "))
      << broken.error().display();
}

TEST(EntryLocationFromReference, AcceptsEntryFilesOnly) {
  TestVault v;
  struct Case {
    std::string reference;
    std::string name;  // empty: refused
    bool in_entries;
    std::string error;
  };
  const Case cases[] = {
      {"entries/work/aws.age", "work/aws", true, ""},
      {"work/aws.age", "work/aws", false, ""},
      {"entries/ab/cd.age", "ab/cd", true, ""},
      {"identity.age", "", false, "entry path \"identity.age\" is not valid"},
      {"manifest.age", "", false, "entry path \"manifest.age\" is not valid"},
      {"entries/notes.txt", "", false, "entry path \"entries/notes.txt\" is not valid"},
      {"entries/../x.age", "", false, "entry path \"../x\" is not valid"},
      {"/etc/x.age", "", false, "entry path \"/etc/x\" is not valid"},
  };
  for (const Case& c : cases) {
    auto location = entry_location_from_reference(*v.store, c.reference);
    if (c.name.empty()) {
      ASSERT_FALSE(location.has_value()) << c.reference;
      EXPECT_EQ(location.error().display(), c.error) << c.reference;
      continue;
    }
    ASSERT_TRUE(location.has_value()) << c.reference << ": " << location.error().display();
    EXPECT_EQ(*location, (EntryLocation{v.store->root() + "/" + c.reference, c.reference, c.name,
                                        c.in_entries}))
        << c.reference;
  }
}

TEST(ListEntries, SortedNamesInBothLayouts) {
  for (bool pseudonymize : {false, true}) {
    SCOPED_TRACE(pseudonymize ? "pseudonymized" : "plain");
    TestVault v(pseudonymize);
    for (std::string_view name : {"b", "a/x", "a-b", "c"}) write(v, name);
    // A pseudonymized file that does not say which entry it holds is left out.
    write_sealed(v, "entries/00/" + std::string(64, '0') + ".age", R"({"data":{}})");
    test::write_file(v.at("entries/notes.txt"), "not an entry");
    SharedReadBudget budget;
    auto names = list_entry_names(*v.store, v.identity, budget);
    ASSERT_TRUE(names.has_value()) << names.error().display();
    std::vector<std::string> expected = {"a-b", "a/x", "b", "c"};
    // A plain vault takes names from paths and opens no file.
    if (!pseudonymize) expected.push_back("00/" + std::string(64, '0'));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(*names, expected);

    // Approvals name pseudonymized entries by their files.
    auto references = list_entry_references(*v.store, v.identity);
    ASSERT_TRUE(references.has_value());
    if (pseudonymize) {
      EXPECT_EQ(references->size(), 5u);
      for (const std::string& r : *references) EXPECT_TRUE(is_pseudonymized_entry_path(r)) << r;
    } else {
      EXPECT_EQ(*references, expected);
    }
  }
}

TEST(ListEntryFiles, OrdersByNameThenPath) {
  TestVault v;
  write(v, "work/aws");
  write_sealed(v, "work/aws.age", R"({"data":{}})");  // the earlier layout's root file
  write(v, "work-x");
  auto files = list_entry_files(*v.store);
  ASSERT_TRUE(files.has_value());
  std::vector<std::string> relatives;
  for (const EntryLocation& f : *files) relatives.push_back(f.relative);
  EXPECT_EQ(relatives, (std::vector<std::string>{"entries/work-x.age", "entries/work/aws.age",
                                                 "work/aws.age"}));
}

TEST(ApprovedReads, HoldTheEntryToWhatWasApproved) {
  TestVault v;
  write(v, "a");
  write(v, "b");
  std::vector<ApprovedEntry> approved = {
      {"a", false, fingerprint_of(v, "a")}, {"b", false, fingerprint_of(v, "b")}, {"new", true, 0}};
  SharedReadBudget budget;
  auto read = [&](std::string_view name) {
    return read_entry_from_approved_set(
        *v.store, approved, {EntrySelector::Kind::kByName, std::string(name)}, v.identity, budget);
  };
  auto a = read("a");
  ASSERT_TRUE(a.has_value()) << a.error().display();
  EXPECT_EQ(a->fingerprint, approved[0].fingerprint);

  write(v, "a", "changed since");
  fs::remove(v.at("entries/b.age"));
  write(v, "new");
  for (std::string_view name : {"a", "b", "new", "unapproved"}) {
    auto refused = read(name);
    ASSERT_FALSE(refused.has_value()) << name;
    EXPECT_EQ(refused.error().display(),
              "entry_changed: entry changed while approval was pending: " + std::string(name));
  }
}

// A store that remembers its entry files decrypts each once: the lookup of a name and the
// release of its value give the same entry, and the plaintext is kept per file and identities,
// so that identities which cannot open the file are still refused.
TEST(RememberedEntryFiles, AreDecryptedOnceForTheSameIdentities) {
  TestVault v;
  write(v, "a", "first");
  v.store->remember_entry_files();
  SharedReadBudget budget;
  auto first = load_entry(*v.store, "a", v.identity, budget);
  ASSERT_TRUE(first.has_value()) << first.error().display();
  ASSERT_EQ(v.store->entry_file_memory()->plaintexts.size(), 1u);

  write(v, "a", "changed since");
  auto approved = read_entry_expecting_snapshot(*v.store, "a", v.identity, budget, true,
                                                fingerprint_of(v, "a"));
  ASSERT_TRUE(approved.has_value()) << approved.error().display();
  EXPECT_EQ(password_of(approved->entry), "first");
  EXPECT_EQ(approved->entry, *first);

  static constexpr std::uint8_t kOtherScalar[32] = {7};
  crypto::IdentityList other(crypto::Identity::from_x25519_secret(kOtherScalar).value());
  auto refused = load_entry(*v.store, "a", other, budget);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, StoreErrorKind::kInvalidCiphertext) << refused.error().display();
}

TEST(ApprovedReads, PseudonymizedFilesMustHoldTheirOwnName) {
  TestVault v(true);
  write(v, "a", "for a");
  write(v, "b", "for b");
  const std::string ref_a = relative_of(v, "a");
  SharedReadBudget budget;

  std::vector<ApprovedEntry> approved = {{ref_a, false, fingerprint_of(v, "a")}};
  auto by_ref = read_entry_from_approved_set(
      *v.store, approved, {EntrySelector::Kind::kByReference, ref_a}, v.identity, budget);
  ASSERT_TRUE(by_ref.has_value()) << by_ref.error().display();
  EXPECT_EQ(by_ref->entry.path, "a");

  // b's file put in a's place: a reader held to a's name refuses it, even when the approval
  // recorded the swapped file.
  fs::copy_file(v.at(relative_of(v, "b")), v.at(ref_a), fs::copy_options::overwrite_existing);
  EntryFingerprint swapped = fingerprint_of(v, "a");
  auto by_name = read_entry_expecting_snapshot(*v.store, "a", v.identity, budget, true, swapped);
  ASSERT_FALSE(by_name.has_value());
  EXPECT_EQ(by_name.error().kind, StoreErrorKind::kEntryChanged);
  approved = {{ref_a, false, swapped}};
  auto moved = read_entry_from_approved_set(
      *v.store, approved, {EntrySelector::Kind::kByReference, ref_a}, v.identity, budget);
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error().display(),
            "entry_changed: entry changed while approval was pending: " + ref_a);
  // Without the check the same read passes: only approvals are held to names.
  EXPECT_TRUE(read_entry_expecting_snapshot(*v.store, "a", v.identity, budget, false, 0));
}

TEST(UnlockedVault, AReadThatHitsALimitEndsAllReadsThroughIt) {
  TestVault v;
  write(v, "good");
  // Nested deeper than entry data may be, yet within what the JSON measure allows.
  write_sealed(v, "entries/huge.age",
               R"({"data":{"deep":)" + std::string(33, '[') + std::string(33, ']') + "}}");
  UnlockedVault vault(*v.store, v.identity);

  EXPECT_TRUE(vault.load_entry_counted("good").has_value());
  auto huge = vault.load_entry_counted("huge");
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().kind, StoreErrorKind::kStructureLimit);
  for (int i = 0; i < 2; ++i) {
    auto after = vault.load_entry_counted("good");
    ASSERT_FALSE(after.has_value());
    EXPECT_EQ(after.error().display(), "vault resource limit exceeded");
  }
  // Another command's reads are not affected.
  UnlockedVault fresh(*v.store, v.identity);
  auto view = fresh.load_entry_view_counted("good");
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->path, "good");
  ASSERT_EQ(view->fields.size(), 1u);
  EXPECT_EQ(view->fields[0].kind, core::FieldKind::kText);
}

// Views read ahead on several threads come back as one read after another would give them:
// each result in its place, a limit ending the reads after it, the same charges to the budget.
TEST(UnlockedVault, ViewsReadAheadMatchReadsInTurn) {
  TestVault v;
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) {
    std::string name = "team/svc" + std::to_string(100 + i);
    write(v, name);
    names.push_back(name);
  }
  test::write_file(v.at("entries/team/svc105.age"), "not an age file");
  write_sealed(v, "entries/team/svc130.age",
               R"({"data":{"deep":)" + std::string(33, '[') + std::string(33, ']') + "}}");
  names.insert(names.begin() + 20, "team/absent");
  names.insert(names.begin() + 3, "../outside");
  // Files and directories that are not what they seem, each among files read before and after.
  fs::create_symlink("svc101.age", v.at("entries/team/link.age"));
  fs::create_directory(v.at("entries/team/dir.age"));
  ASSERT_EQ(::mkfifo(v.at("entries/team/fifo.age").c_str(), 0600), 0);
  fs::create_directory_symlink("team", v.at("entries/linked"));
  for (std::string_view odd : {"team/link", "team/dir", "team/fifo", "linked/svc110"}) {
    names.insert(names.begin() + 10, std::string(odd));
  }

  auto text = [](const Result<EntryView, StoreError>& r) {
    if (!r) return "error: " + r.error().display();
    return r->path + " " + std::to_string(r->fields.size()) + " " + r->updated;
  };
  UnlockedVault in_turn(*v.store, v.identity);
  std::vector<std::string> expected;
  for (const std::string& name : names)
    expected.push_back(text(in_turn.load_entry_view_counted(name)));
  UnlockedVault ahead(*v.store, v.identity);
  std::vector<std::string> got;
  for (const auto& r : ahead.load_entry_views_counted(names)) got.push_back(text(r));

  EXPECT_EQ(got, expected);
  EXPECT_EQ(ahead.budget().bytes_read(), in_turn.budget().bytes_read());
  EXPECT_EQ(ahead.budget().total(), in_turn.budget().total());
  // Again from the entry summaries the first listing stored: the same results and charges.
  ASSERT_TRUE(fs::exists(v.at(kEntrySummariesName)));
  UnlockedVault summarised(*v.store, v.identity);
  got.clear();
  for (const auto& r : summarised.load_entry_views_counted(names)) got.push_back(text(r));
  EXPECT_EQ(got, expected);
  EXPECT_EQ(summarised.budget().bytes_read(), in_turn.budget().bytes_read());
  EXPECT_EQ(summarised.budget().total(), in_turn.budget().total());
  EXPECT_EQ(expected[10],
            "error: vault path is a symlink: " + v.at("entries/linked/svc110.age").string())
      << "through a linked directory";
  EXPECT_EQ(expected[6], "error: entry ciphertext is invalid: malformed age envelope")
      << "the damaged file";
  EXPECT_EQ(expected.back(), "error: vault resource limit exceeded") << "after the limit";
}

// After a listing, each file the walk found is opened without looking it up again; one that was
// removed, replaced or changed since is read as a read in turn reads it then.
TEST(UnlockedVault, ViewsReadAfterAListingMatchReadsInTurn) {
  TestVault v;
  for (int i = 0; i < 60; ++i)
    write(v, "team" + std::to_string(i % 3) + "/svc" + std::to_string(i));
  auto two = write_entry(*v.store, "other/two",
                         test::entry_from_json(R"({"data":{"a":"1","b":"2"}})"), v.identity, kNow);
  ASSERT_TRUE(two.has_value());
  test::write_file(v.at("entries/team0/svc3.age"), "not an age file");
  // Last by name: the limit it runs into ends the reads after it.
  write_sealed(v, "entries/zz/deep.age",
               R"({"data":{"deep":)" + std::string(33, '[') + std::string(33, ']') + "}}");
  write_sealed(v, "legacy.age", R"({"data":{"password":"at the root"}})");
  auto text = [](const Result<EntryView, StoreError>& r) {
    if (!r) return "error: " + r.error().display();
    return r->path + " " + std::to_string(r->fields.size());
  };
  for (bool summarised : {false, true}) {
    SCOPED_TRACE(summarised);
    UnlockedVault listed(*v.store, v.identity);
    std::vector<std::string> names = listed.list_entry_names_counted().value();
    ASSERT_EQ(names.size(), 63u);
    // Between the listing and the reads: one file removed, others swapped for a link, a
    // directory, a FIFO and another entry's file, and a new file no listing named.
    fs::path dir = v.at("entries/team2");
    fs::remove(dir / "svc2.age");
    fs::rename(dir / "svc5.age", dir / "svc5.old");
    fs::create_symlink("svc8.age", dir / "svc5.age");
    fs::rename(dir / "svc11.age", dir / "svc11.old");
    fs::create_directory(dir / "svc11.age");
    fs::rename(dir / "svc14.age", dir / "svc14.old");
    ASSERT_EQ(::mkfifo((dir / "svc14.age").c_str(), 0600), 0);
    fs::copy_file(v.at("entries/other/two.age"), dir / "svc20.age",
                  fs::copy_options::overwrite_existing);
    write(v, "team2/new");
    names.insert(names.begin(), "team2/new");

    std::vector<std::string> got;
    for (const auto& r : listed.load_entry_views_counted(names)) got.push_back(text(r));
    UnlockedVault in_turn(*v.store, v.identity);
    std::vector<std::string> expected;
    for (const std::string& name : names) {
      expected.push_back(text(in_turn.load_entry_view_counted(name)));
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(listed.budget().bytes_read(), in_turn.budget().bytes_read());
    EXPECT_EQ(listed.budget().total(), in_turn.budget().total());
    auto at = [&](std::string_view name) {
      return expected[std::find(names.begin(), names.end(), name) - names.begin()];
    };
    EXPECT_EQ(at("team2/svc2"), "error: entry not found: team2/svc2");
    EXPECT_EQ(at("team2/svc5"), "error: vault path is a symlink: " + (dir / "svc5.age").string());
    EXPECT_EQ(at("team2/svc20"), "team2/svc20 2") << "another entry's file is decrypted";
    EXPECT_EQ(at("team0/svc3"), "error: entry ciphertext is invalid: malformed age envelope");
    EXPECT_EQ(at("legacy"), "legacy 1");
    EXPECT_EQ(at("team2/new"), "team2/new 1");
    EXPECT_EQ(at("zz/deep"),
              "error: entry value exceeds the supported structure limits: maximum nesting depth "
              "exceeded");

    for (const char* name : {"svc5", "svc11", "svc14"}) {
      fs::remove(dir / (std::string(name) + ".age"));
      fs::rename(dir / (std::string(name) + ".old"), dir / (std::string(name) + ".age"));
    }
    fs::remove(dir / "new.age");
    write(v, "team2/svc2");
    write(v, "team2/svc20");
  }
}

// However many files a listing decrypts at once, it keeps at most four of its reads in the read
// admission, waiting or admitted, so that it never fills the admission's queue for the
// process's other readers.
TEST(UnlockedVault, AListingKeepsToFourReadsInTheAdmission) {
  TestVault v;
  for (int i = 0; i < 320; ++i) {
    write_sealed(v, "entries/team/svc" + std::to_string(i) + ".age", R"({"data":{"x":"y"}})");
  }
  UnlockedVault vault(*v.store, v.identity);
  std::vector<std::string> names = vault.list_entry_names_counted().value();
  ReadAdmission& admission = process_read_admission();
  // Every slot is taken, so the listing's decryptions must wait for them.
  std::vector<ReadAdmission::Ticket> held;
  for (int i = 0; i < 4; ++i) held.push_back(admission.enter().value());
  std::vector<Result<EntryView, StoreError>> views;
  std::thread listing([&] { views = vault.load_entry_views_counted(names); });
  std::size_t most_waiting = 0;
  for (int polls = 0; polls < 2000 && most_waiting < 4; ++polls) {
    most_waiting = std::max(most_waiting, admission.waiting());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (int polls = 0; polls < 50; ++polls) {
    most_waiting = std::max(most_waiting, admission.waiting());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  held.clear();
  listing.join();
  EXPECT_EQ(most_waiting, 4u);
  ASSERT_EQ(views.size(), names.size());
  for (const auto& view : views) EXPECT_TRUE(view.has_value()) << view.error().display();
}

// A listing that reads the files it wants while the vault is walked gives what a listing and then
// the reads of those names give: the same names, results and charges, with or without summaries.
TEST(UnlockedVault, AListingThatReadsAheadGivesAListingAndItsReads) {
  TestVault v;
  // More files than the walk hands to the readers at once.
  for (int i = 0; i < 300; ++i)
    write(v, "team" + std::to_string(i % 3) + "/svc" + std::to_string(i));
  test::write_file(v.at("entries/team0/svc3.age"), "not an age file");
  // More than a reader takes in one read.
  std::string large(900000, 'x');
  write_sealed(v, "entries/team1/large.age",
               R"({"data":{"a":")" + large + R"(","b":")" + large + R"("}})");
  write_sealed(v, "legacy.age", R"({"data":{"password":"at the root"}})");
  write_sealed(v, "team1/svc4.age", R"({"data":{"password":"shadowed"}})");
  write_sealed(v, "entries/odd\xff.age", R"({"data":{"password":"a name that is not UTF-8"}})");
  auto text = [](const Result<EntryView, StoreError>& r) {
    if (!r) return "error: " + r.error().display();
    std::string shown = std::to_string(r->fields.size());
    for (const EntryViewField& field : r->fields) shown += " " + field.name;
    return shown;
  };
  struct Case {
    const char* what;
    std::function<bool(std::string_view)> wanted;
  } const cases[] = {
      {"every name", [](std::string_view) { return true; }},
      {"a prefix", [](std::string_view name) { return name.starts_with("team1/"); }},
      {"names without a word",
       [](std::string_view name) { return name.find("svc1") == std::string_view::npos; }},
      // Only unchanged files the summaries know: their charges are made as one.
      {"names the summaries know",
       [](std::string_view name) { return name.starts_with("team0/svc1"); }},
      {"no name", [](std::string_view) { return false; }},
  };
  std::string summaries;  // the file the first listing wrote
  for (bool summarised : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (summarised ? ", from the summaries" : ""));
      // Both listings start from the same summaries, and the file changed since the last one.
      write(v, "team2/svc8", c.what);
      auto same_start = [&] {
        fs::remove(v.at(kEntrySummariesName));
        if (summarised) test::write_file(v.at(kEntrySummariesName), summaries);
      };
      same_start();
      UnlockedVault ahead(*v.store, v.identity);
      auto listed = ahead.list_entry_views_counted(c.wanted, EntryViewDetail::kFields);
      ASSERT_TRUE(listed.has_value()) << listed.error().display();
      if (summaries.empty()) summaries = test::read_file(v.at(kEntrySummariesName));

      same_start();
      UnlockedVault in_order(*v.store, v.identity);
      std::vector<std::string> names = in_order.list_entry_names_counted().value();
      std::vector<std::size_t> read;
      std::vector<std::string> wanted;
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (!c.wanted(names[i])) continue;
        read.push_back(i);
        wanted.push_back(names[i]);
      }
      std::vector<std::string> expected;
      for (const auto& r : in_order.load_entry_views_counted(wanted)) expected.push_back(text(r));

      EXPECT_EQ(std::vector<std::string>(listed->names.begin(), listed->names.end()), names);
      EXPECT_EQ(listed->read, read);
      std::vector<std::string> got;
      for (std::size_t k = 0; k < listed->views.size(); ++k) got.push_back(text(listed->views[k]));
      EXPECT_EQ(got, expected);
      EXPECT_EQ(ahead.budget().bytes_read(), in_order.budget().bytes_read());
      EXPECT_EQ(ahead.budget().total(), in_order.budget().total());
    }
  }
  // With no name wanted no entry file is opened, nor the summaries.
  test::FaultFileOps ops;
  v.reopen(ops);
  UnlockedVault none(*v.store, v.identity);
  auto listed = none.list_entry_views_counted([](std::string_view) { return false; });
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->names.size(), 302u) << "a file name that is not UTF-8 is no entry";
  for (const std::string& call : ops.calls) {
    EXPECT_FALSE(call.ends_with(".age") && call.starts_with("openat")) << call;
    EXPECT_EQ(call.find(kEntrySummariesName), std::string::npos) << call;
  }
  // A walk that fails fails the listing with its error, whatever was read ahead.
  v.reopen();
  fs::create_symlink("svc1.age", v.at("entries/team1/zz-link.age"));
  UnlockedVault linked(*v.store, v.identity);
  auto failed = linked.list_entry_views_counted([](std::string_view) { return true; });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().display(),
            "vault path is a symlink: " + v.at("entries/team1/zz-link.age").string());
}

TEST(UnlockedVault, VaultScopeMustMatchTheApproval) {
  TestVault v(true);
  write(v, "a");
  write(v, "b");
  UnlockedVault vault(*v.store, v.identity);
  std::vector<ApprovedEntry> approved = {{relative_of(v, "b"), false, 0},
                                         {relative_of(v, "a"), false, 0},
                                         {relative_of(v, "a"), false, 0}};
  auto scope = vault.check_vault_scope(approved);
  ASSERT_TRUE(scope.has_value()) << scope.error().display();
  EXPECT_EQ(scope->size(), 2u);
  write(v, "c");
  auto grown = vault.check_vault_scope(approved);
  ASSERT_FALSE(grown.has_value());
  EXPECT_EQ(grown.error().display(),
            "entry_changed: entry changed while approval was pending: vault scope");
}

}  // namespace
}  // namespace quillbox::store
