// access status: the record of a vault directory, whatever state it is in.
#include "cli/access/access_status.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "testing/testing.hpp"

namespace quillbox::cli {
namespace {

void write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(AccessStatus, DescribesTheGateAndTheHardenedState) {
  test::TempDir dir;
  const std::string vault = dir.path().string();
  struct Case {
    const char* name;
    std::string config;
    std::string hk_state;  // empty: no record
    bool terminal;
    std::string gate, approval, state, hardening;
  };
  const std::string gated = "security:\n  value_approval: required\n";
  const Case cases[] = {
      {"nothing there", "", "", false, "off", "none", "none", "unavailable"},
      {"gated without a terminal", gated, "", false, "required", "unavailable", "none",
       "unavailable"},
      {"gated with a terminal", gated, "", true, "required", "passphrase_tty", "none",
       "unavailable"},
      {"cutover", "", R"({"schema_version":3,"state":"cutover"})", true, "off", "none", "cutover",
       "migrating"},
      {"complete", "", R"({"schema_version":3,"state":"complete","legacy_pending":["a","b"]})",
       false, "off", "none", "complete", "ok"},
      {"unreadable record", "", "[", false, "off", "none", "none", "unavailable"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(dir / "config.yaml");
    std::filesystem::remove(dir / ".hk-migration.json");
    if (!c.config.empty()) write(dir / "config.yaml", c.config);
    if (!c.hk_state.empty()) write(dir / ".hk-migration.json", c.hk_state);
    json::AccessCapabilities record = describe_access_status(vault, c.terminal);
    std::string text = format_access_status(record, false);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 19) << c.name;
    EXPECT_NE(text.find("value_gate\t" + c.gate + "\nvalue_gate_label\t" + c.gate + "\n"),
              std::string::npos)
        << c.name << ":\n"
        << text;
    EXPECT_NE(text.find("approval\t" + c.approval + "\n"), std::string::npos) << c.name;
    EXPECT_NE(text.find("hardening_state\t" + c.state + "\n"), std::string::npos) << c.name;
    EXPECT_NE(text.find("keychain.hardening\t" + c.hardening + "\n"), std::string::npos) << c.name;
  }
  write(dir / ".hk-migration.json",
        R"({"schema_version":3,"state":"complete","legacy_pending":["a"]})");
  std::filesystem::remove(dir / "config.yaml");
  EXPECT_EQ(format_access_status(describe_access_status(vault, false), true),
            R"({"schema_version":1,"value_gate":"off","approval":"none","idle_lock":"none",)"
            R"("hardening_state":"complete","capabilities":{"fields":true,"reveal":true,)"
            R"("copy":true,"totp":true,"set":true,"create":true},)"
            R"("features":["clipboard_recovery_token"],"keychain":{"hardening":"ok",)"
            R"("origin":"","passphrase_presence":"absent","presence_slots":0,"generation":0,)"
            R"("rotation":"none","legacy_pending":1}})"
            "\n");
}

}  // namespace
}  // namespace quillbox::cli
