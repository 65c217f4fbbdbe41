#include "sync/archive/zip_reader.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "sync/archive/flate_reader.hpp"
#include "testing/archive_bytes.hpp"
#include "testing/testing.hpp"

namespace quillbox::sync {
namespace {

using test::ZipEntry;
using test::ZipSpec;

// Deflate bits by hand: values least-significant bit first, Huffman codes most-significant first.
class BitWriter {
 public:
  void value(std::uint32_t v, int count) {
    for (int i = 0; i < count; ++i) bit((v >> i) & 1);
  }
  void code(std::uint32_t c, int length) {
    for (int i = length - 1; i >= 0; --i) bit((c >> i) & 1);
  }
  std::string bytes() const { return out_; }

 private:
  void bit(std::uint32_t b) {
    if (used_ == 0) out_.push_back('\0');
    out_.back() = static_cast<char>(out_.back() | (b << used_));
    used_ = (used_ + 1) % 8;
  }
  std::string out_;
  int used_ = 0;
};

// A fixed block whose first symbol copies from before the start: 15 bits.
std::string reference_before_start() {
  BitWriter w;
  w.value(1, 1);  // final
  w.value(1, 2);  // fixed
  w.code(1, 7);   // length 3
  w.code(0, 5);   // distance 1
  return w.bytes();
}

// A dynamic block header with four code-length code lengths (for 16, 17, 18, 0), 29 bits.
BitWriter dynamic_header(int len16, int len0) {
  BitWriter w;
  w.value(1, 1);
  w.value(2, 2);
  w.value(0, 5);  // 257 literal/length codes
  w.value(0, 5);  // 1 distance code
  w.value(0, 4);  // 4 code-length code lengths
  for (int length : {len16, 0, 0, len0}) w.value(static_cast<std::uint32_t>(length), 3);
  return w;
}

std::string text_of(const SecretBytes& bytes) {
  return std::string(bytes.view().begin(), bytes.view().end());
}

// The directory and the first member's contents, or the first error's text.
struct Read {
  std::vector<ZipFile> files;
  std::string contents;
  std::string error;
};

Read read_first(std::string_view archive) {
  Read read;
  auto files = read_go_zip_directory(as_bytes(archive));
  if (!files) {
    read.error = files.error().text();
    return read;
  }
  read.files = *files;
  if (read.files.empty()) return read;
  auto contents = read_go_zip_member(as_bytes(archive), read.files.front());
  if (!contents) {
    read.error = contents.error().text();
  } else {
    read.contents = text_of(*contents);
  }
  return read;
}

std::string lines(int count) {
  std::string out;
  for (int i = 1; i <= count; ++i) {
    out += "line " + std::to_string(i) + " of a member zip wrote from a pipe\n";
  }
  return out;
}

TEST(ZipReader, ReadsWhatTheRealToolsWrote) {
  const std::string long_name = "dir/" + std::string(120, 'l');
  const std::map<std::string, std::string> tree = {{"dir/", ""},
                                                   {"dir/sub/", ""},
                                                   {"dir/a.txt", "hello\n"},
                                                   {"dir/sub/b.bin", std::string(700, 'x')},
                                                   {long_name, ""}};
  struct Case {
    const char* fixture;
    std::map<std::string, std::string> members;
  };
  const Case cases[] = {
      {"archive/deflate.zip", tree},
      {"archive/stored.zip", tree},
      {"archive/zip64.zip", tree},
      {"archive/sfx.zip", tree},
      {"archive/sfx-adjusted.zip", tree},
      {"archive/stream.zip", {{"-", lines(40)}}},
      {"archive/comment.zip", {{"export.json", "{\"accounts\":[]}\n"}}},
  };
  for (const Case& c : cases) {
    const std::string archive = test::read_fixture(c.fixture);
    auto files = read_go_zip_directory(as_bytes(archive));
    ASSERT_TRUE(files.has_value()) << c.fixture << ": " << files.error().text();
    std::map<std::string, std::string> members;
    for (const ZipFile& file : *files) {
      EXPECT_EQ(zip_file_is_dir(file), file.name.back() == '/') << c.fixture << " " << file.name;
      auto contents = read_go_zip_member(as_bytes(archive), file);
      ASSERT_TRUE(contents.has_value())
          << c.fixture << " " << file.name << ": " << contents.error().text();
      members[file.name] = text_of(*contents);
    }
    EXPECT_EQ(members, c.members) << c.fixture;
  }
  // The piped member really has a data descriptor, and the stub really moved the offsets.
  auto streamed = read_go_zip_directory(as_bytes(test::read_fixture("archive/stream.zip")));
  EXPECT_EQ(streamed->front().flags & 8, 8);
  auto stubbed = read_go_zip_directory(as_bytes(test::read_fixture("archive/sfx.zip")));
  EXPECT_EQ(stubbed->front().header_offset, 100);
}

TEST(ZipReader, DirectoryRecordsAreFoundAndCheckedAsGoDoes) {
  const ZipSpec one{.entries = {{.name = "a", .data = "alpha"}}};
  const std::string plain = test::zip_archive(one);
  std::string zip64_end = test::zip_archive(
      {.entries = {{.name = "a", .data = "alpha"}}, .records = 65537, .zip64_end = true});
  std::string locator_past_end = zip64_end;
  locator_past_end.replace(locator_past_end.size() - 22 - 12, 8,
                           std::string("\xff\xff\xff\x0f\0\0\0\0", 8));
  std::string zip64_bad_signature = zip64_end;
  zip64_bad_signature[zip64_bad_signature.size() - 22 - 20 - 56] = 'X';
  std::string name_past_end = plain;
  // The directory header's name length, 46 bytes before the end record and its name.
  name_past_end[plain.size() - 22 - 47 + 28] = '\x7f';
  struct Case {
    const char* label;
    std::string bytes;
    std::size_t files;
    std::string error;
    std::string first_contents{};  // checked when set
  };
  const Case cases[] = {
      {"21 bytes", std::string(21, '\0'), 0, "zip: not a valid zip file"},
      {"comment past the end", plain.substr(0, plain.size() - 2) + std::string("\x05\0", 2), 0,
       "zip: not a valid zip file"},
      {"a plain JSON file", "{\"items\": []}\n", 0, "zip: not a valid zip file"},
      {"record 66560 bytes before the end",
       test::zip_archive({.entries = one.entries, .trailer = std::string(66560 - 22, '\0')}), 1,
       ""},
      {"record 66561 bytes before the end",
       test::zip_archive({.entries = one.entries, .trailer = std::string(66561 - 22, '\0')}), 0,
       "zip: not a valid zip file"},
      {"ZIP64 count 65537 against one record", zip64_end, 1, ""},
      {"ZIP64 end record past the file", locator_past_end, 0, "EOF"},
      {"ZIP64 end record signature", zip64_bad_signature, 0, "zip: not a valid zip file"},
      {"count of two, one record", test::zip_archive({.entries = one.entries, .records = 2}), 0,
       "unexpected EOF"},
      {"count of two, one record, a long comment",
       test::zip_archive({.entries = one.entries, .records = 2, .comment = std::string(50, 'c')}),
       0, "zip: not a valid zip file"},
      {"name running past the end", name_past_end, 0, "unexpected EOF"},
      {"compressed size maxed without ZIP64",
       test::zip_archive({.entries = {{.name = "a", .data = "x", .compressed = 0xffffffff}}}), 0,
       "zip: not a valid zip file"},
      {"uncompressed size maxed without ZIP64",
       test::zip_archive({.entries = {{.name = "a", .data = "x", .uncompressed = 0xffffffff}}}), 1,
       ""},
      {"ZIP64 sizes and offset",
       test::zip_archive({.entries = {{.name = "a", .data = "alpha", .zip64 = true}}}), 1, "",
       "alpha"},
      {"stub before the archive", test::zip_archive({.entries = one.entries, .prefix = "STUB"}), 1,
       "", "alpha"},
  };
  for (const Case& c : cases) {
    auto files = read_go_zip_directory(as_bytes(c.bytes));
    if (c.error.empty()) {
      ASSERT_TRUE(files.has_value()) << c.label << ": " << files.error().text();
      EXPECT_EQ(files->size(), c.files) << c.label;
      if (!c.first_contents.empty()) {
        auto contents = read_go_zip_member(as_bytes(c.bytes), files->front());
        ASSERT_TRUE(contents.has_value()) << c.label << ": " << contents.error().text();
        EXPECT_EQ(text_of(*contents), c.first_contents) << c.label;
      }
    } else {
      ASSERT_FALSE(files.has_value()) << c.label;
      EXPECT_EQ(files.error().text(), c.error) << c.label;
    }
  }
}

TEST(ZipReader, MoreRecordsThanTheBoundAreRefused) {
  ZipSpec spec;
  spec.entries.resize(kMaxZipFiles + 1, ZipEntry{.name = "n", .method = 0});
  auto files = read_go_zip_directory(as_bytes(test::zip_archive(spec)));
  ASSERT_FALSE(files.has_value());
  EXPECT_EQ(files.error().text(), "zip: too many files (more than 100000)");
}

TEST(ZipReader, MemberContentsSizesAndChecksums) {
  const std::string data = "member contents, long enough to be worth deflating: " + lines(3);
  const std::uint32_t crc = test::crc_of(data);
  const std::string deflated = test::raw_deflate(data);
  std::string past_code_lengths = dynamic_header(1, 2).bytes() + std::string(1, '\0');
  BitWriter repeat_first = dynamic_header(1, 1);
  repeat_first.code(1, 1);  // 16 before any length
  std::string bad_local = test::zip_archive({.entries = {{.name = "a", .data = data}}});
  bad_local[0] = 'X';
  // A descriptor two bytes before the end of the file, placed there by the compressed size (the
  // inflater stops at the final block whatever follows).
  const ZipEntry at_end{.name = "d", .data = data, .flags = 8};
  const std::size_t file_size = test::zip_archive({.entries = {at_end}}).size();
  ZipEntry moved = at_end;
  moved.compressed = file_size - 31 - 2;
  const std::string descriptor_at_end = test::zip_archive({.entries = {moved}});
  struct Case {
    const char* label;
    std::string archive;
    std::string contents;
    std::string error;
  };
  auto one = [](ZipEntry entry) { return test::zip_archive({.entries = {std::move(entry)}}); };
  const Case cases[] = {
      {"stored", one({.name = "s", .data = data, .method = 0}), data, ""},
      {"deflated", one({.name = "d", .data = data}), data, ""},
      {"method 12", one({.name = "b", .data = data, .method = 12}), "",
       "zip: unsupported compression algorithm"},
      {"deflate data cut short", one({.name = "d", .data = data, .body = deflated.substr(0, 20)}),
       "", "unexpected EOF"},
      {"reference before the start",
       one({.name = "d", .data = "abc", .body = reference_before_start()}), "",
       "flate: corrupt input before offset 2"},
      {"incomplete code-length code", one({.name = "d", .data = "abc", .body = past_code_lengths}),
       "", "flate: corrupt input before offset 4"},
      {"repeat before any length",
       one({.name = "d", .data = "abc", .body = repeat_first.bytes() + '\0'}), "",
       "flate: corrupt input before offset 4"},
      {"CRC-32 of 0 is not checked", one({.name = "z", .data = data, .crc = 0}), data, ""},
      {"wrong CRC-32", one({.name = "c", .data = data, .crc = crc ^ 1}), "", "zip: checksum error"},
      {"descriptor with signature",
       one({.name = "d",
            .data = data,
            .flags = 8,
            .after_body = test::zip_descriptor(crc, 0, true)}),
       data, ""},
      {"descriptor without signature",
       one({.name = "d",
            .data = data,
            .flags = 8,
            .after_body = test::zip_descriptor(crc, 0, false)}),
       data, ""},
      {"descriptor CRC-32 differs",
       one({.name = "d",
            .data = data,
            .flags = 8,
            .after_body = test::zip_descriptor(crc ^ 1, 0, true)}),
       "", "zip: checksum error"},
      {"descriptor agrees with a wrong directory CRC-32",
       one({.name = "d",
            .data = data,
            .crc = crc ^ 1,
            .flags = 8,
            .after_body = test::zip_descriptor(crc ^ 1, 0, false)}),
       "", "zip: checksum error"},
      {"descriptor of 0 CRC-32 is still checked",
       one({.name = "d",
            .data = data,
            .crc = 0,
            .flags = 8,
            .after_body = test::zip_descriptor(0, 0, false)}),
       "", "zip: checksum error"},
      {"descriptor cut by the end of the file", descriptor_at_end, "", "unexpected EOF"},
      {"directory with data", one({.name = "dir/", .data = "12345", .method = 0}), "",
       "zip: not a valid zip file"},
      {"empty directory of any method", one({.name = "dir/", .data = "", .method = 12}), "", ""},
      {"declared size smaller", one({.name = "s", .data = data, .uncompressed = 10}), "",
       "zip: not a valid zip file"},
      {"declared size larger", one({.name = "s", .data = data, .uncompressed = 1000}), "",
       "unexpected EOF"},
      {"stored body cut at the end of the file",
       one({.name = "s",
            .data = data,
            .method = 0,
            .uncompressed = 1u << 20,
            .compressed = 1u << 20}),
       "", "unexpected EOF"},
      {"negative header offset",
       one({.name = "n", .data = data, .zip64 = true, .header_offset = 1ull << 63}), "",
       "bytes.Reader.ReadAt: negative offset"},
      {"header offset past the end", one({.name = "p", .data = data, .header_offset = 1u << 20}),
       "", "EOF"},
      {"local header signature", bad_local, "", "zip: not a valid zip file"},
  };
  for (const Case& c : cases) {
    Read read = read_first(c.archive);
    EXPECT_EQ(read.error, c.error) << c.label;
    EXPECT_EQ(read.contents, c.contents) << c.label;
  }
}

// Opening checks the local header and the method only; everything else fails later, on reading.
TEST(ZipReader, OpeningChecksTheHeaderAndTheMethod) {
  const std::string data = "contents";
  std::string bad_local = test::zip_archive({.entries = {{.name = "a", .data = data}}});
  bad_local[0] = 'X';
  auto one = [](ZipEntry entry) { return test::zip_archive({.entries = {std::move(entry)}}); };
  struct Case {
    const char* label;
    std::string archive;
    std::string error;
  };
  const Case cases[] = {
      {"method 12", one({.name = "b", .data = data, .method = 12}),
       "zip: unsupported compression algorithm"},
      {"local header signature", bad_local, "zip: not a valid zip file"},
      {"header offset past the end", one({.name = "p", .data = data, .header_offset = 1u << 20}),
       "EOF"},
      {"wrong CRC-32", one({.name = "c", .data = data, .crc = 1}), ""},
      {"directory with data", one({.name = "dir/", .data = "12345", .method = 0}), ""},
      {"directory of any method", one({.name = "dir/", .data = "", .method = 12}), ""},
  };
  for (const Case& c : cases) {
    auto files = read_go_zip_directory(as_bytes(c.archive));
    ASSERT_TRUE(files.has_value() && !files->empty()) << c.label;
    auto opened = open_go_zip_member(as_bytes(c.archive), files->front());
    EXPECT_EQ(opened ? std::string() : opened.error().text(), c.error) << c.label;
  }
}

TEST(ZipReader, AMemberIsCutAtTheLimitWhateverItExpandsTo) {
  // A zip bomb: 100 MiB and one byte of zeros in about 100 KiB.
  const std::string zeros(kZipMemberLimit + 1, '\0');
  const std::string body = test::raw_deflate(zeros, 1);
  ASSERT_LT(body.size(), 1u << 20);
  struct Case {
    const char* label;
    std::uint64_t declared;
    std::string error;
  };
  const Case cases[] = {
      {"declared at the limit", kZipMemberLimit, ""},
      {"declared as it is", kZipMemberLimit + 1, ""},
      {"declared smaller", 1000, "zip: not a valid zip file"},
  };
  for (const Case& c : cases) {
    const std::string archive = test::zip_archive(
        {.entries = {{.name = "bomb", .body = body, .crc = 1, .uncompressed = c.declared}}});
    auto files = read_go_zip_directory(as_bytes(archive));
    ASSERT_TRUE(files.has_value()) << c.label;
    auto contents = read_go_zip_member(as_bytes(archive), files->front());
    if (c.error.empty()) {
      ASSERT_TRUE(contents.has_value()) << c.label << ": " << contents.error().text();
      EXPECT_EQ(contents->size(), kZipMemberLimit) << c.label;
    } else {
      ASSERT_FALSE(contents.has_value()) << c.label;
      EXPECT_EQ(contents.error().text(), c.error) << c.label;
    }
  }
}

TEST(FlateReader, OutcomesOfRawDeflateData) {
  const std::string data = lines(20);
  const std::string deflated = test::raw_deflate(data);
  struct Case {
    const char* label;
    std::string input;
    std::size_t limit;
    FlateOutcome outcome;
    std::string output;
  };
  const Case cases[] = {
      {"complete, trailing bytes ignored", deflated + "junk", 1 << 20, {}, data},
      {"input ends first",
       deflated.substr(0, deflated.size() - 1),
       1 << 20,
       {FlateOutcome::End::kInputEnded, 0},
       ""},
      {"empty input", "", 1 << 20, {FlateOutcome::End::kInputEnded, 0}, ""},
      {"limit", deflated, 10, {FlateOutcome::End::kLimitReached, 0}, data.substr(0, 11)},
      {"block type 3", "\x07", 100, {FlateOutcome::End::kCorrupt, 1}, ""},
      {"stored block length check",
       std::string("\x01\x05\x00\x05\x00", 5),
       100,
       {FlateOutcome::End::kCorrupt, 5},
       ""},
      {"reference before the start",
       reference_before_start(),
       100,
       {FlateOutcome::End::kCorrupt, 2},
       ""},
  };
  for (const Case& c : cases) {
    SecretBytes out;
    FlateOutcome outcome = inflate_go_flate(as_bytes(c.input), c.limit, out);
    EXPECT_EQ(outcome, c.outcome) << c.label;
    if (c.outcome.end == FlateOutcome::End::kInputEnded) {
      EXPECT_EQ(text_of(out), data.substr(0, out.size())) << c.label;
    } else {
      EXPECT_EQ(text_of(out), c.output) << c.label;
    }
  }
}

}  // namespace
}  // namespace quillbox::sync
