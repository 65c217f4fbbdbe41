// `generate` end to end: the password in its three output forms, the length rules, and the
// store step with what it reports and what the write path leaves in the entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/password.hpp"
#include "testing/cli_entries.hpp"
#include "testing/cli_vault.hpp"
#include "testing/quillbox_home.hpp"

namespace quillbox::test {
namespace {

bool drawn_from(std::string_view text, std::string_view alphabet) {
  return text.find_first_not_of(alphabet) == std::string_view::npos;
}

TEST(GenerateCommand, PrintsAPasswordInEachForm) {
  QuillboxHome home;
  const std::string letters(core::kPasswordAlphabet);
  const std::string all = letters + std::string(core::kPasswordSymbols);
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string prefix;  // before the password
    std::string suffix;  // after it
    std::size_t length;
    std::string alphabet;
  } const cases[] = {
      {"defaults", {"generate"}, "", "\n", 20, letters},
      {"alias, symbols and length", {"gen", "-s", "-l", "32"}, "", "\n", 32, all},
      {"the largest length", {"generate", "--length", "1024"}, "", "\n", 1024, letters},
      {"json", {"--json", "generate", "-l", "12"}, "{\"password\":\"", "\"}\n", 12, letters},
      {"output json",
       {"--output", "json", "generate", "-l", "12"},
       "{\"password\":\"",
       "\"}\n",
       12,
       letters},
      {"yaml", {"--output", "yaml", "generate", "-l", "12"}, "password: ", "\n", 12, letters},
      {"quiet does not apply", {"--quiet", "generate", "--quiet", "-l", "5"}, "", "\n", 5, letters},
  };
  for (const Case& c : cases) {
    RunResult run = home.run(c.words);
    ASSERT_EQ(run.exit_status, 0) << c.name << ": " << run.err;
    EXPECT_EQ(run.err, "") << c.name;
    ASSERT_TRUE(run.out.starts_with(c.prefix) && run.out.ends_with(c.suffix)) << c.name;
    std::string password =
        run.out.substr(c.prefix.size(), run.out.size() - c.prefix.size() - c.suffix.size());
    EXPECT_EQ(password.size(), c.length) << c.name;
    EXPECT_TRUE(drawn_from(password, c.alphabet)) << c.name;
  }
}

TEST(GenerateCommand, SymbolsAreWrittenAsTheyAreInJson) {
  // A long symbol password almost surely holds "<", ">" or "&"; none is escaped, and only the
  // quotation mark and backslash could be (neither is in the alphabet).
  QuillboxHome home;
  RunResult run = home.run({"--json", "generate", "-s", "-l", "1024"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out.find("\\u"), std::string::npos);
  EXPECT_NE(run.out.find_first_of("<>&"), std::string::npos);
}

TEST(GenerateCommand, Refusals) {
  QuillboxHome home;
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string err;
  } const cases[] = {
      {"zero", {"generate", "-l", "0"}, "Error: length must be greater than zero\n"},
      {"negative", {"generate", "--length=-3"}, "Error: length must be greater than zero\n"},
      {"too long", {"generate", "-l", "1025"}, "Error: password length must be at most 1024\n"},
      {"unknown form",
       {"--output", "toml", "generate"},
       "Error: unsupported output format: toml (supported: text, json, yaml)\n"},
  };
  for (const Case& c : cases) {
    RunResult run = home.run(c.words);
    EXPECT_EQ(run.exit_status, 1) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
  }
  RunResult run = home.run({"generate", "--store", "x"});
  EXPECT_EQ(run.exit_status, 3);
  EXPECT_TRUE(run.err.starts_with("Error: vault not initialized")) << run.err;
}

TEST(GenerateCommand, StoresIntoAnEntryField) {
  CliVault vault;
  const std::string dir = vault.dir().string();
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string out;  // "{pw}" is the stored password
    const char* entry;
    const char* field;
  } const cases[] = {
      {"bare name",
       {"generate", "--store", "g1"},
       "Password stored at: " + dir + "/entries/g1.age\n",
       "g1",
       "password"},
      {"field after the last dot",
       {"generate", "--store", "work/db.v2.secret"},
       "Password stored at: " + dir + "/entries/work/db.v2.age\n",
       "work/db.v2",
       "secret"},
      {"trailing dot",
       {"generate", "--store", "g3."},
       "Password stored at: " + dir + "/entries/g3.age\n",
       "g3",
       "password"},
      {"quiet text", {"generate", "--store", "g4", "--quiet"}, "", "g4", "password"},
      {"global quiet", {"--quiet", "generate", "--store", "g5"}, "", "g5", "password"},
      {"reveal has no effect on text",
       {"generate", "--store", "g6", "--reveal"},
       "Password stored at: " + dir + "/entries/g6.age\n",
       "g6",
       "password"},
      {"json, quiet or not",
       {"--json", "generate", "--store", "g7", "--quiet"},
       "{\"stored\":true,\"path\":\"g7\",\"file\":\"" + dir + "/entries/g7.age\"}\n",
       "g7",
       "password"},
      {"json with the password last",
       {"--json", "generate", "--store", "g8", "--reveal"},
       "{\"stored\":true,\"path\":\"g8\",\"file\":\"" + dir +
           "/entries/g8.age\",\"password\":\"{pw}\"}\n",
       "g8",
       "password"},
      {"yaml",
       {"--output", "yaml", "generate", "--store", "g9", "--reveal"},
       "stored: true\npath: g9\nfile: " + dir + "/entries/g9.age\npassword: {pw}\n",
       "g9",
       "password"},
  };
  for (const Case& c : cases) {
    RunResult run = vault.run_unlocked(c.words);
    ASSERT_EQ(run.exit_status, 0) << c.name << ": " << run.err;
    auto entry = stored_entry(vault, c.entry);
    ASSERT_TRUE(entry.has_value()) << c.name;
    const json::JsonValue* value = entry->data.find(c.field);
    ASSERT_TRUE(value != nullptr && value->is_string()) << c.name;
    const std::string& password = value->as_string();
    EXPECT_EQ(password.size(), 20u) << c.name;
    std::string expected = c.out;
    if (auto at = expected.find("{pw}"); at != std::string::npos) expected.replace(at, 4, password);
    EXPECT_EQ(run.out, expected) << c.name;
    ASSERT_EQ(entry->meta.write_history.size(), 1u) << c.name;
    EXPECT_EQ(entry->meta.write_history[0].action, "set") << c.name;
    EXPECT_EQ(entry->meta.write_history[0].field, c.field) << c.name;
  }

  // A short password is weak, and the write path tags it; an unknown form fails after storing.
  RunResult weak = vault.run_unlocked({"generate", "--store", "short", "-l", "8"});
  ASSERT_EQ(weak.exit_status, 0) << weak.err;
  auto entry = stored_entry(vault, "short");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->meta.tags, std::vector<std::string>{"weak-password"});

  RunResult late = vault.run_unlocked({"--output", "xml", "generate", "--store", "late"});
  EXPECT_EQ(late.exit_status, 1);
  EXPECT_EQ(late.err, "Error: unsupported output format: xml (supported: text, json, yaml)\n");
  EXPECT_TRUE(stored_entry(vault, "late").has_value());

  RunResult reserved = vault.run_unlocked({"generate", "--store", "_config/api.key"});
  EXPECT_EQ(reserved.exit_status, 1);
  EXPECT_EQ(reserved.err,
            "Error: cannot write entry _config/api: the \"_config/\" prefix is reserved for "
            "config secrets\n");
}

}  // namespace
}  // namespace quillbox::test
