#include "store/vault_open.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "store/generation_marker.hpp"
#include "testing/test_vault.hpp"
#include "testing/testing.hpp"

namespace quillbox::store {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TestVault;
using test::write_file;

TEST(LayoutMarker, WrittenOnlyWhenTheConfigurationAsksForIt) {
  struct Case {
    const char* name;
    bool pseudonymize;
    const char* existing;  // the marker's content before, or null for none
    const char* after;     // after apply_layout_marker, or null for none
  };
  const Case cases[] = {
      {"plain vault", false, nullptr, nullptr},
      {"plain vault keeps a stray marker", false, "junk", "junk"},
      {"pseudonymized", true, nullptr, "pseudonymize_paths: true\n"},
      {"no line feed is no marker", true, "pseudonymize_paths: true", "pseudonymize_paths: true\n"},
      {"present", true, "pseudonymize_paths: true\nmore", "pseudonymize_paths: true\nmore"},
  };
  for (const Case& c : cases) {
    TestVault vault(c.pseudonymize);
    ASSERT_TRUE(mark_vault_created(vault.root.string())) << c.name;
    if (c.existing != nullptr) write_file(vault.at(".quillbox-layout"), c.existing);
    auto applied = apply_layout_marker(*vault.store);
    ASSERT_TRUE(applied) << c.name << ": " << applied.error().display();
    if (c.after == nullptr) {
      EXPECT_FALSE(fs::exists(vault.at(".quillbox-layout"))) << c.name;
    } else {
      EXPECT_EQ(read_file(vault.at(".quillbox-layout")), c.after) << c.name;
    }
  }
}

TEST(LayoutMarker, AVaultOfTheEarlierToolPassesTheDataSafetyGateFirst) {
  TestVault vault(test::TestVaultOptions{.pseudonymize = true, .marked = false});
  auto applied = apply_layout_marker(*vault.store);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().kind, StoreErrorKind::kDataSafety);
  EXPECT_FALSE(fs::exists(vault.at(".quillbox-layout")));

  // Restore writes the marker into a vault it has just put back, with no gate.
  ASSERT_TRUE(write_layout_marker(vault.root.string()));
  EXPECT_EQ(read_file(vault.at(".quillbox-layout")), kLayoutMarkerContent);
  EXPECT_FALSE(fs::exists(vault.at(".quillbox-zell")));
}

}  // namespace
}  // namespace quillbox::store
