#include "store/store_clock.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "base/secret.hpp"
#include "store/entries/entry_metadata.hpp"

namespace quillbox::store {
namespace {

class FixedClock : public SessionClock {
 public:
  explicit FixedClock(WallTime time) : time_(time) {}
  WallTime now() const override { return time_; }

 private:
  WallTime time_;
};

TEST(StoreClock, WritesUtcWithTrimmedFractions) {
  struct Case {
    WallTime time;
    std::string_view expected;
  } cases[] = {
      {{1777629600, 0}, "2026-05-01T10:00:00Z"},
      {{1777629600, 120000000}, "2026-05-01T10:00:00.12Z"},
      {{1777629600, 1}, "2026-05-01T10:00:00.000000001Z"},
      {{-1, 500000000}, "1969-12-31T23:59:59.5Z"},
      {{-62135596800, 0}, "0001-01-01T00:00:00Z"},
      {{-62167219200, 0}, "0000-01-01T00:00:00Z"},
      {{253402300799, 999999999}, "9999-12-31T23:59:59.999999999Z"},
  };
  for (const Case& c : cases) {
    auto text = store_now_rfc3339("/v/entries", FixedClock(c.time));
    ASSERT_TRUE(text) << c.expected << ": " << text.error().display();
    EXPECT_EQ(*text, c.expected);
  }
}

TEST(StoreClock, RefusesYearsRfc3339CannotWrite) {
  for (WallTime time : {WallTime{-62167219201, 0}, WallTime{253402300800, 0},
                        WallTime{INT64_MAX, 0}, WallTime{INT64_MIN, 0}}) {
    auto text = format_system_time_rfc3339("/v/manifest.age", time);
    ASSERT_FALSE(text) << time.seconds;
    EXPECT_EQ(text.error().kind, StoreErrorKind::kReadFailed);
    EXPECT_EQ(text.error().display(),
              "failed to read /v/manifest.age: the year component cannot be formatted into the "
              "requested format");
  }
}

TEST(StoreClock, SmallHelpers) {
  EXPECT_EQ(format_go_zero_time(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(hash_sha256_hex(as_bytes("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hash_sha256_hex({}),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(StoreClock, GoIoErrorTexts) {
  struct Case {
    IoError error;
    std::string_view expected;
  } cases[] = {
      {IoError::from_errno(ENOENT), "no such file or directory"},
      {IoError::from_errno(EACCES), "permission denied"},
      {IoError::from_errno(ELOOP), "too many levels of symbolic links"},
      {IoError::from_errno(ENOTEMPTY), "directory not empty"},
      {IoError::from_errno(EBUSY), "device or resource busy (os error 16)"},
      {IoError::with_message("Unsafe Path"), "unsafe path"},
  };
  for (const Case& c : cases) EXPECT_EQ(go_io_error_text(c.error), c.expected) << c.expected;
}

TEST(EntryMetadata, PrepareSetsTimesVersionAndHistory) {
  EXPECT_EQ(new_entry_metadata(), EntryMetadata{});
  EXPECT_EQ(new_entry_metadata().created, "0001-01-01T00:00:00Z");

  Entry entry;
  entry.path = "work/aws";
  auto first = prepare_entry_for_write(entry, "2026-05-01T12:00:00+02:00", "work/aws", false,
                                       WriteRecord{"ignored", "password", "set"});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->meta.created, "2026-05-01T10:00:00Z");
  EXPECT_EQ(first->meta.updated, "2026-05-01T10:00:00Z");
  EXPECT_EQ(first->meta.version, 1);

  auto second = prepare_entry_for_write(*first, "2026-05-01T10:00:00.120000Z", "work/aws", false,
                                        WriteRecord{"", "", "rotate"});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->meta.created, "2026-05-01T10:00:00Z") << "a set created time stays";
  EXPECT_EQ(second->meta.updated, "2026-05-01T10:00:00.12Z");
  EXPECT_EQ(second->meta.version, 2);
  std::vector<WriteRecord> expected_history = {
      {"2026-05-01T10:00:00Z", "password", "set"},
      {"2026-05-01T10:00:00.12Z", "", "rotate"},
  };
  EXPECT_EQ(second->meta.write_history, expected_history);
  EXPECT_EQ(second->path, "work/aws");

  auto third = prepare_entry_for_write(*second, "2026-05-02T00:00:00Z", "work/aws", false, {});
  ASSERT_TRUE(third);
  EXPECT_EQ(third->meta.write_history.size(), 2u) << "no record, no history item";
}

TEST(EntryMetadata, CreatedTimeIsReplacedOnlyAtTheZeroInstant) {
  struct Case {
    std::string_view created;
    std::string_view expected;
  } cases[] = {
      {"0001-01-01T00:00:00Z", "2026-05-01T10:00:00Z"},
      {"0001-01-01T00:00:00.000Z", "2026-05-01T10:00:00Z"},
      {"0001-01-01T01:00:00+01:00", "2026-05-01T10:00:00Z"},
      {"0001-01-01T00:00:00.000000001Z", "0001-01-01T00:00:00.000000001Z"},
      {"yesterday", "yesterday"},
      {"", ""},
      {"2020-01-01T00:00:00Z", "2020-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) {
    Entry entry;
    entry.meta.created = std::string(c.created);
    auto out = prepare_entry_for_write(entry, "2026-05-01T10:00:00Z", "n", false, {});
    ASSERT_TRUE(out) << c.created;
    EXPECT_EQ(out->meta.created, c.expected) << c.created;
  }
}

TEST(EntryMetadata, PseudonymizedWritesKeepTheNameInside) {
  Entry entry;
  entry.path = "old";
  entry.canary = true;
  entry.classification = 3;
  entry.data.set("k", json::JsonValue("v"));
  auto out = prepare_entry_for_write(entry, "2026-05-01T10:00:00Z", "team/db", true, {});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->path, "team/db");
  EXPECT_TRUE(out->canary);
  EXPECT_EQ(out->classification, 3);
  EXPECT_EQ(out->data, entry.data);
  EXPECT_EQ(entry.path, "old") << "the caller's entry is not changed";
}

TEST(EntryMetadata, BadClocksAndVersionsFail) {
  Entry entry;
  auto bad = prepare_entry_for_write(entry, "2026-05-01 10:00:00", "n", false, {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid RFC3339 clock: parsing time \"2026-05-01 10:00:00\" as RFC3339");

  auto before_year_zero =
      prepare_entry_for_write(entry, "0000-01-01T00:00:00+01:00", "n", false, {});
  ASSERT_FALSE(before_year_zero);
  EXPECT_EQ(before_year_zero.error(),
            "format RFC3339 clock: the year component cannot be formatted into the requested "
            "format");

  entry.meta.version = INT64_MAX;
  auto overflow = prepare_entry_for_write(entry, "2026-05-01T10:00:00Z", "n", false, {});
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error(), "entry version overflow");
}

}  // namespace
}  // namespace quillbox::store
