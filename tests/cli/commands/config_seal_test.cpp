// The sealed approval settings and the environment-passphrase switch as every reader of
// config.yaml enforces them, through the built binary: a hand edit cannot take approvals away.
#include "core/config_seal.hpp"

#include <gtest/gtest.h>

#include <string>

#include "testing/sealed_vault.hpp"

namespace quillbox::test {
namespace {

constexpr std::string_view kGatedRefusal = "needs approval at this computer";

TEST(SealedApprovalSettings, AHandWrittenOffStaysGatedWithAWarning) {
  struct Case {
    const char* name;
    std::string config;
  } cases[] = {
      {"off written by hand", "security:\n  value_approval: \"off\"\n"},
      {"off over an unsealed counter",
       "security:\n  value_approval: \"off\"\n  gate:\n    counter: 3\n"},
      {"off with a device password fallback",
       "security:\n  value_approval: \"off\"\n  approval_fallback: device_password\n"},
  };
  for (const Case& c : cases) {
    SealedVault v{c.config};
    v.put("github", R"({"data":{"password":"hunter2"}})");
    RunResult r = v.run({"get", "github.password"});
    EXPECT_EQ(r.exit_status, 5) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_NE(r.err.find(core::kBrokenSealWarning), std::string::npos) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(kGatedRefusal), std::string::npos) << c.name << ": " << r.err;
    // Said once, however many times the command looks at the settings.
    EXPECT_EQ(r.err.find(core::kBrokenSealWarning), r.err.rfind(core::kBrokenSealWarning))
        << c.name;

    RunResult doctor = v.run({"doctor", "--json"});
    EXPECT_NE(doctor.out.find("the configured off state could not be authenticated"),
              std::string::npos)
        << c.name << ": " << doctor.out;
  }
}

TEST(SealedApprovalSettings, ASealThisKeyringCannotCheckIsTakenAsWritten) {
  // The memory keyring of these runs keeps no gate key, as on a machine the vault was synced to.
  SealedVault v{"security:\n  value_approval: \"off\"\n  gate:\n    counter: 1\n    mac: \"" +
                std::string(64, 'e') + "\"\n"};
  v.put("github", R"({"data":{"password":"hunter2"}})");
  RunResult r = v.run({"get", "github.password"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "hunter2\n");
  EXPECT_EQ(r.err.find(core::kBrokenSealWarning), std::string::npos) << r.err;
}

TEST(EnvironmentPassphraseSwitch, DisablingWinsOverTheAllowVariable) {
  SealedVault v{"security:\n  disable_env_passphrase: true\n"};
  v.put("github", R"({"data":{"password":"hunter2"}})");
  // SealedVault::run sets QUILLBOX_PASSPHRASE and QUILLBOX_ALLOW_ENV_PASSPHRASE=1.
  RunResult r = v.run({"get", "github.password"});
  EXPECT_EQ(r.exit_status, 4) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("env passphrase unlock is disabled by security.disable_env_passphrase"),
            std::string::npos)
      << r.err;
  // The variable that is already set would not help: the hint names the setting instead.
  EXPECT_EQ(r.err.find("QUILLBOX_ALLOW_ENV_PASSPHRASE"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("sets security.disable_env_passphrase: true"), std::string::npos) << r.err;

  write_file(v.at("config.yaml"), "security:\n  disable_env_passphrase: false\n");
  RunResult allowed = v.run({"get", "github.password"});
  EXPECT_EQ(allowed.exit_status, 0) << allowed.err;
  EXPECT_EQ(allowed.out, "hunter2\n");
}

}  // namespace
}  // namespace quillbox::test
