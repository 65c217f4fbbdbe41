#include "sync/archive/zip_writer.hpp"

#include <gtest/gtest.h>

#include <string>

#include "sync/archive/zip_reader.hpp"
#include "testing/testing.hpp"

namespace quillbox::sync {
namespace {

std::string text_of(const SecretBytes& bytes) { return std::string(as_text(bytes.span())); }

TEST(ZipWriter, ArchivesReadBackHereAndInTheRealTools) {
  const std::string document =
      R"({"version":{"major":1},"items":[)" + std::string(5000, ' ') + "]}";
  ZipWriter zip;
  ASSERT_TRUE(zip.add({.name = "cxf.json"}, as_bytes(document)).has_value());
  ASSERT_TRUE(
      zip.add({.name = "dir/stored.txt", .deflate = false, .mode = 0600}, as_bytes("stored\n"))
          .has_value());
  ASSERT_TRUE(zip.add({.name = "naïve.txt"}, as_bytes("")).has_value());
  auto archive = zip.finish();
  ASSERT_TRUE(archive.has_value());

  auto files = read_go_zip_directory(archive->span());
  ASSERT_TRUE(files.has_value()) << files.error().text();
  ASSERT_EQ(files->size(), 3u);
  const std::string expected[] = {document, "stored\n", ""};
  for (std::size_t i = 0; i < 3; ++i) {
    auto contents = read_go_zip_member(archive->span(), (*files)[i]);
    ASSERT_TRUE(contents.has_value()) << (*files)[i].name << ": " << contents.error().text();
    EXPECT_EQ(text_of(*contents), expected[i]) << (*files)[i].name;
  }
  EXPECT_EQ((*files)[0].method, 8);
  EXPECT_LT((*files)[0].compressed_size, 200u);
  EXPECT_EQ((*files)[1].method, 0);
  EXPECT_EQ((*files)[2].flags & 0x800, 0x800);  // a UTF-8 name says so

  test::TempDir dir;
  test::write_file(dir / "out.zip", text_of(*archive));
  auto listing = test::run_program({"zipinfo", "-T", (dir / "out.zip").string()});
  ASSERT_EQ(listing.exit_status, 0) << listing.err;
  EXPECT_NE(listing.out.find("-rw-r--r--  2.0 unx     5034 b- defN 19800101.000000 cxf.json"),
            std::string::npos)
      << listing.out;
  EXPECT_NE(listing.out.find("-rw-------  2.0 unx        7 b- stor 19800101.000000 dir/stored.txt"),
            std::string::npos)
      << listing.out;
  auto tested = test::run_program({"unzip", "-t", (dir / "out.zip").string()});
  EXPECT_EQ(tested.exit_status, 0) << tested.out;
  auto python = test::run_program(
      {"python3", "-c",
       "import sys, zipfile\n"
       "z = zipfile.ZipFile(sys.argv[1])\n"
       "print(z.namelist(), len(z.read('cxf.json')), z.getinfo('cxf.json').date_time)",
       (dir / "out.zip").string()});
  EXPECT_EQ(python.out, "['cxf.json', 'dir/stored.txt', 'naïve.txt'] 5034 (1980, 1, 1, 0, 0, 0)\n")
      << python.err;
}

TEST(ZipWriter, AnEmptyArchiveAndMisuseFailPlainly) {
  ZipWriter empty;
  auto archive = empty.finish();
  ASSERT_TRUE(archive.has_value());
  EXPECT_EQ(archive->size(), 22u);
  auto files = read_go_zip_directory(archive->span());
  ASSERT_TRUE(files.has_value());
  EXPECT_TRUE(files->empty());
  EXPECT_EQ(empty.add({.name = "late"}, {}).error().text, "zip: write to closed archive");

  ZipWriter long_name;
  EXPECT_EQ(long_name.add({.name = std::string(70000, 'n')}, {}).error().text,
            "zip: FileHeader.Name too long");
}

}  // namespace
}  // namespace quillbox::sync
