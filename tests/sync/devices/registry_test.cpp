// The device registry and "recipients.txt": exact bytes written, Go's reading rules, and the
// recipient list re-encryption uses.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "crypto/age/identities.hpp"
#include "sync/devices/device_registry.hpp"
#include "sync/devices/recipients_file.hpp"
#include "testing/age_keys.hpp"
#include "testing/testing.hpp"

namespace quillbox::sync {
namespace {

using test::kAgeRecipient;
using test::kAgeSecondRecipient;
using test::read_file;
using test::write_file;

std::string hybrid_recipient() {
  auto identity = crypto::Identity::from_hybrid_seed(Bytes(32, 7)).value();
  return crypto::format_recipient(identity.recipient());
}

crypto::IdentityList fixture_identity() {
  return crypto::parse_identity(test::kAgeIdentity).value();
}

struct VaultDir {
  test::TempDir dir;
  std::string root = dir.path().string();
  std::filesystem::path at(std::string_view relative) const { return dir / relative; }
};

TEST(DeviceRegistry, WrittenLayoutByteForByte) {
  VaultDir vault;
  ASSERT_TRUE(save_device_registry(vault.root, {}));
  EXPECT_EQ(read_file(vault.at(".quillbox/devices.json")), "[]");
  EXPECT_EQ(test::file_mode(vault.at(".quillbox")) & 0777, 0700u);

  const Device devices[] = {
      {"laptop <1>", "age1abc",
       GoTime{.year = 2025, .nanosecond = 500000000, .month = 1, .day = 31},
       GoTime{.year = 2025, .offset = -18000, .month = 2, .day = 1, .hour = 8}},
      {"phone", "age1def", GoTime{}, std::nullopt},
  };
  ASSERT_TRUE(save_device_registry(vault.root, devices));
  EXPECT_EQ(read_file(vault.at(".quillbox/devices.json")),
            "[\n"
            "  {\n"
            "    \"name\": \"laptop \\u003c1\\u003e\",\n"
            "    \"public_key\": \"age1abc\",\n"
            "    \"added_at\": \"2025-01-31T00:00:00.5Z\",\n"
            "    \"last_seen\": \"2025-02-01T08:00:00-05:00\"\n"
            "  },\n"
            "  {\n"
            "    \"name\": \"phone\",\n"
            "    \"public_key\": \"age1def\",\n"
            "    \"added_at\": \"0001-01-01T00:00:00Z\"\n"
            "  }\n"
            "]");
  auto loaded = load_device_registry(vault.root);
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(*loaded, std::vector<Device>(std::begin(devices), std::end(devices)));

  const Device far[] = {{"x", "k", GoTime{.year = 10000}, std::nullopt}};
  auto refused = save_device_registry(vault.root, far);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "parse devices file: time outside the range Go can marshal");
}

TEST(DeviceRegistry, ReadRules) {
  struct Case {
    const char* name;
    const char* json;
    std::size_t count;
    const char* error;
  };
  const Case cases[] = {
      {"null", "null", 0, nullptr},
      {"empty array", " [] ", 0, nullptr},
      {"missing members", R"([{"name":"a"}])", 1, nullptr},
      {"null members and unknown keys", R"([{"name":null,"other":5,"last_seen":null}])", 1,
       nullptr},
      {"object", "{}", 0, "parse devices file: cannot unmarshal object into a device array"},
      {"string", R"("x")", 0, "parse devices file: cannot unmarshal string into a device array"},
      {"element", "[5]", 0, "parse devices file: cannot unmarshal a non-object into a device"},
      {"name", R"([{"name":5}])", 0,
       "parse devices file: cannot unmarshal a non-string into Device.name"},
      {"member order decides", R"([{"last_seen":1,"public_key":true}])", 0,
       "parse devices file: cannot unmarshal a non-string into Device.public_key"},
      {"time", R"([{"added_at":"yesterday"}])", 0,
       "parse devices file: parse handshake artifact: parsing time \"yesterday\" as RFC3339"},
  };
  for (const Case& c : cases) {
    auto devices = parse_device_registry(c.json);
    if (c.error == nullptr) {
      ASSERT_TRUE(devices) << c.name << ": " << devices.error().display();
      EXPECT_EQ(devices->size(), c.count) << c.name;
    } else {
      ASSERT_FALSE(devices) << c.name;
      EXPECT_EQ(devices.error().display(), c.error) << c.name;
    }
  }
  auto zero = parse_device_registry(R"([{"name":"a"}])");
  EXPECT_EQ(format_rfc3339_nano(zero->at(0).added_at), "0001-01-01T00:00:00Z");
  EXPECT_FALSE(zero->at(0).last_seen);

  auto syntax = parse_device_registry("[{]");
  ASSERT_FALSE(syntax);
  EXPECT_TRUE(syntax.error().display().starts_with("parse devices file: "));
  EXPECT_NE(syntax.error().display().find(" at line 1 column "), std::string::npos);
}

TEST(DeviceRegistry, FindAndRemoveByExactName) {
  VaultDir vault;
  auto empty = load_device_registry(vault.root);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty()) << "a missing file is an empty registry";

  const Device devices[] = {
      {"a", "k1", {}, {}}, {"b", "k2", {}, {}}, {"a", "k3", {}, {}}, {"A", "k4", {}, {}}};
  ASSERT_TRUE(save_device_registry(vault.root, devices));
  auto found = find_registered_device(vault.root, "a");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->public_key, "k1");
  EXPECT_FALSE(find_registered_device(vault.root, "c").value());

  ASSERT_TRUE(remove_registered_device(vault.root, "a"));
  auto left = load_device_registry(vault.root).value();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].name, "b");
  EXPECT_EQ(left[1].name, "A");

  std::string before = read_file(vault.at(".quillbox/devices.json"));
  auto missing = remove_registered_device(vault.root, "x\"\n");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "device \"x\\\"\\n\" not found");
  EXPECT_EQ(read_file(vault.at(".quillbox/devices.json")), before);
}

TEST(DeviceRegistry, LinksAreRefused) {
  VaultDir vault;
  std::filesystem::create_directories(vault.at(".quillbox"));
  write_file(vault.at("elsewhere.json"), "[]");
  std::filesystem::create_symlink(vault.at("elsewhere.json"), vault.at(".quillbox/devices.json"));
  auto loaded = load_device_registry(vault.root);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().display(),
            "device registry: refusing a symlinked or non-regular target");
}

TEST(RecipientsFile, ReadTrimsAndDropsComments) {
  VaultDir vault;
  EXPECT_TRUE(read_recipients_file(vault.root)->empty()) << "missing file";
  write_file(vault.at("recipients.txt"), "   # indented comment\n\n \t age1one \r\nage1two");
  auto lines = read_recipients_file(vault.root);
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, (std::vector<std::string>{"age1one", "age1two"}));
}

TEST(RecipientsFile, AddAppendsCanonicalLines) {
  VaultDir vault;
  ASSERT_TRUE(add_recipient_line(vault.root, kAgeRecipient, crypto::KeyKind::kX25519));
  EXPECT_EQ(read_file(vault.at("recipients.txt")), std::string(kAgeRecipient) + "\n");
  EXPECT_EQ(test::file_mode(vault.at("recipients.txt")) & 0777, 0600u);

  // An unfinished last line gets its line feed first.
  write_file(vault.at("recipients.txt"), "# keys\n" + std::string(kAgeRecipient));
  ASSERT_TRUE(add_recipient_line(vault.root, kAgeSecondRecipient, std::nullopt));
  EXPECT_EQ(read_file(vault.at("recipients.txt")), "# keys\n" + std::string(kAgeRecipient) + "\n" +
                                                       std::string(kAgeSecondRecipient) + "\n");

  std::string upper(kAgeSecondRecipient);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    std::string recipient;
    std::optional<crypto::KeyKind> required;
    const char* error;
  };
  const Case cases[] = {
      {"same key twice", std::string(kAgeRecipient), std::nullopt, "recipient already exists"},
      {"not canonical but the same key", upper, std::nullopt, "invalid recipient"},
      {"hybrid into an X25519 file", hybrid_recipient(), std::nullopt,
       "cannot mix X25519 and post-quantum (mlkem768x25519) recipients in one vault"},
      {"other kind than the identity", std::string(kAgeRecipient), crypto::KeyKind::kHybrid,
       "cannot mix X25519 and post-quantum (mlkem768x25519) recipients in one vault"},
      {"garbage", "age1nope", std::nullopt, "invalid recipient"},
      {"no age1 prefix", "AGE-SECRET-KEY-1", std::nullopt, "invalid recipient"},
  };
  std::string before = read_file(vault.at("recipients.txt"));
  for (const Case& c : cases) {
    auto added = add_recipient_line(vault.root, c.recipient, c.required);
    ASSERT_FALSE(added) << c.name;
    EXPECT_EQ(added.error().display(), c.error) << c.name;
    EXPECT_EQ(read_file(vault.at("recipients.txt")), before) << c.name;
  }
}

TEST(RecipientsFile, RemoveKeepsEverythingElse) {
  VaultDir vault;
  auto missing = remove_recipient_line(vault.root, kAgeRecipient);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "recipient not found");

  std::string key(kAgeRecipient);
  write_file(vault.at("recipients.txt"), "# header\r\n" + key + "\r\n\nnot-a-key\n  " + key +
                                             "  \n" + std::string(kAgeSecondRecipient) + "\n");
  ASSERT_TRUE(remove_recipient_line(vault.root, key));
  EXPECT_EQ(read_file(vault.at("recipients.txt")),
            "# header\r\n\nnot-a-key\n" + std::string(kAgeSecondRecipient) + "\n");

  std::string before = read_file(vault.at("recipients.txt"));
  auto again = remove_recipient_line(vault.root, key);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "recipient not found");
  EXPECT_EQ(read_file(vault.at("recipients.txt")), before);
}

TEST(RecipientsFile, VaultRecipientListOwnKeyFirstEachOnce) {
  VaultDir vault;
  crypto::IdentityList identity = fixture_identity();
  auto alone = load_vault_recipients(vault.root, identity);
  ASSERT_TRUE(alone) << alone.error();
  ASSERT_EQ(alone->size(), 1u);

  write_file(vault.at("recipients.txt"), std::string(kAgeSecondRecipient) + "\n" +
                                             std::string(kAgeRecipient) + "\n" +
                                             std::string(kAgeSecondRecipient) + "\n");
  auto listed = load_vault_recipients(vault.root, identity);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ(crypto::format_recipient((*listed)[0]), kAgeRecipient);
  EXPECT_EQ(crypto::format_recipient((*listed)[1]), kAgeSecondRecipient);

  write_file(vault.at("recipients.txt"), std::string(kAgeSecondRecipient) + "\nage1broken\n");
  auto broken = load_vault_recipients(vault.root, identity);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("parse recipient age1broken: ")) << broken.error();
}

}  // namespace
}  // namespace quillbox::sync
