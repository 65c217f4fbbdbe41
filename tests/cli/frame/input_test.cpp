#include "cli/frame/input.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "cli/frame/global_options.hpp"
#include "cli/frame/unlock_policy.hpp"
#include "testing/fixed_environment.hpp"
#include "testing/pty.hpp"
#include "testing/testing.hpp"

namespace quillbox::cli {
namespace {

using test::FixedEnvironment;

// Standard input becomes a pipe holding `input` (closed after it).
void stdin_from(std::string_view input) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(fds[1]);
  ASSERT_EQ(dup2(fds[0], 0), 0);
  close(fds[0]);
}

std::string prompt(std::string_view text, bool shared, const Environment& env) {
  auto line = read_prompt_line(text, shared, env);
  return line ? std::string(line->view()) : "error: " + line.error();
}

TEST(UnlockPolicyView, ReadsOnlyTheTwoSettings) {
  struct Case {
    const char* yaml;
    std::string expected;  // allow/disable, "none" without a section, or the error
  };
  auto show = [](const Result<UnlockPolicy, std::string>& p) -> std::string {
    if (!p) return p.error();
    if (!p->security) return "none";
    const auto& s = *p->security;
    return std::string(!s.allow_env_passphrase   ? "absent"
                       : *s.allow_env_passphrase ? "true"
                                                 : "false") +
           "/" + (s.disable_env_passphrase ? "true" : "false");
  };
  const Case cases[] = {
      {"", "none"},
      {"vault: {x: 1}\nagents: [1, 2]\n", "none"},
      {"security:\n", "absent/false"},
      {"security:\n  allow_env_passphrase: true\n  other: [x]\n", "true/false"},
      {"security: &s {allow_env_passphrase: false, disable_env_passphrase: True}\n", "false/true"},
      {"base: &s {disable_env_passphrase: true}\nsecurity: *s\n", "absent/true"},
      {"security:\n  allow_env_passphrase: true\n  allow_env_passphrase: false\n",
       "duplicate field `allow_env_passphrase` at line 3 column 3"},
      {"security: {}\nsecurity: {}\n", "duplicate field `security` at line 2 column 1"},
      {"security:\n  allow_env_passphrase: yes\n",
       "invalid type: string \"yes\", expected a boolean at line 2 column 25"},
      {"null\n", "invalid type: unit value, expected struct UnlockPolicy at line 1 column 1"},
      {"security: 5\n",
       "invalid type: integer `5`, expected struct EnvironmentPolicy at line 1 column 11"},
  };
  for (const Case& c : cases) EXPECT_EQ(show(parse_unlock_policy(c.yaml)), c.expected) << c.yaml;
}

TEST(EnvironmentPassphrase, IsUsedOnlyWhereTheSettingsOrTheSwitchAllowIt) {
  struct Case {
    const char* config;
    const char* allow_variable;  // nullptr: unset
    bool usable;
  };
  const Case cases[] = {
      {"security:\n  allow_env_passphrase: true\n", nullptr, true},
      {"security:\n  allow_env_passphrase: true\n  disable_env_passphrase: true\n", "1", false},
      {"security:\n  allow_env_passphrase: false\n  disable_env_passphrase: true\n", "1", false},
      {"security:\n  allow_env_passphrase: false\n", "yes", true},
      {"security:\n  allow_env_passphrase: false\n", nullptr, false},
      {"security:\n  disable_env_passphrase: true\n", "yes", false},
      {"{}\n", "true", true},
      {"{}\n", "TRUE", false},
      {"{}\n", "0", false},
      {"security: [\n", "1", false},  // a section that does not parse
  };
  for (const Case& c : cases) {
    FixedEnvironment env{{"QUILLBOX_PASSPHRASE", "pw"}};
    if (c.allow_variable) env.set("QUILLBOX_ALLOW_ENV_PASSPHRASE", c.allow_variable);
    EXPECT_EQ(read_env_passphrase(c.config, env), c.usable)
        << c.config << " with " << (c.allow_variable ? c.allow_variable : "(unset)");
  }
  FixedEnvironment empty{{"QUILLBOX_PASSPHRASE", ""}, {"QUILLBOX_ALLOW_ENV_PASSPHRASE", "1"}};
  EXPECT_FALSE(read_env_passphrase("{}\n", empty));
}

TEST(EnvironmentPassphrase, ObtainingThePassphraseWithoutATerminal) {
  test::in_child_process([] {
    stdin_from("");
    FixedEnvironment allowed{{"QUILLBOX_PASSPHRASE", "from env"},
                             {"QUILLBOX_ALLOW_ENV_PASSPHRASE", "1"}};
    testing::internal::CaptureStderr();
    auto passphrase = obtain_vault_passphrase("{}\n", false, true, allowed);
    ASSERT_TRUE(passphrase.has_value());
    EXPECT_EQ(passphrase->view(), "from env");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "QUILLBOX_PASSPHRASE is active \u2014 environment passphrases are visible in "
              "process listings and crash dumps.\n");

    FixedEnvironment refused{{"QUILLBOX_PASSPHRASE", "from env"}};
    auto locked = obtain_vault_passphrase("{}\n", false, true, refused);
    ASSERT_FALSE(locked.has_value());
    EXPECT_EQ(locked.error().message,
              "vault locked: QUILLBOX_PASSPHRASE is set but env passphrase unlock is disabled");
    EXPECT_EQ(locked.error().kind, sync::OpenErrorKind::kEnvPassphraseDisabled);
    auto none = obtain_vault_passphrase("{}\n", false, false, FixedEnvironment{});
    ASSERT_FALSE(none.has_value());
    EXPECT_TRUE(none.error().message.starts_with(
        "vault locked: 'quillbox unlock' sessions are shared across processes only through a "
        "Secret Service keyring"))
        << none.error().message;
    EXPECT_EQ(none.error().kind, sync::OpenErrorKind::kLocked);
    auto bad = obtain_vault_passphrase("security: 5\n", false, true, FixedEnvironment{});
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().message.starts_with("parse unlock policy: invalid type"))
        << bad.error().message;
    EXPECT_EQ(bad.error().kind, sync::OpenErrorKind::kFailed);

    // Refused but interactive: the notice, then the prompt reads the pipe, which is empty.
    testing::internal::CaptureStderr();
    auto prompted = obtain_vault_passphrase("{}\n", true, true, refused);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(prompted.has_value());
    EXPECT_EQ(prompted.error().message, "read passphrase: read Passphrase: EOF");
    EXPECT_EQ(prompted.error().kind, sync::OpenErrorKind::kPassphraseRead);
    EXPECT_TRUE(err.starts_with("QUILLBOX_PASSPHRASE is set but ignored")) << err;
  });
}

TEST(PromptLine, SharedReaderServesLineByLine) {
  test::in_child_process([] {
    stdin_from("first\n  second \nthird");
    FixedEnvironment env{{"QUILLBOX_NO_PIPE_WARNING", "1"}};
    testing::internal::CaptureStderr();
    EXPECT_EQ(prompt("Passphrase: ", true, env), "first");
    EXPECT_EQ(prompt("Passphrase: ", true, env), "second");
    EXPECT_EQ(prompt("Passphrase: ", true, env), "third");  // no final line feed
    EXPECT_EQ(prompt("Passphrase: ", true, env), "error: read Passphrase: EOF");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Passphrase: Passphrase: Passphrase: Passphrase: ");
  });
}

TEST(PromptLine, WithoutTheSharedReaderTheRestStaysUnread) {
  test::in_child_process([] {
    stdin_from("one\n\xff\xfetwo\n");
    FixedEnvironment env{{"QUILLBOX_NO_PIPE_WARNING", "1"}};
    testing::internal::CaptureStderr();
    EXPECT_EQ(prompt("Name:", false, env), "one");
    char rest[16] = {};
    EXPECT_EQ(read(0, rest, sizeof rest), 6);
    EXPECT_EQ(std::string(rest, 6), "\xff\xfetwo\n");

    stdin_from("\xff\xfex\n");
    EXPECT_EQ(prompt("Name:", true, env), "\uFFFD\uFFFDx");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Name:Name:");
  });
}

TEST(PromptLine, TheNonTerminalWarningComesOncePerProcess) {
  const std::string warning =
      "Reading Passphrase from a non-TTY source \u2014 the producing process may expose it in "
      "'ps' or audit logs. Prefer 'quillbox unlock'.\n";
  struct Case {
    const char* name;
    std::optional<std::string> variable;
    bool no_pipe_warning_switch;
    bool shown;
  };
  const Case cases[] = {
      {"unset", std::nullopt, false, true},
      {"zero still warns", "0", false, true},
      {"empty still warns", "", false, true},
      {"false suppresses", "false", false, false},
      {"the switch suppresses", std::nullopt, true, false},
  };
  for (const Case& c : cases) {
    test::in_child_process([&] {
      stdin_from("a\nb\n");
      FixedEnvironment env;
      if (c.variable) env.set("QUILLBOX_NO_PIPE_WARNING", *c.variable);
      publish_output_switches(false, c.no_pipe_warning_switch);
      testing::internal::CaptureStderr();
      prompt("Passphrase: ", true, env);
      prompt("Passphrase: ", true, env);
      std::string err = testing::internal::GetCapturedStderr();
      std::string expected = "Passphrase: " + (c.shown ? warning : "") + "Passphrase: ";
      EXPECT_EQ(err, expected) << c.name;
    });
  }
}

TEST(PromptLine, ATerminalPromptReadsWithoutEcho) {
  auto result = test::run_in_pty_child(
      [] {
        auto line = read_prompt_line("Passphrase: ", false, FixedEnvironment{});
        return line ? "line:" + std::string(line->view()) : "error:" + line.error();
      },
      {{"Passphrase: ",
        "abc\x08"
        "d\n"}});
  EXPECT_EQ(result.report, "line:abd");
  EXPECT_EQ(result.screen.find("abc"), std::string::npos) << result.screen;
}

TEST(PromptLine, Labels) {
  EXPECT_EQ(prompt_label("Passphrase: "), "Passphrase");
  EXPECT_EQ(prompt_label("Confirm:: "), "Confirm");
  EXPECT_EQ(prompt_label("Name"), "Name");
}

}  // namespace
}  // namespace quillbox::cli
