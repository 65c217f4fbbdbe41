#include "platform/materialized_exec.hpp"

#include <gtest/gtest.h>

#include "testing/fixed_environment.hpp"
#include "testing/testing.hpp"

namespace quillbox::platform {
namespace {

using namespace std::chrono_literals;
using test::FixedEnvironment;
using test::TempDir;

struct Sandbox {
  TempDir tmp;
  FixedEnvironment env{{"PATH", "/usr/bin:/bin"}, {"TMPDIR", tmp.path().string()}};
  RunnerOptions options() {
    RunnerOptions o;
    o.env = &env;
    return o;
  }
};

std::vector<std::string> sh(std::string script) { return {"sh", "-c", std::move(script)}; }

TEST(MaterializedExec, NamesTheFileAfterTheFieldAndMasksItsContent) {
  Sandbox box;
  std::string content = "-----BEGIN CERT-----\nabc";
  auto ran = exec_with_materialized_files(
      "tls_cert", as_bytes(content), std::nullopt,
      sh("basename \"$QUILLBOX_FILE_TLS_CERT\"; cat \"$QUILLBOX_FILE_TLS_CERT\"; echo; "
         "base64 -w0 \"$QUILLBOX_FILE_TLS_CERT\"; echo; echo \"${HOME-unset}\"; exit 3"),
      std::nullopt, box.options());
  ASSERT_TRUE(ran.has_value()) << ran.error().message;
  EXPECT_EQ(ran->stdout_text.view(), "TLS_CERT\n***\n***\nunset\n");
  EXPECT_EQ(ran->exit_code, 3);
  EXPECT_FALSE(ran->timed_out);
  EXPECT_TRUE(test::names_in(box.tmp.path()).empty());
}

TEST(MaterializedExec, ChoosesAndChecksTheName) {
  struct Case {
    const char* name;
    std::string field;
    std::optional<std::string> as;
    std::string expected;  // the file's name, or the error
    bool ok;
  };
  const Case cases[] = {
      {"exposed name", "cert", "MY_CERT", "MY_CERT", true},
      {"empty exposed name", "cert", "", "CERT", true},
      {"full upper-casing", "stra\u00dfe_\u017fsh", std::nullopt, "STRASSE_SSH", true},
      {"hyphen in --as", "cert", "my-cert", "invalid file name my-cert: must match [A-Za-z0-9_]+",
       false},
      {"accented field", "cl\u00e9", std::nullopt,
       "invalid file name CL\u00c9: must match [A-Za-z0-9_]+", false},
  };
  for (const Case& c : cases) {
    Sandbox box;
    auto ran = exec_with_materialized_files(c.field, as_bytes("x"), c.as, {"env"}, std::nullopt,
                                            box.options());
    EXPECT_TRUE(test::names_in(box.tmp.path()).empty()) << c.name;
    if (!c.ok) {
      ASSERT_FALSE(ran.has_value()) << c.name;
      EXPECT_EQ(ran.error().message, c.expected) << c.name;
      continue;
    }
    ASSERT_TRUE(ran.has_value()) << c.name << ": " << ran.error().message;
    std::string prefix = "QUILLBOX_FILE_" + c.expected + "=";
    std::string out(ran->stdout_text.view());
    std::size_t at = out.find(prefix);
    ASSERT_NE(at, std::string::npos) << c.name << ": " << out;
    std::string path = out.substr(at + prefix.size(), out.find('\n', at) - at - prefix.size());
    EXPECT_TRUE(path.ends_with("/" + c.expected)) << c.name << ": " << path;
  }
}

TEST(MaterializedExec, TimeoutAndErrorsLeaveNothingBehind) {
  Sandbox box;
  auto timed_out = exec_with_materialized_files("key", as_bytes("secret"), std::nullopt,
                                                sh("sleep 30"), 200ms, box.options());
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error().message, "command timed out after 200ms");
  EXPECT_EQ(timed_out.error().kind, ChildRunErrorKind::kTimedOut);
  EXPECT_TRUE(test::names_in(box.tmp.path()).empty());

  auto missing = exec_with_materialized_files("key", as_bytes("secret"), std::nullopt,
                                              {"no-such-program-q2"}, std::nullopt, box.options());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message,
            "failed to run command: exec: \"no-such-program-q2\": executable file not found in "
            "$PATH");
  EXPECT_EQ(missing.error().kind, ChildRunErrorKind::kNotStarted);
  EXPECT_TRUE(test::names_in(box.tmp.path()).empty());

  auto empty = exec_with_materialized_files("key", as_bytes("secret"), std::nullopt, {},
                                            std::nullopt, box.options());
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message, "command must contain at least one element");
  EXPECT_EQ(empty.error().kind, ChildRunErrorKind::kFailed);
}

}  // namespace
}  // namespace quillbox::platform
