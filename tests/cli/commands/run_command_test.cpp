// run: bindings from --env and env files, resolution of references, and the child end to end.
#include "cli/commands/run_command.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "testing/cli_vault.hpp"
#include "testing/test_vault.hpp"
#include "testing/testing.hpp"

namespace quillbox::cli {
namespace {

using test::CliVault;
using test::RunResult;

std::string write_temp(const test::TempDir& dir, const std::string& name, const std::string& text) {
  std::string path = (dir / name).string();
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

TEST(RunBindings, EnvThenFilesWithTheirRules) {
  test::TempDir dir;
  std::string good = write_temp(dir, "good.env", "# comment\n\n  B = db.user  \nA=x.y\nA=x.z\n");
  std::string other = write_temp(dir, "other.env", "C=c.d\n");
  std::string bare = write_temp(dir, "bare.env", "\nA\n");
  std::string empty_ref = write_temp(dir, "empty.env", "A= \n");
  std::string dup = write_temp(dir, "dup.env", "E=a.b\n");
  std::string long_line = write_temp(dir, "long.env", "A=" + std::string(70000, 'x') + "\n");
  struct Case {
    const char* name;
    std::vector<std::string> env;
    std::vector<std::string> files;
    std::vector<RunBinding> bindings;
    std::string error;
  };
  const Case cases[] = {
      {"env kept as given, repeats allowed",
       {"E=db.password", "=x", "F=", "E=later"},
       {},
       {{"E", "db.password"}, {"", "x"}, {"F", ""}, {"E", "later"}},
       ""},
      {"files after env, each in name order, later line wins",
       {"Z=z.z"},
       {good, other},
       {{"Z", "z.z"}, {"A", "x.z"}, {"B", "db.user"}, {"C", "c.d"}},
       ""},
      {"env without =", {"NOPE"}, {}, {}, "invalid --env format: NOPE (expected NAME=path.field)"},
      {"line without =",
       {},
       {bare},
       {},
       "invalid format in " + bare + ":2: A (expected NAME=path.field)"},
      {"empty reference", {}, {empty_ref}, {}, "empty name or ref in " + empty_ref + ":1: A="},
      {"name in env and file",
       {"E=x.y"},
       {dup},
       {},
       "duplicate env var E: defined in both --env and --env-file (or in multiple --env-file)"},
      {"name in two files",
       {},
       {dup, dup},
       {},
       "duplicate env var E: defined in both --env and --env-file (or in multiple --env-file)"},
      {"line too long",
       {},
       {long_line},
       {},
       "read env file " + long_line + ": bufio.Scanner: token too long"},
      {"missing file",
       {},
       {(dir / "none").string()},
       {},
       "open env file " + (dir / "none").string() + ": No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    auto got = collect_run_bindings(c.env, c.files);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
      EXPECT_EQ(*got, c.bindings) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error(), c.error) << c.name;
    }
  }
}

TEST(RunBindings, TimeoutText) {
  EXPECT_EQ(parse_ttl_duration("0s").value(), std::nullopt);
  EXPECT_EQ(parse_ttl_duration("-5m").value(), std::nullopt);
  EXPECT_EQ(parse_ttl_duration("1m30s").value(),
            std::chrono::nanoseconds(std::chrono::seconds(90)));
  EXPECT_EQ(parse_ttl_duration("soon").error(), "invalid ttl soon");
}

store::Entry entry_with(std::string_view json) { return test::entry_from_json(json); }

TEST(RunReferences, ResolveAgainstTheEntriesRead) {
  RunEntries entries;
  entries.emplace("db", entry_with(R"({"data":{"password":"pw","port":5432}})"));
  entries.emplace("api", entry_with(R"({"data":{"key":"k1"}})"));
  entries.emplace("none", entry_with(R"({"data":{}})"));
  entries.emplace("db.port", entry_with(R"({"data":{"x":"whole"}})"));
  entries.emplace("gone", unexpected(store::StoreError::entry_not_found("gone")));
  entries.emplace("broken", unexpected(store::StoreError::message("bad ciphertext")));
  struct Case {
    const char* name;
    std::string ref;
    std::string value;
    std::string error;
  };
  const Case cases[] = {
      {"field", "db.password", "pw", ""},
      {"number in Go's %v", "db.port", "5432", ""},
      {"the only field", "api", "k1", ""},
      {"several fields", "db", "",
       "secret ref \"db\" names no field; the entry has fields: password, port (use db.<field>)"},
      {"no fields", "none", "", "secret ref \"none\" names no field and the entry has no fields"},
      {"missing field falls back to the whole name", "api.nope", "",
       "secret ref not found: api.nope"},
      {"not found", "gone", "", "secret ref not found: gone"},
      {"unreadable", "broken", "", "cannot resolve secret ref broken: bad ciphertext"},
  };
  for (const Case& c : cases) {
    std::vector<RunBinding> bindings = {{"V", c.ref}};
    store::SharedReadBudget budget;
    auto got = resolve_run_secret_refs(bindings, entries, budget);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
      EXPECT_EQ(got->at("V").view(), c.value) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error(), c.error) << c.name;
    }
  }
  // A later binding of a name replaces the earlier value; every value is charged.
  std::vector<RunBinding> twice = {{"V", "db.password"}, {"V", "api"}};
  store::SharedReadBudget budget;
  auto got = resolve_run_secret_refs(twice, entries, budget);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->at("V").view(), "k1");
  EXPECT_EQ(budget.total(), 4u);
  budget.exhaust();
  EXPECT_EQ(resolve_run_secret_refs(twice, entries, budget).error(),
            "vault resource limit exceeded");
}

TEST(RunCommand, RunsTheChildWithTheBoundValues) {
  CliVault vault;
  vault.write_entry("db", R"({"data":{"password":"s3cret-value","port":5432}})");
  struct Case {
    const char* name;
    std::vector<std::string> words;
    int status;
    std::string out;
    std::string err;
  };
  const std::string exited_2 = "Error: command exited with code 2\n";
  const Case cases[] = {
      {"value in the environment, masked in the output",
       {"run", "-e", "DB=db.password", "-e", "PORT=db.port", "--", "sh", "-c",
        "test \"$DB\" = s3cret-value && echo \"$DB $PORT\""},
       0,
       "*** ***\n",
       ""},
      {"no bindings: only the allowed environment",
       {"run", "--", "sh", "-c", "echo ${QUILLBOX_VAULT:-unset}"},
       0,
       "unset\n",
       ""},
      {"child status",
       {"run", "-e", "DB=db.password", "--", "sh", "-c", "exit 2"},
       1,
       "",
       exited_2},
      {"unknown reference",
       {"run", "-e", "DB=nope.password", "--", "true"},
       1,
       "",
       "Error: secret ref not found: nope.password\n"},
      {"time limit",
       {"run", "--timeout", "1s", "--", "sleep", "30"},
       1,
       "",
       "Error: command timed out after 1s\n"},
  };
  for (const Case& c : cases) {
    RunResult run = vault.run_unlocked(c.words);
    EXPECT_EQ(run.exit_status, c.status) << c.name << ": " << run.err;
    EXPECT_EQ(run.out, c.out) << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
  }
}

}  // namespace
}  // namespace quillbox::cli
