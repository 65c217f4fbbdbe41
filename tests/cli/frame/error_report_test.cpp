#include "cli/frame/error_report.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cli/frame/result_conventions.hpp"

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

std::string twice(const std::string& message) {
  return "Error: " + message + "\nError: " + message + "\n";
}

using Mapper = std::function<std::uint8_t(const CommandResult&)>;

struct Case {
  const char* name;
  Mapper mapper;
  std::string text;
  std::uint8_t status;
  std::string err;
};

const std::string kUnlock = std::string(kUnlockHint) + "\n";
const std::string kQuick = std::string(kQuickStartHint) + "\n";
const std::string kDoctor = std::string(kDoctorHint) + "\n";

TEST(ErrorReport, MappersPrintAndMapByTheirRows) {
  const Mapper result = exit_code_from_result;
  const Mapper entry = exit_code_from_entry_result;
  const Mapper migration = exit_code_from_migration_result;
  const Mapper passphrase = exit_code_from_passphrase_result;
  const Mapper archive = exit_code_from_archive_result;
  const Mapper not_init = report_not_initialized;
  const std::string reported(kReportedMarker);
  const std::string not_initialized = "vault not initialized. Run 'quillbox init' first";
  const Case cases[] = {
      {"reported 7", result, reported + "7", 7, ""},
      {"reported +5", result, reported + "+5", 5, ""},
      {"reported 0", result, reported + "0", 0, ""},
      {"reported 300", result, reported + "300", 1, ""},
      {"reported -1", result, reported + "-1", 1, ""},
      {"reported nothing", entry, reported, 1, ""},
      {"reported, passphrase mapper prints it", passphrase, reported + "7", 1,
       "Error: " + reported + "7\n"},
      {"config invalid", result, "configuration is invalid: line 3", 6,
       twice("configuration is invalid: line 3") + kDoctor},
      {"config invalid without the blank", result, "configuration is invalid:x", 1,
       "Error: configuration is invalid:x\n"},
      {"hk refusal 4", result, hk_refusal_error(4, "locked"), 4,
       "Error: locked\n" + std::string(kTouchIdSessionHint) + "\n"},
      {"hk refusal 5", migration, hk_refusal_error(5, "denied"), 5, "Error: denied\n"},
      {"hk refusal with a bad status is a plain text", result,
       std::string(kHkRefusalMarker) + "x:m", 1,
       "Error: " + std::string(kHkRefusalMarker) + "x:m\n"},
      {"read passphrase", passphrase, "read passphrase: EOF", 4,
       twice("read passphrase: EOF") + kUnlock},
      {"not initialized, entry", entry, not_initialized, 3, twice(not_initialized) + kQuick},
      {"not initialized, migration", migration, not_initialized, 1, twice(not_initialized)},
      {"not initialized, first line only", archive, "vault not initialized\r\nmore", 3,
       twice("vault not initialized") + kQuick},
      {"locked, entry", entry, "vault locked: no active session", 4,
       twice("vault locked: no active session") + kUnlock},
      {"locked, not-initialized mapper", not_init, "vault locked: no active session", 4,
       "Error: vault locked: no active session\n"},
      {"locked, general", result, "vault locked: no active session", 1,
       "Error: vault locked: no active session\n"},
      {"other, general", result, "boom", 1, "Error: boom\n"},
      {"other, archive", archive, "boom", 1, twice("boom")},
      {"other, entry", entry, "boom", 1, twice("boom")},
  };
  for (const Case& c : cases) {
    Printed p = capture([&] { return c.mapper(unexpected(c.text)); });
    EXPECT_EQ(p.status, c.status) << c.name;
    EXPECT_EQ(p.err, c.err) << c.name;
  }
  EXPECT_EQ(capture([] { return exit_code_from_result({}); }).status, 0);
}

TEST(ErrorReport, ConventionsOfTheDispatchRows) {
  const std::string reported(kReportedMarker);
  const Mapper standard = finish_standard;
  const Mapper locked_aware = finish_locked_aware;
  const Mapper device = finish_device;
  const Case cases[] = {
      // The frame's line, then the mapper's: twice in all.
      {"standard, general", standard, "boom", 1, twice("boom")},
      {"standard, reported", standard, reported + "7", 7, ""},
      {"standard, reported 300", standard, reported + "300", 1, ""},
      {"standard, config invalid", standard, "configuration is invalid: x", 6,
       twice("configuration is invalid: x") + kDoctor},
      {"locked-aware, passphrase", locked_aware, "read passphrase: EOF", 4,
       twice("read passphrase: EOF") + kUnlock},
      {"locked-aware, locked", locked_aware, "vault locked: x", 4, twice("vault locked: x")},
      {"device, reported 300", device, reported + "300", 5, ""},
      {"device, general", device, "boom", 1, twice("boom")},
  };
  for (const Case& c : cases) {
    Printed p = capture([&] { return c.mapper(unexpected(c.text)); });
    EXPECT_EQ(p.status, c.status) << c.name;
    EXPECT_EQ(p.err, c.err) << c.name;
  }

  struct ConfigCase {
    int kind;
    std::string text;
    std::uint8_t status;
    std::string err;
  };
  const ConfigCase config_cases[] = {
      {1, "bad key", 6, twice("bad key") + kDoctor},
      {3, reported + "300", 5, ""},
      {3, reported + "8", 8, ""},
      {4, "x", 1, "Error: x\n"},
      {5, "x", 4, "Error: x\n"},
      {0, "x", 6, "Error: x\n"},
  };
  for (const ConfigCase& c : config_cases) {
    Printed p = capture([&] {
      return finish_config(unexpected(ConfigCommandFailure{c.kind, c.text}));
    });
    EXPECT_EQ(p.status, c.status) << "kind " << c.kind;
    EXPECT_EQ(p.err, c.err) << "kind " << c.kind;
  }
}

TEST(ErrorReport, CarriedStatusesAndPrinters) {
  Printed carried = capture([] {
    return command_result_exit_code(unexpected(CarriedError{"vault not initialized", 3}));
  });
  EXPECT_EQ(carried.status, 3);
  EXPECT_EQ(carried.err, twice("vault not initialized") + kQuick);
  Printed other = capture([] {
    return command_result_exit_code(unexpected(CarriedError{"vault not initialized", 7}));
  });
  EXPECT_EQ(other.status, 7);
  EXPECT_EQ(other.err, twice("vault not initialized"));

  testing::internal::CaptureStderr();
  std::string marker = print_error_with_hint(6, "bad", "hint line");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), twice("bad") + "hint line\n");
  EXPECT_EQ(reported_status(marker), 6);

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  print_usage_error("unknown flag: --x <\"&>", true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            R"({"code":"invalid_value","exit_code":9,"message":"unknown flag: --x <\"&>",)"
            R"("ok":false,"schema_version":1})"
            "\n");
}

}  // namespace
}  // namespace quillbox::cli
