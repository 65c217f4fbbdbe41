// `broker` through the built binary: the option check before the vault, and a session that is
// prepared, announced, stopped by SIGTERM and leaves no CA directory behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "testing/sealed_vault.hpp"

namespace quillbox::test {
namespace {

TEST(BrokerCommand, EmptyTemplateNameIsRefusedBeforeTheVault) {
  SealedVault v;
  RunResult r = v.run({"broker", "--templates", ","});
  EXPECT_NE(r.exit_status, 0);
  EXPECT_NE(r.err.find("--templates: template names must not be empty"), std::string::npos)
      << r.err;
}

TEST(BrokerCommand, ServesUntilSigtermAndCleansUp) {
  SealedVault v;
  std::string script =
      "\"$0\" broker --passthrough a.example,b.example --templates github,openai "
      "--templates github & p=$!; "
      "for i in $(seq 400); do ls -d \"$1\"/.broker-ca-* >/dev/null 2>&1 && break; sleep 0.05; "
      "done; "
      "sleep 0.3; kill -TERM $p; wait $p; echo exit=$?";
  std::vector<std::string> argv{"sh", "-c", script, QUILLBOX_BINARY, v.root().string()};
  std::vector<std::string> vars = {"HOME=" + v.home().home().string(),
                                   "XDG_STATE_HOME=" + (v.home().home() / "state").string(),
                                   "QUILLBOX_PASSPHRASE=" + std::string(kSealedVaultPassphrase),
                                   "QUILLBOX_ALLOW_ENV_PASSPHRASE=1",
                                   "QUILLBOX_NO_ENV_WARNING=1",
                                   "QUILLBOX_TEST_KEYRING=memory",
                                   "PATH=/usr/bin:/bin"};
  RunResult r = run_program(argv, {}, vars);
  EXPECT_NE(r.out.find("Orvanel Vault egress broker listening on http://127.0.0.1:"),
            std::string::npos)
      << r.out << r.err;
  EXPECT_NE(r.out.find("  NO_PROXY=127.0.0.1,localhost\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Template restriction: credentials are injected only for [github openai];"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Passthrough hosts (no TLS interception): [a.example b.example]\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Strict mode"), std::string::npos);
  EXPECT_NE(r.out.find("exit=0"), std::string::npos) << r.out << r.err;
  for (const auto& entry : std::filesystem::directory_iterator(v.root())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".broker-ca-")) << entry.path();
  }
}

}  // namespace
}  // namespace quillbox::test
