// The terminal check of the vault passphrase behind a value approval, on a pseudo-terminal.
#include "cli/commands/session.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <functional>
#include <string>

#include "base/hex.hpp"
#include "crypto/age/identity_file.hpp"
#include "crypto/hash.hpp"
#include "testing/pty.hpp"
#include "testing/test_vault.hpp"

namespace quillbox::cli {
namespace {

const std::string kRight = "the right passphrase";

std::string sealed_identity(std::string_view identity_text) {
  auto identity = crypto::parse_identity(identity_text);
  EXPECT_TRUE(identity.has_value());
  auto sealed =
      crypto::encrypt_identity_with_passphrase(*identity, crypto::Passphrase(as_bytes(kRight)), 10);
  EXPECT_TRUE(sealed.has_value());
  return std::string(as_text(*sealed));
}

std::string approval_text(TerminalApproval approval) {
  switch (approval) {
    case TerminalApproval::kApproved:
      return "approved";
    case TerminalApproval::kDenied:
      return "denied";
    case TerminalApproval::kUnavailable:
      return "unavailable";
  }
  return "?";
}

struct Case {
  const char* name;
  std::string typed;
  // Makes the binding; may change the vault after the digest was taken.
  std::function<VaultBinding(test::TestVault&)> bind;
  std::string outcome;
};

VaultBinding file_binding(test::TestVault& vault) {
  std::string bytes = test::read_file(vault.at("identity.age"));
  return {VaultBinding::IdentityFile{vault.at("identity.age").string(),
                                     hex_encode(crypto::sha256(as_bytes(bytes)))}};
}

VaultBinding root_binding(test::TestVault& vault, std::string_view recipient) {
  return {VaultBinding::AcquiredRoot{&*vault.store, std::string(recipient)}};
}

TEST(PromptUnlockIdentity, ApprovesOnlyThePassphraseOfTheBoundIdentity) {
  const Case cases[] = {
      {"file, right passphrase", kRight + "\r", file_binding, "approved"},
      {"file, wrong passphrase", "not it\r", file_binding, "denied"},
      {"empty answer", "\r", file_binding, "denied"},
      {"file replaced after the digest", kRight + "\r",
       [](test::TestVault& v) {
         VaultBinding binding = file_binding(v);
         test::write_file(v.at("identity.age"), sealed_identity(test::kAgeSecondIdentity));
         return binding;
       },
       "denied"},
      {"root, its recipient", kRight + "\r",
       [](test::TestVault& v) { return root_binding(v, test::kAgeRecipient); }, "approved"},
      {"root, another recipient", kRight + "\r",
       [](test::TestVault& v) { return root_binding(v, test::kAgeSecondRecipient); }, "denied"},
  };
  for (const Case& c : cases) {
    test::TestVault vault;
    test::write_file(vault.at("identity.age"), sealed_identity(test::kAgeIdentity));
    test::TempDir out;
    std::string lines_file = (out / "lines").string();
    auto run = test::run_in_pty_child(
        [&] {
          VaultBinding binding = c.bind(vault);
          std::FILE* lines = std::fopen(lines_file.c_str(), "w");
          const std::string request[] = {"Orvanel Vault \u2014 reveal", "details", "Caller: x"};
          TerminalApproval approval = prompt_unlock_identity(request, lines, binding);
          std::fclose(lines);
          return approval_text(approval);
        },
        {{"Vault passphrase: ", c.typed}});
    EXPECT_TRUE(WIFEXITED(run.wait_status) && WEXITSTATUS(run.wait_status) == 0) << c.name;
    EXPECT_EQ(run.report, c.outcome) << c.name;
    EXPECT_EQ(test::read_file(lines_file), "Orvanel Vault \u2014 reveal\nCaller: x\n") << c.name;
    EXPECT_EQ(run.screen.find(kRight), std::string::npos) << c.name << ": no echo";
  }
}

TEST(PromptUnlockIdentity, NoTerminalIsADenial) {
  test::TestVault vault;
  test::in_child_process([&] {
    ASSERT_GE(::setsid(), 0);
    const std::string request[] = {"first", "last"};
    EXPECT_EQ(prompt_unlock_identity(request, stderr, file_binding(vault)),
              TerminalApproval::kDenied);
  });
}

}  // namespace
}  // namespace quillbox::cli
