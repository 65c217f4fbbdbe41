#include "cli/frame/error_report.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "cli/commands/config_files.hpp"
#include "cli/frame/result_conventions.hpp"
#include "cli/tree/table_rows.hpp"

namespace quillbox::cli {
namespace {

struct Printed {
  std::uint8_t status;
  std::string err;
};

template <class Fn>
Printed capture(Fn fn) {
  testing::internal::CaptureStderr();
  std::uint8_t status = fn();
  return {status, testing::internal::GetCapturedStderr()};
}

std::string error_line(std::string_view message) { return "Error: " + std::string(message) + "\n"; }

using Mapper = std::function<std::uint8_t(const CommandResult&)>;

struct Case {
  const char* name;
  Mapper mapper;
  CommandError error;
  std::uint8_t status;
  std::string err;
};

const std::string kUnlock = std::string(kUnlockHint) + "\n";
const std::string kQuick = std::string(kQuickStartHint) + "\n";
const std::string kDoctor = std::string(kDoctorHint) + "\n";
const std::string kNotInitialized = "vault not initialized. Run 'quillbox init' first";

CommandError with_hint(CommandError error, std::string hint) {
  error.hint = std::move(hint);
  return error;
}

void expect_cases(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    Printed p = capture([&] { return c->mapper(unexpected(c->error)); });
    EXPECT_EQ(p.status, c->status) << c->name;
    EXPECT_EQ(p.err, c->err) << c->name;
  }
}

// Each kind through each mapper: the lines printed and the exit status.
TEST(ErrorReport, MappersPrintAndMapByKind) {
  const Mapper result = exit_code_from_result;
  const Mapper entry = exit_code_from_entry_result;
  const Mapper passphrase = exit_code_from_passphrase_result;
  const Mapper not_init = report_not_initialized;
  using E = CommandError;
  const Case cases[] = {
      {"reported 7", result, E::already_reported(7), 7, ""},
      {"reported 0", result, E::already_reported(0), 0, ""},
      {"reported, passphrase", passphrase, E::already_reported(7), 7, ""},
      {"reported, entry", entry, E::already_reported(2), 2, ""},
      {"config invalid", result, E::config_invalid("configuration is invalid: line 3"), 6,
       error_line("configuration is invalid: line 3") + kDoctor},
      {"config invalid, entry", entry, E::config_invalid("bad key"), 6,
       error_line("bad key") + kDoctor},
      {"hardened refusal 4", result, E::hardened_refusal(4, "locked"), 4,
       "Error: locked\n" + std::string(kTouchIdSessionHint) + "\n"},
      {"hardened refusal 5", passphrase, E::hardened_refusal(5, "denied"), 5, "Error: denied\n"},
      {"passphrase read", passphrase, E::passphrase_read("read passphrase: EOF"), 4,
       error_line("read passphrase: EOF") + kUnlock},
      {"passphrase read, result", result, E::passphrase_read("read passphrase: EOF"), 4,
       error_line("read passphrase: EOF") + kUnlock},
      {"not initialized, result", result, E::not_initialized(kNotInitialized), 3,
       error_line(kNotInitialized) + kQuick},
      {"not initialized, entry", entry, E::not_initialized(kNotInitialized), 3,
       error_line(kNotInitialized) + kQuick},
      {"not initialized, passphrase", passphrase, E::not_initialized(kNotInitialized), 1,
       "Error: " + kNotInitialized + "\n"},
      {"not initialized, first line only", result,
       E::not_initialized("vault not initialized\r\nmore"), 3,
       error_line("vault not initialized") + kQuick},
      {"locked, entry", entry, E::vault_locked("vault locked: no active session"), 4,
       error_line("vault locked: no active session") + kUnlock},
      {"locked, not-initialized mapper", not_init, E::vault_locked("vault locked: x"), 4,
       "Error: vault locked: x\n"},
      {"locked, general mapper", result, E::vault_locked("vault locked: x"), 1,
       "Error: vault locked: x\n"},
      {"general, result", result, E::general("boom"), 1, "Error: boom\n"},
      {"general with its status", result, E::general("boom", 9), 9, "Error: boom\n"},
      {"general, entry", entry, E::general("boom"), 1, error_line("boom")},
      {"general, passphrase", passphrase, E::general("boom"), 1, "Error: boom\n"},
      {"general, not-initialized mapper", not_init, E::general("boom"), 1, "Error: boom\n"},
      {"general with a hint", entry, with_hint(E::general("gone", 2), "Try: x"), 2,
       error_line("gone") + "Try: x\n"},
  };
  expect_cases(std::begin(cases), std::end(cases));
  EXPECT_EQ(capture([] { return exit_code_from_result({}); }).status, 0);
}

TEST(ErrorReport, ConventionsOfTheDispatchRows) {
  const Mapper standard = finish_standard;
  const Mapper locked_aware = finish_locked_aware;
  const Mapper device = finish_device;
  const Mapper config = finish_config;
  const Mapper carried = command_result_exit_code;
  using E = CommandError;
  const Case cases[] = {
      {"standard, general", standard, E::general("boom"), 1, error_line("boom")},
      {"standard, reported", standard, E::already_reported(7), 7, ""},
      {"standard, config invalid", standard, E::config_invalid("configuration is invalid: x"), 6,
       error_line("configuration is invalid: x") + kDoctor},
      {"standard, not initialized", standard, E::not_initialized(kNotInitialized), 3,
       error_line(kNotInitialized) + kQuick},
      {"standard, hardened refusal", standard, E::hardened_refusal(5, "no"), 5, "Error: no\n"},
      {"standard, passphrase read", standard, E::passphrase_read("read passphrase: EOF"), 4,
       error_line("read passphrase: EOF") + kUnlock},
      {"locked-aware, passphrase", locked_aware, E::passphrase_read("read passphrase: EOF"), 4,
       error_line("read passphrase: EOF") + kUnlock},
      {"locked-aware, locked", locked_aware, E::vault_locked("vault locked: x"), 4,
       error_line("vault locked: x")},
      {"locked-aware, general", locked_aware, E::general("boom"), 1, error_line("boom")},
      {"device, reported", device, E::already_reported(5), 5, ""},
      {"device, general", device, E::general("boom"), 1, error_line("boom")},
      {"device, not initialized", device, E::not_initialized(kNotInitialized), 3,
       error_line(kNotInitialized) + kQuick},
      {"device, passphrase read", device, E::passphrase_read("read passphrase: x"), 4,
       error_line("read passphrase: x") + kUnlock},
      {"device, locked", device, E::vault_locked("vault locked: x"), 1,
       error_line("vault locked: x")},
      {"config, invalid", config, E::config_invalid("bad key"), 6, error_line("bad key") + kDoctor},
      {"config, reported", config, E::already_reported(8), 8, ""},
      {"config, general 1", config, E::general("x"), 1, "Error: x\n"},
      {"config, locked", config, E::vault_locked("x"), 4, "Error: x\n"},
      {"config, general 6", config, E::general("x", 6), 6, "Error: x\n"},
      {"carried, not initialized", carried, E::not_initialized("vault not initialized"), 3,
       error_line("vault not initialized") + kQuick},
      {"carried, general 7", carried, E::general("vault not initialized", 7), 7,
       error_line("vault not initialized")},
      {"carried, config invalid", carried, E::config_invalid("c"), 6, error_line("c") + kDoctor},
  };
  expect_cases(std::begin(cases), std::end(cases));
}

// The config commands' failures become the error of their kind.
TEST(ErrorReport, ConfigFailuresBecomeKinds) {
  struct ConfigCase {
    ConfigFailureKind kind;
    CommandErrorKind expected;
    std::uint8_t status;
  };
  const ConfigCase cases[] = {
      {kConfigLoadFailure, CommandErrorKind::kConfigInvalid, 6},
      {kConfigInvalidAfterUpdate, CommandErrorKind::kConfigInvalid, 6},
      {kConfigGeneralFailure, CommandErrorKind::kGeneral, 1},
      {kConfigLockedFailure, CommandErrorKind::kVaultLocked, 4},
      {kConfigFailure, CommandErrorKind::kGeneral, 6},
  };
  for (const ConfigCase& c : cases) {
    CommandError error = config_failure(c.kind, "x");
    EXPECT_EQ(error.kind, c.expected) << "kind " << static_cast<int>(c.kind);
    EXPECT_EQ(error.exit_code, c.status) << "kind " << static_cast<int>(c.kind);
    EXPECT_EQ(error.message, "x");
  }
}

// A failed vault open through the general mapper: each kind prints and ends as the command
// expects it to.
TEST(ErrorReport, OpenFailuresMapByKind) {
  using sync::OpenError;
  using K = sync::OpenErrorKind;
  struct OpenCase {
    OpenError error;
    std::uint8_t status;
    std::string err;
  };
  const OpenCase cases[] = {
      {OpenError(K::kConfigInvalid, "configuration is invalid: x"), 6,
       error_line("configuration is invalid: x") + kDoctor},
      {OpenError(K::kLocked, "vault locked: x"), 1, "Error: vault locked: x\n"},
      {OpenError(K::kEnvPassphraseDisabled, "vault locked: env"), 1,
       "Error: vault locked: env\n" + std::string(kEnvPassphraseDisabledHint) + "\n"},
      {OpenError(K::kPassphraseRead, "read passphrase: EOF"), 4,
       error_line("read passphrase: EOF") + kUnlock},
      {OpenError(K::kHardenedVault, "hardened"), 5, "Error: hardened\n"},
      {OpenError("vault locked: only a text"), 1, "Error: vault locked: only a text\n"},
  };
  for (const OpenCase& c : cases) {
    Printed p = capture(
        [&] { return exit_code_from_result(unexpected(command_error_from_open(c.error))); });
    EXPECT_EQ(p.status, c.status) << c.error.message;
    EXPECT_EQ(p.err, c.err) << c.error.message;
  }
  // The status a command carries: a locked vault still ends with 1.
  Printed carried = capture([] {
    return command_result_exit_code(
        unexpected(command_error_from_open(OpenError(K::kLocked, "vault locked: x"))));
  });
  EXPECT_EQ(carried.status, 1);
  EXPECT_EQ(carried.err, error_line("vault locked: x"));
}

TEST(ErrorReport, Printers) {
  testing::internal::CaptureStderr();
  CommandError printed = print_error_with_hint(6, "bad", "hint line");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), error_line("bad") + "hint line\n");
  EXPECT_TRUE(printed.reported);
  EXPECT_EQ(printed.exit_code, 6);

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  print_usage_error("unknown flag: --x <\"&>", true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            R"({"code":"invalid_value","exit_code":9,"message":"unknown flag: --x <\"&>",)"
            R"("ok":false,"schema_version":1})"
            "\n");
}

// Every command a shared hint tells the user to run is a command this build answers.
TEST(ErrorReport, HintsNameOnlyCommandsThatExist) {
  const std::string_view hints[] = {
      kDoctorHint,        kQuickStartHint,     kUnlockHint,
      kTouchIdUnlockHint, kTouchIdSessionHint, kEnvPassphraseDisabledHint,
      kFindHint};
  for (std::string_view hint : hints) {
    const std::string_view marker = "quillbox ";
    for (std::size_t at = hint.find(marker); at != std::string_view::npos;
         at = hint.find(marker, at + 1)) {
      // The words after the name, up to the first that is not a plain command word.
      std::vector<std::string> words;
      std::size_t pos = at + marker.size();
      while (pos < hint.size() && std::islower(static_cast<unsigned char>(hint[pos])) != 0) {
        std::size_t end = pos;
        while (end < hint.size() &&
               (std::islower(static_cast<unsigned char>(hint[end])) != 0 || hint[end] == '-')) {
          ++end;
        }
        words.emplace_back(hint.substr(pos, end - pos));
        if (end >= hint.size() || hint[end] != ' ') break;
        pos = end + 1;
      }
      // The longest leading run of the words that is a command path.
      const tree::CommandSpec* named = nullptr;
      std::string path;
      for (const std::string& word : words) {
        path += (path.empty() ? "" : " ") + word;
        for (const tree::CommandSpec& row : tree::kCommandRows) {
          if (row.path == path) named = &row;
        }
      }
      ASSERT_NE(named, nullptr) << hint;
      EXPECT_FALSE(named->has(tree::kUnavailable)) << named->path << " in: " << hint;
    }
  }
}

}  // namespace
}  // namespace quillbox::cli
