// The steps of the device commands below their bodies: argument and record checks, the files
// pair, join and add write, the response accept looks for, the listing and the printed texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "crypto/age/identity_file.hpp"
#include "store/vault/generation_marker.hpp"
#include "sync/devices/accept_steps.hpp"
#include "sync/devices/device_list.hpp"
#include "sync/devices/device_registry.hpp"
#include "sync/devices/pairing_steps.hpp"
#include "sync/devices/pairing_token.hpp"
#include "sync/vault_opening.hpp"
#include "testing/age_keys.hpp"
#include "testing/sample_entries.hpp"
#include "testing/test_vault.hpp"
#include "testing/testing.hpp"

namespace quillbox::sync {
namespace {

namespace fs = std::filesystem;
using test::kAgeRecipient;
using test::kAgeSecondRecipient;
using test::read_file;
using test::write_file;

constexpr std::string_view kToken = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
const GoTime kNow{.year = 2025, .nanosecond = 500000000, .month = 1, .day = 31, .hour = 10};

TEST(DeviceSteps, JoinAndAddArguments) {
  struct Case {
    const char* name;
    std::vector<std::string> positional;
    bool pairing_file;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"url and token", {" git@host:v.git ", " abcdefghij "}, false, nullptr},
      {"file and token", {"ABC"}, true, nullptr},
      {"three positionals",
       {"a", "b", "c"},
       false,
       "accepts between 1 and 2 arg(s), received 3 \u2014 either '<remote-url> <token>' or "
       "'--pairing-file <path> <token>'"},
      {"file and two positionals",
       {"a", "ABC"},
       true,
       "with --pairing-file, pass only the pairing token: 'device join --pairing-file <path> "
       "<token>'"},
      {"a hyphen", {"url", "AB-C"}, false, "invalid pairing token: invalid pairing token format"},
      {"the letter w",
       {"url", "ABW"},
       false,
       "invalid pairing token: invalid pairing token format"},
      {"65 characters",
       {"url", std::string(65, 'A')},
       false,
       "invalid pairing token: invalid pairing token format"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_join_arguments(c.positional, c.pairing_file);
    if (c.error == nullptr) {
      ASSERT_TRUE(parsed) << c.name << ": " << parsed.error();
    } else {
      ASSERT_FALSE(parsed) << c.name;
      EXPECT_EQ(parsed.error(), c.error) << c.name;
    }
  }
  auto trimmed = parse_join_arguments(std::vector<std::string>{" git@host:v.git ", " abc "}, false);
  EXPECT_EQ(trimmed->remote_url, "git@host:v.git");
  EXPECT_EQ(trimmed->token.view(), "abc") << "lower case stays as typed";

  const std::string key50 = "age1" + std::string(46, 'q');
  struct AddCase {
    const char* name;
    bool given;
    std::optional<std::string> value;
    const char* error;
  };
  const AddCase add_cases[] = {
      {"no --pair", false, std::nullopt,
       "use 'quillbox device add --pair <token:publickey>' to pair a device"},
      {"no value", true, std::nullopt,
       "missing pairing data. Usage: quillbox device add --pair <token> or <token:publickey>"},
      {"only a token", true, std::string(kToken),
       "invalid public key in pairing data: expected age1... format"},
      {"a short key", true, std::string(kToken) + ":age1short",
       "invalid public key in pairing data: expected age1... format"},
      {"a key of 50 bytes, not parsed", true, " " + std::string(kToken) + ":" + key50 + " ",
       nullptr},
  };
  for (const AddCase& c : add_cases) {
    auto parsed = parse_device_add_pairing(c.given, c.value);
    if (c.error == nullptr) {
      ASSERT_TRUE(parsed) << c.name << ": " << parsed.error();
      EXPECT_EQ(parsed->token.view(), kToken);
      EXPECT_EQ(parsed->public_key, key50);
    } else {
      ASSERT_FALSE(parsed) << c.name;
      EXPECT_EQ(parsed.error(), c.error) << c.name;
    }
  }
}

TEST(DeviceSteps, NamesKeysPathsAndPassphrases) {
  EXPECT_EQ(derive_join_device_name("phone-" + std::string(kToken), kAgeRecipient, kToken),
            "phone-[redacted]");
  EXPECT_EQ(derive_join_device_name(std::nullopt, kAgeRecipient, kToken),
            "device-" + crypto::recipient_fingerprint(kAgeRecipient));
  EXPECT_EQ(shorten_for_display("0123456789abcdef"), "0123456789abcdef");
  EXPECT_EQ(shorten_for_display("0123456789abcdefg"), "0123456789abcdef...");
  EXPECT_FALSE(check_device_passphrase("12345678901"));
  EXPECT_TRUE(check_device_passphrase("123456789012"));

  test::TempDir dir;
  auto with_token = check_join_vault_path((dir / std::string(kToken)).string(), kToken);
  ASSERT_FALSE(with_token);
  EXPECT_EQ(with_token.error(), "the pairing token must not be part of the vault path");
  write_file(dir / "identity.age", "x");
  write_file(dir / "config.yaml", "x");
  auto initialized = check_join_vault_path(dir.path().string(), kToken);
  ASSERT_FALSE(initialized);
  EXPECT_EQ(initialized.error(), "vault already initialized at " + dir.path().string() +
                                     ". Use a different --vault or remove the existing vault "
                                     "first");
}

TEST(DeviceSteps, InvitationFilesAndTheirChecks) {
  test::TempDir dir;
  std::string vault = dir.path().string();
  auto plain = write_pairing_invitation(vault, kToken, kAgeRecipient, std::nullopt, kNow);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->file_name, std::string(kToken) + ".json");
  EXPECT_EQ(read_file(dir / ".quillbox/pairing" / plain->file_name), plain->bytes.view());
  EXPECT_EQ(test::file_mode(dir / ".quillbox/pairing") & 0777, 0700u);
  auto read = read_pairing_file_for_join((dir / ".quillbox/pairing" / plain->file_name).string());
  ASSERT_TRUE(read) << read.error();
  auto checked = check_join_invitation(read->view(), kToken, false);
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ(checked->file.public_key, kAgeRecipient);

  auto git = write_pairing_invitation(vault, kToken, kAgeRecipient, "refs/heads/main", kNow);
  ASSERT_TRUE(git) << git.error();
  std::string digest = pairing_token_digest(kToken);
  EXPECT_EQ(git->file_name, digest + "-invite.json");
  EXPECT_EQ(git->bytes.view(), R"({"created_at":"2025-01-31T10:00:00.5Z","public_key":")" +
                                   std::string(kAgeRecipient) + R"(","token":")" + digest +
                                   R"(","vault_branch":"refs/heads/main"})");
  auto over_git = check_join_invitation(git->bytes.view(), kToken, true);
  ASSERT_TRUE(over_git) << over_git.error();
  EXPECT_EQ(over_git->vault_branch, "refs/heads/main");
  EXPECT_TRUE(check_join_invitation(git->bytes.view(), kToken, false)) << "the digest matches";

  auto invitation = [](std::string token, std::string key) {
    return R"({"token":")" + token + R"(","public_key":")" + key + R"("})";
  };
  struct Case {
    const char* name;
    std::string json;
    bool git;
    const char* error;
  };
  const Case cases[] = {
      {"empty token", invitation("", std::string(kAgeRecipient)), false, nullptr},
      {"another token", invitation("OTHER", std::string(kAgeRecipient)), false,
       "pairing file token does not match the given token"},
      {"no key", invitation(std::string(kToken), ""), false,
       "invalid pairing file: missing or malformed public_key"},
      {"the token in the key", invitation(std::string(kToken), "age1" + std::string(kToken)), false,
       "invalid pairing file: missing or malformed public_key"},
      {"not a record", "[]", false, "invalid pairing file"},
      {"the token itself over git", invitation(std::string(kToken), std::string(kAgeRecipient)),
       true, "invalid Git pairing invitation"},
      {"no branch over git", invitation(digest, std::string(kAgeRecipient)), true,
       "Git pairing invitation is missing the vault branch; reissue the invitation"},
  };
  for (const Case& c : cases) {
    auto result = check_join_invitation(c.json, kToken, c.git);
    if (c.error == nullptr) {
      EXPECT_TRUE(result) << c.name << ": " << result.error();
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), c.error) << c.name;
    }
  }

  auto missing = read_pairing_file_for_join((dir / "absent.json").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "read pairing file: no such file or directory");
  auto directory = read_pairing_file_for_join(vault);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), "read pairing file: is a directory");
}

TEST(DeviceSteps, NewDeviceVault) {
  test::TempDir dir;
  std::string vault = (dir / "phone").string();
  crypto::Passphrase passphrase(as_bytes(std::string_view("a long passphrase")));
  // Cheap key derivation; the commands use the defaults.
  auto identity = create_device_vault(vault, passphrase, kAgeRecipient, NewDeviceOrigin::kJoin,
                                      crypto::Argon2idParams{1, 64, 1});
  ASSERT_TRUE(identity) << identity.error();
  EXPECT_TRUE(vault_is_initialized(vault));
  EXPECT_TRUE(fs::is_directory(dir / "phone/entries"));
  EXPECT_TRUE(fs::is_directory(dir / "phone/.quillbox/pairing"));
  EXPECT_EQ(read_file(dir / "phone/recipients.txt"),
            "# Orvanel Vault vault recipients\n# Added by device join\n" +
                std::string(kAgeRecipient) + "\n");
  std::string config = read_file(dir / "phone/config.yaml");
  EXPECT_NE(config.find(vault), std::string::npos) << config;
  EXPECT_NE(config.find("auto_push: true"), std::string::npos) << config;
  EXPECT_TRUE(store::marker_valid_at_path(vault).value());
  std::string sealed = read_file(dir / "phone/identity.age");
  auto unlocked = crypto::unlock_identity(as_bytes(sealed), passphrase);
  ASSERT_TRUE(unlocked);
  EXPECT_EQ(crypto::identity_to_recipient(*unlocked), crypto::identity_to_recipient(*identity));

  JoinResponse response{SecretString(std::string_view("d")), "phone",
                        crypto::identity_to_recipient(*identity), kNow};
  auto path = write_join_response_file(vault, "d-response.json", response);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, vault + "/.quillbox/pairing/d-response.json");
  EXPECT_EQ(read_join_response(read_file(*path))->name, "phone");
}

TEST(DeviceSteps, ResponsesAcceptLooksFor) {
  test::TempDir dir;
  std::string vault = dir.path().string();
  std::string digest = pairing_token_digest(kToken);
  EXPECT_FALSE(find_join_response(vault, kToken));
  fs::create_directories(dir / ".quillbox/pairing");
  auto response = [](std::string token, std::string name, std::string key) {
    return R"({"token":")" + token + R"(","name":")" + name + R"(","public_key":")" + key + R"("})";
  };
  write_file(dir / ".quillbox/pairing" / (std::string(kToken) + "-joined.json"),
             response(std::string(kToken), "added", std::string(kAgeSecondRecipient)));
  auto by_token = find_join_response(vault, kToken);
  ASSERT_TRUE(by_token);
  EXPECT_FALSE(by_token->named_by_digest);
  auto accepted = check_join_response(by_token->bytes.view(), kToken, false);
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_EQ(accepted->device_name, "added");

  // A digest name comes first and must carry the digest.
  write_file(
      dir / ".quillbox/pairing" / (digest + "-response.json"),
      response(std::string(kToken), "x" + std::string(kToken), std::string(kAgeSecondRecipient)));
  auto by_digest = find_join_response(vault, kToken);
  ASSERT_TRUE(by_digest);
  EXPECT_TRUE(by_digest->named_by_digest);
  auto mismatch = check_join_response(by_digest->bytes.view(), kToken, true);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), "join response token does not match the pairing request");
  auto redacted = check_join_response(
      response(digest, "x" + std::string(kToken), std::string(kAgeSecondRecipient)), kToken, true);
  ASSERT_TRUE(redacted) << redacted.error();
  EXPECT_EQ(redacted->device_name, "x[redacted]");
  EXPECT_EQ(check_join_response(response(digest, "n", "age1nope"), kToken, true).error(),
            "invalid join response public key");
  EXPECT_EQ(check_join_response("{", kToken, true).error(), "invalid join response");

  // The local git invitation must be this device's.
  EXPECT_EQ(read_local_git_invitation(vault, kToken).value(), std::nullopt);
  auto written = write_pairing_invitation(vault, kToken, kAgeRecipient, "refs/heads/main", kNow);
  ASSERT_TRUE(written);
  auto local = read_local_git_invitation(vault, kToken);
  ASSERT_TRUE(local && *local);
  EXPECT_EQ(check_local_git_invitation((*local)->view(), kToken, kAgeRecipient).value(),
            "refs/heads/main");
  EXPECT_EQ(check_local_git_invitation((*local)->view(), kToken, kAgeSecondRecipient).error(),
            "no Git pairing invitation was issued by this device");
  EXPECT_EQ(check_local_git_invitation("[]", kToken, kAgeRecipient).error(),
            "invalid local Git pairing invitation");
}

TEST(DeviceSteps, Listing) {
  test::TempDir dir;
  std::string vault = dir.path().string();
  write_file(dir / "recipients.txt",
             std::string(kAgeRecipient) + "\n" + std::string(kAgeSecondRecipient) + "\n");
  auto unmanaged = build_device_listing(vault);
  ASSERT_TRUE(unmanaged) << unmanaged.error();
  EXPECT_EQ(render_device_list_text(*unmanaged),
            "No devices registered.\n\nUnmanaged recipients in recipients.txt:\n"
            "  age1neyawpqn5q6t...\n  age1hqu3y9ux8de7...\n");
  EXPECT_EQ(render_device_list_json(*unmanaged),
            R"({"count":0,"devices":[],"unmanaged_recipients":[")" + std::string(kAgeRecipient) +
                R"(",")" + std::string(kAgeSecondRecipient) + "\"]}\n");
  EXPECT_EQ(render_device_list_yaml(*unmanaged),
            "count: 0\ndevices: []\nunmanaged_recipients:\n"
            "    - " +
                std::string(kAgeRecipient) + "\n    - " + std::string(kAgeSecondRecipient) + "\n");

  const Device devices[] = {{"laptop\u2028", std::string(kAgeRecipient),
                             GoTime{.year = 2025, .nanosecond = 5, .month = 1, .day = 31},
                             std::nullopt}};
  ASSERT_TRUE(save_device_registry(vault, devices));
  auto listed = build_device_listing(vault);
  ASSERT_TRUE(listed);
  EXPECT_EQ(render_device_list_text(*listed),
            "Devices (1):\n\n  laptop\u2028\n    Public Key: age1neyawpqn5q6t...\n"
            "    Added:      2025-01-31T00:00:00Z\n    Last Seen:  never\n\n"
            "Unmanaged recipients in recipients.txt:\n  age1hqu3y9ux8de7...\n\n");
  EXPECT_EQ(render_device_list_json(*listed),
            R"({"count":1,"devices":[{"name":"laptop\u2028","public_key":")" +
                std::string(kAgeRecipient) +
                R"(","added_at":"2025-01-31T00:00:00Z"}],"unmanaged_recipients":[")" +
                std::string(kAgeSecondRecipient) + "\"]}\n");
  std::string yaml = render_device_list_yaml(*listed);
  EXPECT_NE(yaml.find("devices:\n    - name: "), std::string::npos) << yaml;
  EXPECT_NE(yaml.find("\n      added_at: \"2025-01-31T00:00:00Z\"\n"), std::string::npos) << yaml;
  EXPECT_EQ(yaml.find("last_seen"), std::string::npos) << yaml;

  write_file(dir / ".quillbox/devices.json", "{}");
  auto broken = build_device_listing(vault);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(),
            "list devices: parse devices file: cannot unmarshal object into a device array");
}

TEST(DeviceSteps, PrintedTexts) {
  EXPECT_EQ(pair_instructions_text("TOK", kAgeRecipient, "TOK.json", false),
            "\n=== Pairing Token ===\nToken: TOK\n\nThis device's public key: " +
                std::string(kAgeRecipient) +
                "\nKey fingerprint:          " + crypto::recipient_fingerprint(kAgeRecipient) +
                " (SHA-256)\n\nShare .quillbox/pairing/TOK.json with the joining device and "
                "run:\n  quillbox device join --pairing-file <path-to-token.json> TOK\n\nAfter "
                "the joining device has submitted its key, run:\n  quillbox device accept "
                "TOK\n\n");
  EXPECT_NE(pair_instructions_text("TOK", kAgeRecipient, "d-invite.json", true)
                .find("\nGit invitation delivered to origin. On the joining device, run:\n"
                      "  quillbox device join <remote-url> TOK\n"),
            std::string::npos);
  EXPECT_EQ(accept_complete_text(false, "pho\"ne"),
            "\n=== Pairing Complete ===\nDevice \"pho\\\"ne\" can now access all vault "
            "entries.\n\nTransfer the re-encrypted entries to the joining vault without "
            "replacing its identity.age or config.yaml.\n");
  EXPECT_EQ(accept_progress_line("phone", kAgeRecipient),
            "Accepting join from device: phone (public key: age1neyawpqn5q6t...)\n");
  EXPECT_NE(accept_request_text("phone", kAgeRecipient).find("Key type:        age X25519\n"),
            std::string::npos);
  EXPECT_EQ(revoke_confirmation_prompt("old"),
            "This will revoke device \"old\" and re-encrypt all entries.\nContinue? [y/N]: ");
  EXPECT_TRUE(is_revoke_confirmed(" Y\n"));
  EXPECT_TRUE(is_revoke_confirmed("y"));
  EXPECT_FALSE(is_revoke_confirmed("yes"));
  EXPECT_FALSE(is_revoke_confirmed(""));
  EXPECT_TRUE(recipient_is_hybrid(crypto::format_recipient(
      crypto::Identity::from_hybrid_seed(Bytes(32, 3)).value().recipient())));
  EXPECT_FALSE(recipient_is_hybrid(kAgeRecipient));
}

TEST(DeviceSteps, EveryEntryWithItsStoredBytes) {
  test::TestVault vault;
  test::write_sample_entries(vault);
  auto entries = read_all_entries(*vault.store, vault.identity);
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].first, "github");
  EXPECT_EQ(as_text((*entries)[0].second.span()), read_file(vault.at("entries/github.age")));
}

}  // namespace
}  // namespace quillbox::sync
