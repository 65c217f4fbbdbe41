#include <gtest/gtest.h>

#include "sync/importer/cxf_import.hpp"
#include "testing/testing.hpp"

namespace quillbox::sync {
namespace {

TEST(CxfArchive, ChoosesTheDocument) {
  struct Case {
    std::string fixture;
    std::string result;  // the paths joined by ",", or the error
  };
  const Case cases[] = {
      {"import/cxf/export.zip", "Mail"},
      {"import/cxf/largest.zip", "b"},
      {"import/cxf/tie.zip", "first"},
      {"import/cxf/directory-only.zip", "no CXF JSON document found in cxf zip"},
      {"import/cxf/document.json", "open cxf zip: zip: not a valid zip file"},
  };
  for (const Case& c : cases) {
    auto entries = read_cxf_source(quillbox::test::read_fixture(c.fixture));
    std::string result;
    if (!entries) {
      result = entries.error().text();
    } else {
      for (const auto& e : *entries) result += (result.empty() ? "" : ",") + e.path;
    }
    EXPECT_EQ(result, c.result) << c.fixture;
  }
  EXPECT_EQ(read_cxf_source(std::string(kImportSourceLimit, 'x')).error().text(),
            "import source exceeds maximum size of 104857600 bytes");
}

}  // namespace
}  // namespace quillbox::sync
