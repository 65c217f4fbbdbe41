#include "store/store_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace quillbox::store {
namespace {

TEST(StoreError, EveryKindPrintsItsText) {
  struct Case {
    StoreError error;
    std::string expected;
  };
  const Case cases[] = {
      {StoreError::resource_limit(), "vault resource limit exceeded"},
      {StoreError::resources_busy(), "vault resources are busy"},
      {StoreError::root_not_directory("/v"), "vault root is not a directory: /v"},
      {StoreError::root_changed("/v"), "vault root changed while it was being acquired: /v"},
      {StoreError::required_file_missing("/v/identity.age"),
       "required vault file is missing: /v/identity.age"},
      {StoreError::unsafe_path("../x"), "vault path is unsafe: ../x"},
      {StoreError::symlink("/v/entries"), "vault path is a symlink: /v/entries"},
      {StoreError::not_regular_file("/v/.lock"), "vault path is not a regular file: /v/.lock"},
      {StoreError::read_failed("/v/config.yaml", IoError::from_errno(ENOENT)),
       "failed to read /v/config.yaml: No such file or directory (os error 2)"},
      {StoreError::read_failed("/", IoError::with_message("empty path")),
       "failed to read /: empty path"},
      {StoreError::write_failed("/v/.lock", IoError::with_message("unsafe path")),
       "failed to write /v/.lock: unsafe path"},
      {StoreError::invalid_config("EOF while parsing a value"),
       "invalid vault config: EOF while parsing a value"},
      {StoreError::invalid_entry("work/aws", "missing field `data`"),
       "invalid entry work/aws: missing field `data`"},
      {StoreError::entry_not_found("work/aws"), "entry not found: work/aws"},
      {StoreError::invalid_entry_path("a\tb\"c\\"), R"(entry path "a\tb\"c\\" is not valid)"},
      {StoreError::invalid_entry_path(std::string("\x01\n\0", 3)),
       R"(entry path "\u{1}\n\0" is not valid)"},
      {StoreError::invalid_ciphertext("bad header"), "entry ciphertext is invalid: bad header"},
      {StoreError::entry_changed("work/aws"),
       "entry_changed: entry changed while approval was pending: work/aws"},
      {StoreError::message("plain words"), "plain words"},
      {StoreError::message(""), ""},
      {StoreError::empty_search_index(), "search index build produced no entries"},
      {StoreError::file_too_large("/v/big", 16777216), "vault resource limit exceeded"},
      {StoreError::structure_limit("too deep"),
       "entry value exceeds the supported structure limits: too deep"},
      {StoreError::data_safety("refusing"), "data-safety gate: refusing"},
      {StoreError::verbatim(""), ""},
      // Paths are bytes; invalid UTF-8 is shown as U+FFFD.
      {StoreError::symlink("/v/\xff\xe2\x82"
                           "x"),
       "vault path is a symlink: /v/\uFFFD\uFFFDx"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.display(), c.expected)
        << "kind " << static_cast<int>(c.error.kind) << ": " << c.expected;
  }
}

TEST(StoreError, KindNumbersAreFixed) {
  EXPECT_EQ(static_cast<int>(StoreError::read_failed("", {}).kind), 8);
  EXPECT_EQ(static_cast<int>(StoreError::file_too_large("", 1).kind), 18);
  EXPECT_EQ(static_cast<int>(StoreError::verbatim("").kind), 21);
}

TEST(StoreError, JoinVaultPath) {
  EXPECT_EQ(join_vault_path("/v", "config.yaml"), "/v/config.yaml");
  EXPECT_EQ(join_vault_path("/v/", "entries/a.age"), "/v/entries/a.age");
  EXPECT_EQ(join_vault_path("/", ".lock"), "/.lock");
  EXPECT_EQ(join_vault_path("/v", "/abs"), "/abs");
}

}  // namespace
}  // namespace quillbox::store
