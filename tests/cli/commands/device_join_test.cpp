// `device join` over the file transport and `device add`, end to end through the built binary:
// a pairing file as the inviting device writes it, the passphrase piped in.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sync/devices/pairing_token.hpp"
#include "testing/age_keys.hpp"
#include "testing/quillbox_home.hpp"
#include "testing/testing.hpp"

namespace quillbox::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kToken = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
constexpr std::string_view kPassphrase = "twelve chars\n";

std::string pairing_file(std::string_view token, std::string_view key) {
  return "{\n  \"token\": \"" + std::string(token) + "\",\n  \"public_key\": \"" +
         std::string(key) + "\",\n  \"created_at\": \"2026-01-02T03:04:05Z\"\n}";
}

RunResult run_in(const QuillboxHome& home, const fs::path& vault, std::vector<std::string> words,
                 std::string_view input) {
  words.insert(words.begin(), {"--vault", vault.string()});
  return home.run(words, {"QUILLBOX_NO_PIPE_WARNING=1"}, input);
}

TEST(DeviceJoin, FileTransportMakesTheNewVault) {
  QuillboxHome home;
  fs::path invite = home.home() / "invite.json";
  write_file(invite, pairing_file(kToken, kAgeRecipient));
  fs::path vault = home.home() / "joined";

  RunResult joined = run_in(home, vault,
                            {"device", "join", "--name", std::string("desk-") + std::string(kToken),
                             "--pairing-file", invite.string(), std::string(kToken)},
                            kPassphrase);
  ASSERT_EQ(joined.exit_status, 0) << joined.err;
  std::string digest = sync::pairing_token_digest(kToken);
  fs::path response = vault / ".quillbox/pairing" / (digest + "-response.json");
  EXPECT_NE(joined.out.find("\nResponse artifact written to: " + response.string() + "\n\n"),
            std::string::npos)
      << joined.out;
  EXPECT_NE(joined.err.find("Pairing without git transport using the supplied pairing file\n"
                            "Pairing with device (public key: age1neyawpqn5q6t...)\n"),
            std::string::npos)
      << joined.err;
  EXPECT_NE(joined.err.find("=== Join Successful ===\n"), std::string::npos) << joined.err;
  // The device name never carries the token; the response names only its digest.
  EXPECT_NE(joined.out.find("Device name:     desk-[redacted]\n"), std::string::npos) << joined.out;
  std::string stored = read_file(response);
  EXPECT_EQ(stored.find(kToken), std::string::npos) << stored;
  EXPECT_NE(stored.find(digest), std::string::npos) << stored;
  EXPECT_NE(read_file(vault / "recipients.txt").find(kAgeRecipient), std::string::npos);
  EXPECT_TRUE(fs::exists(vault / "identity.age"));
  EXPECT_TRUE(fs::exists(vault / "config.yaml"));

  // A second join into the same directory is refused before the prompt.
  RunResult again = run_in(
      home, vault, {"device", "join", "--pairing-file", invite.string(), std::string(kToken)},
      kPassphrase);
  EXPECT_EQ(again.exit_status, 1);
  EXPECT_NE(again.err.find("Error: vault already initialized at " + vault.string()),
            std::string::npos)
      << again.err;
}

TEST(DeviceJoin, RefusalsWriteNothing) {
  QuillboxHome home;
  fs::path invite = home.home() / "invite.json";
  write_file(invite, pairing_file(kToken, kAgeRecipient));
  fs::path other = home.home() / "other.json";
  write_file(other, pairing_file("VUTSRQ", kAgeRecipient));
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string input;
    std::string err;
  };
  const Case cases[] = {
      {"three words",
       {"device", "join", "a", "b", "c"},
       "",
       "accepts between 1 and 2 arg(s), received 3"},
      {"bad token",
       {"device", "join", "--pairing-file", invite.string(), "0123-w"},
       "",
       "invalid pairing token: invalid pairing token format"},
      {"other token",
       {"device", "join", "--pairing-file", other.string(), std::string(kToken)},
       "",
       "pairing file token does not match the given token"},
      {"missing file",
       {"device", "join", "--pairing-file", (home.home() / "none.json").string(),
        std::string(kToken)},
       "",
       "read pairing file: no such file or directory"},
      {"short passphrase",
       {"device", "join", "--pairing-file", invite.string(), std::string(kToken)},
       "eleven char\n",
       "passphrase must be at least 12 characters"},
      {"add without --pair", {"device", "add"}, "", "use 'quillbox device add --pair"},
      {"add with a token only",
       {"device", "add", "--pair", std::string(kToken)},
       "",
       "invalid public key in pairing data: expected age1... format"},
  };
  for (const Case& c : cases) {
    fs::path vault = home.home() / c.name;
    RunResult result = run_in(home, vault, c.words, c.input);
    EXPECT_EQ(result.exit_status, 1) << c.name << "\n" << result.err;
    EXPECT_NE(result.err.find(c.err), std::string::npos) << c.name << "\n" << result.err;
    EXPECT_FALSE(fs::exists(vault / "identity.age")) << c.name;
  }
}

TEST(DeviceAdd, WritesTheJoinedFile) {
  QuillboxHome home;
  fs::path vault = home.home() / "added";
  std::string pair = " " + std::string(kToken) + ":" + std::string(kAgeRecipient) + " ";
  RunResult added = run_in(home, vault, {"device", "add", "--pair", pair}, kPassphrase);
  ASSERT_EQ(added.exit_status, 0) << added.err;
  EXPECT_EQ(added.out, "");
  EXPECT_NE(added.err.find("=== Pairing Setup Complete ===\nDevice name:     device-" +
                           std::string(kToken) + "\n"),
            std::string::npos)
      << added.err;
  fs::path joined = vault / ".quillbox/pairing" / (std::string(kToken) + "-joined.json");
  EXPECT_NE(read_file(joined).find(kToken), std::string::npos);
  EXPECT_NE(read_file(vault / "recipients.txt").find("# Added by device add --pair\n"),
            std::string::npos);
}

}  // namespace
}  // namespace quillbox::test
