// access set, create and migrate end to end.
#include "cli/access/access_write.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "base/hex.hpp"
#include "base/secret.hpp"
#include "crypto/hash.hpp"
#include "store/entries/entry_read.hpp"
#include "store/vault/vault_store.hpp"
#include "testing/cli_vault.hpp"

namespace quillbox::cli {
namespace {

using test::CliVault;
using test::RunResult;

std::string version_of(const CliVault& vault, std::string_view name) {
  std::string stored = test::read_file(vault.at("entries/" + std::string(name) + ".age"));
  return hex_encode(crypto::sha256(as_bytes(stored))).substr(0, 16);
}

store::Entry read_back(const CliVault& vault, std::string_view name) {
  auto store = store::open_vault_store_read_only(vault.dir().string());
  EXPECT_TRUE(store.has_value());
  store::SharedReadBudget budget;
  auto entry = store::load_entry(*store, name, vault.identity(), budget);
  EXPECT_TRUE(entry.has_value()) << name;
  return entry ? std::move(*entry) : store::Entry{};
}

std::string envelope(std::string_view code, int status, std::string_view message) {
  return R"({"schema_version":1,"error":{"code":")" + std::string(code) + R"(","exit_code":)" +
         std::to_string(status) + R"(,"message":")" + std::string(message) + "\"}}\n";
}

TEST(ReservedConfigArea, AnySpellingOfTheFirstSegment) {
  struct Case {
    const char* path;
    bool reserved;
  };
  const Case cases[] = {{"_config", true},      {"_config/x", true}, {"_CONFIG//x", true},
                        {"./_Config\\x", true}, {"//_config", true}, {"x/_config", false},
                        {"_configs/x", false},  {"config/x", false}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(names_reserved_config_area(c.path), c.reserved) << c.path;
}

TEST(AccessSet, WritesOneFieldOfTheSeenVersion) {
  CliVault vault;
  vault.write_entry("db", R"({"data":{"password":"Str0ng-and-long-passphrase!","user":"u"},
      "meta":{"tags":["weak-password","x"]}})");
  vault.write_entry("bearer", R"({"data":{"token":"t"},"secret_meta":{"type":"bearer_token"}})");
  auto set = [&](std::string name, std::string field, std::vector<std::string> more = {}) {
    std::vector<std::string> words = {
        "access", "set", name, "--field", field, "--expect-version", version_of(vault, name)};
    words.insert(words.end(), more.begin(), more.end());
    return words;
  };
  RunResult weak = vault.run_unlocked(set("db", "password"), "short\r\n");
  EXPECT_EQ(weak.exit_status, 0) << weak.out;
  EXPECT_TRUE(std::regex_match(
      weak.out, std::regex("path\tdb\nfield\tpassword\nversion\t" + version_of(vault, "db") +
                           "\nok\ttrue\nverified\ttrue\nfield_count\t2\n"
                           "req_id\t[0-9a-f]{32}\n")))
      << weak.out;
  store::Entry entry = read_back(vault, "db");
  EXPECT_EQ(entry.data.find("password")->as_string(), "short");
  EXPECT_EQ(entry.meta.tags, (std::vector<std::string>{"x", "weak-password"}));

  RunResult cleared = vault.run_unlocked(set("db", "password", {"--clear", "--json"}));
  EXPECT_EQ(cleared.exit_status, 0) << cleared.out;
  EXPECT_TRUE(cleared.out.starts_with(R"({"field":"password","field_count":1,"ok":true,)"))
      << cleared.out;
  EXPECT_EQ(read_back(vault, "db").meta.tags, (std::vector<std::string>{"x"}));

  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string input;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {"empty input is never a clear", set("db", "user"), "\n", 9,
       envelope("invalid_value", 9,
                "empty stdin: a value is required, and an empty stdin is never a clear (use "
                "--clear)")},
      {"value over the field limit", set("db", "user"), std::string(4097, 'v'), 9,
       envelope("invalid_value", 9, "the value exceeds the 4096-byte field limit")},
      {"input over the limit", set("db", "user"), std::string(4099, 'v'), 9,
       envelope("invalid_value", 9, "stdin exceeds the 4098-byte input limit")},
      {"clearing an absent field", set("db", "nope", {"--clear"}), "", 2,
       envelope("field_not_found", 2, "entry db has no field nope")},
      {"clearing the type's field", set("bearer", "token", {"--clear"}), "", 9,
       envelope("required_field", 9, "field token is required by the entry's type bearer_token")},
      {"stale version",
       {"access", "set", "db", "--field", "user", "--expect-version", "0000000000000000"},
       "v",
       1,
       envelope("entry_changed", 1, "entry changed while approval was pending")},
      {"reserved path",
       {"access", "set", "_Config/x", "--field", "f", "--expect-version", "0000000000000000"},
       "v",
       9,
       envelope(
           "invalid_value", 9,
           R"(cannot write entry _Config/x: the \"_config/\" prefix is reserved for config secrets)")},
  };
  for (const Case& c : cases) {
    RunResult run = vault.run_unlocked(c.words, c.input);
    EXPECT_EQ(run.exit_status, c.status) << c.name;
    EXPECT_EQ(run.out, c.out) << c.name;
  }
  RunResult exact = vault.run_unlocked(set("db", "user"), std::string(4096, 'v') + "\r\n");
  EXPECT_EQ(exact.exit_status, 0) << exact.out;
}

TEST(AccessCreate, MakesATypedEntryOnce) {
  CliVault vault;
  const std::vector<std::string> create = {"access",  "create", "svc/api", "--type",
                                           "api_key", "--tags", " a ,b",   "--json"};
  RunResult made = vault.run_unlocked(create, R"({"api_key":"k1","note":"n","note":"later"})");
  EXPECT_EQ(made.exit_status, 0) << made.out;
  EXPECT_TRUE(std::regex_match(
      made.out,
      std::regex(R"(\{"field_count":2,"ok":true,"path":"svc/api","req_id":"[0-9a-f]{32}",)"
                 R"("schema_version":1,"verified":true,"version":"[0-9a-f]{16}"\}\n)")))
      << made.out;
  store::Entry entry = read_back(vault, "svc/api");
  EXPECT_EQ(entry.data.find("note")->as_string(), "later");
  EXPECT_EQ(entry.secret_meta.type, "api_key");
  EXPECT_EQ(entry.meta.tags, (std::vector<std::string>{"a", "b"}));

  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string input;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {"exists", create, R"({"api_key":"k2"})", 9,
       envelope("entry_exists", 9,
                "entry already exists: svc/api (use 'access set' to change it)")},
      {"TOTP seeds are enrolled elsewhere",
       {"access", "create", "t", "--type", "totp_seed"},
       "{}",
       9,
       envelope("invalid_value", 9,
                "'access create' writes scalars; a TOTP seed is enrolled by 'quillbox add "
                "--totp-secret', which stores the structured seed object 'access totp' needs")},
      {"required field missing",
       {"access", "create", "p", "--type", "password"},
       R"({"user":"u"})",
       9,
       envelope("required_field", 9, "a password entry needs the field password")},
      {"not strings",
       {"access", "create", "p"},
       R"({"n":1})",
       9,
       envelope("invalid_value", 9,
                "stdin is not JSON: field n must be a string: 'access create' writes scalars")},
      {"no field",
       {"access", "create", "p"},
       "{}",
       9,
       envelope("invalid_value", 9, "the JSON object names no field")},
      {"reserved",
       {"access", "create", "./_CONFIG\\x"},
       R"({"a":"b"})",
       9,
       envelope(
           "invalid_value", 9,
           R"(cannot write entry ./_CONFIG\\x: the \"_config/\" prefix is reserved for config secrets)")},
  };
  for (const Case& c : cases) {
    RunResult run = vault.run_unlocked(c.words, c.input);
    EXPECT_EQ(run.exit_status, c.status) << c.name;
    EXPECT_EQ(run.out, c.out) << c.name;
  }
}

TEST(AccessMigrate, MovesOneTextFieldIntoAnotherVault) {
  CliVault main_vault;
  CliVault agent;
  main_vault.write_entry("db", R"({"data":{"password":"pw","port":5432,
      "otp":{"secret":"JBSWY3DPEHPK3PXP"}}})");
  agent.write_entry("kept", R"({"data":{"other":"o","password":"old"}})");
  auto migrate = [&](std::string field, std::string to_path) {
    return std::vector<std::string>{"access",
                                    "migrate",
                                    "db",
                                    "--field",
                                    field,
                                    "--expect-version",
                                    version_of(main_vault, "db"),
                                    "--to",
                                    agent.dir().string(),
                                    "--to-path",
                                    to_path};
  };
  RunResult created = main_vault.run_unlocked(migrate("password", "fresh"));
  EXPECT_EQ(created.exit_status, 0) << created.out;
  EXPECT_TRUE(created.out.starts_with("path\tdb\nto_path\tfresh\nfield\tpassword\n"))
      << created.out;
  store::Entry fresh = read_back(agent, "fresh");
  EXPECT_EQ(fresh.data.find("password")->as_string(), "pw");
  EXPECT_EQ(fresh.secret_meta.type, "custom");

  RunResult updated = main_vault.run_unlocked(migrate("password", "kept"));
  EXPECT_EQ(updated.exit_status, 0) << updated.out;
  store::Entry kept = read_back(agent, "kept");
  EXPECT_EQ(kept.data.find("password")->as_string(), "pw");
  EXPECT_EQ(kept.data.find("other")->as_string(), "o");

  struct Case {
    const char* name;
    std::vector<std::string> words;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {"TOTP object", migrate("otp", "x"), 9,
       envelope("migration_unsupported", 9,
                R"(field \"otp\" has kind Totp; only scalar strings migrate)")},
      {"number", migrate("port", "x"), 9,
       envelope("migration_unsupported", 9,
                R"(field \"port\" has kind Object; only scalar strings migrate)")},
      {"missing field", migrate("nope", "x"), 2,
       envelope("field_not_found", 2, R"(entry db has no field \"nope\")")},
      {"reserved target", migrate("password", "_CONFIG//x"), 9,
       envelope(
           "invalid_value", 9,
           R"(cannot write entry \"_CONFIG//x\": the \"_config/\" prefix is reserved for config secrets)")},
  };
  for (const Case& c : cases) {
    RunResult run = main_vault.run_unlocked(c.words);
    EXPECT_EQ(run.exit_status, c.status) << c.name;
    EXPECT_EQ(run.out, c.out) << c.name;
  }
}

}  // namespace
}  // namespace quillbox::cli
