// access fields end to end: kinds, the version token, the envelope of a missing entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/hex.hpp"
#include "base/secret.hpp"
#include "crypto/hash.hpp"
#include "testing/cli_vault.hpp"

namespace quillbox::test {
namespace {

// The first 16 hex digits of the SHA-256 of the stored file.
std::string version_of(const CliVault& vault, std::string_view name) {
  std::string stored = read_file(vault.at("entries/" + std::string(name) + ".age"));
  return hex_encode(crypto::sha256(as_bytes(stored))).substr(0, 16);
}

TEST(AccessFields, ListsKindsAndTheVersionToken) {
  CliVault vault;
  vault.write_entry("work/db", R"({"data":{
      "password":"p\nq","port":5432,"otp":{"secret":"JBSWY3DPEHPK3PXP"},
      "cert":"pem","flags":[true]},
    "secret_meta":{"type":"custom","attachments":{"cert":{"filename":"c.pem","size":3}}}})");
  vault.write_entry("empty", R"({"data":{}})");
  const std::string v = version_of(vault, "work/db");
  const std::string e = version_of(vault, "empty");
  struct Case {
    const char* name;
    std::vector<std::string> words;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {"text",
       {"access", "fields", "work/db"},
       0,
       "path\twork/db\nversion\t" + v +
           "\nfield_count\t5\n"
           "field\tcert\tattachment\tfalse\n"
           "field\tflags\tobject\tfalse\n"
           "field\totp\ttotp\ttrue\n"
           "field\tpassword\tstring\ttrue\n"
           "field\tport\tobject\tfalse\n"},
      {"json",
       {"access", "fields", "empty", "--json"},
       0,
       R"({"schema_version":1,"path":"empty","version":")" + e +
           R"(","field_count":0,"fields":[]})"
           "\n"},
      {"missing entry",
       {"--json", "access", "fields", "nope"},
       2,
       R"({"schema_version":1,"error":{"code":"entry_not_found","exit_code":2,)"
       R"("message":"entry not found: nope"}})"
       "\n"},
  };
  for (const Case& c : cases) {
    RunResult run = vault.run_unlocked(c.words);
    EXPECT_EQ(run.exit_status, c.status) << c.name << ": " << run.err;
    EXPECT_EQ(run.out, c.out) << c.name;
    EXPECT_EQ(run.err, "") << c.name;
  }
  // A failed unlock is the envelope too.
  RunResult locked = vault.run({"access", "fields", "work/db"}, {}, {"CI=1"});
  EXPECT_NE(locked.exit_status, 0);
  EXPECT_TRUE(locked.out.starts_with(R"({"schema_version":1,"error":{"code":)")) << locked.out;
}

}  // namespace
}  // namespace quillbox::test
