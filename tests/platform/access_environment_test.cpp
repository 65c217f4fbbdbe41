#include "platform/access_environment.hpp"

#include <gtest/gtest.h>

#include "base/hex.hpp"
#include "crypto/mac.hpp"
#include "testing/random_sources.hpp"
#include "testing/testing.hpp"

namespace quillbox::platform {
namespace {

// A pasteboard the test sets up, counting the clears it was asked for.
class FakePasteboard final : public ConcealedPasteboard {
 public:
  Result<std::int64_t, std::string> count = std::int64_t{7};
  Result<std::optional<PasteboardContent>, std::string> content =
      std::optional<PasteboardContent>();
  Result<bool, std::string> clear_answer = true;
  std::vector<std::int64_t> clears;

  Result<std::int64_t, PasteboardWriteError> write_concealed(ByteView, std::string_view) override {
    return unexpected(PasteboardWriteError{"unused", false});
  }
  Result<bool, std::string> clear_if_unchanged(std::int64_t c) override {
    clears.push_back(c);
    return clear_answer;
  }
  Result<std::optional<PasteboardContent>, std::string> read_marker() override {
    if (!content) return unexpected(content.error());
    if (!*content) return std::optional<PasteboardContent>();
    return std::optional<PasteboardContent>(
        PasteboardContent{(*content)->marker, (*content)->text.clone()});
  }
  Result<std::int64_t, std::string> change_count() override { return count; }
};

TEST(ClipboardProof, IsTheMacOverTheLabelledFields) {
  const std::array<std::uint8_t, 32> key{1, 2, 3};
  std::string message = std::string(kClipboardProofLabel) + std::string(1, '\0') +
                        "0011223344556677" + std::string(1, '\0') + "the value";
  crypto::Sha256Digest expected = crypto::hmac_sha256(key, as_bytes(message));
  EXPECT_EQ(compute_clipboard_proof(key, "0011223344556677", as_bytes("the value")), expected);
  EXPECT_EQ(clipboard_verification_tag(key, "0011223344556677", as_bytes("the value")),
            "0011223344556677:" + hex_encode(expected));
  // Moving a byte between the fields changes the proof.
  EXPECT_NE(compute_clipboard_proof(key, "001122334455667", as_bytes("7the value")), expected);
}

TEST(ClipboardProof, DecodesOnlyWholeDigests) {
  std::string lower(64, 'a');
  std::string upper(64, 'F');
  struct Case {
    const char* name;
    std::string text;
    bool decodes;
  };
  const Case cases[] = {
      {"lower case", lower, true},
      {"upper case", upper, true},
      {"63 digits", lower.substr(1), false},
      {"65 digits", lower + "a", false},
      {"not hex", lower.substr(1) + "g", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_hex_digest(c.text).has_value(), c.decodes) << c.name;
  }
  EXPECT_EQ(decode_hex_digest(upper)->at(31), 0xFF);
}

TEST(VerifyPasteboardCopy, ClearsOnlyItsOwnCopy) {
  const core::Digest32 key{9, 9, 9};
  const std::string id = "aabbccddeeff0011";
  const std::string value = "s3cret";
  const std::string good = clipboard_verification_tag(key, id, as_bytes(value));
  std::string upper_id = good;
  for (std::size_t i = 0; i < id.size(); ++i)
    upper_id[i] = static_cast<char>(std::toupper(upper_id[i]));
  std::string upper_hex = good.substr(0, id.size() + 1);
  for (char c : good.substr(id.size() + 1)) upper_hex.push_back(static_cast<char>(std::toupper(c)));

  struct Case {
    const char* name;
    std::optional<std::int64_t> recorded_count;
    bool has_key;
    std::optional<std::string> marker;  // none: no marker on the pasteboard
    std::string text;
    bool cleared;
  };
  const Case cases[] = {
      {"ours", 7, true, good, value, true},
      {"ours without a recorded count", std::nullopt, true, good, value, true},
      {"upper-case proof digits", 7, true, upper_hex, value, true},
      {"pasteboard changed since", 6, true, good, value, false},
      {"record without a key", 7, false, good, value, false},
      {"no marker", 7, true, std::nullopt, value, false},
      {"marker without a colon", 7, true, id, value, false},
      {"copy id in another case", 7, true, upper_id, value, false},
      {"proof over another text", 7, true, good, "other", false},
      {"63 hex digits", 7, true, good.substr(0, good.size() - 1), value, false},
  };
  for (const Case& c : cases) {
    FakePasteboard pasteboard;
    if (c.marker) {
      pasteboard.content = std::optional<PasteboardContent>(
          PasteboardContent{*c.marker, SecretString(std::string_view(c.text))});
    }
    core::CopyRecord record;
    record.copy_id = id;
    record.change_count = c.recorded_count;
    if (c.has_key) record.proof_key = key;
    auto check = verify_pasteboard_copy(pasteboard, record);
    ASSERT_TRUE(check.has_value()) << c.name << ": " << check.error();
    EXPECT_EQ(check->cleared, c.cleared) << c.name;
    EXPECT_EQ(check->change_count, 7) << c.name;
    EXPECT_EQ(pasteboard.clears,
              c.cleared ? std::vector<std::int64_t>{7} : std::vector<std::int64_t>{})
        << c.name;
  }
}

TEST(VerifyPasteboardCopy, PasteboardErrorsEndTheCheck) {
  core::CopyRecord record;
  record.copy_id = "aabbccddeeff0011";
  record.proof_key = core::Digest32{1};
  std::string marker = clipboard_verification_tag(*record.proof_key, record.copy_id, as_bytes("v"));
  struct Case {
    const char* name;
    int failing;  // 0 change count, 1 marker, 2 clear
  };
  for (Case c : {Case{"change count", 0}, Case{"marker", 1}, Case{"clear", 2}}) {
    FakePasteboard pasteboard;
    pasteboard.content = std::optional<PasteboardContent>(
        PasteboardContent{marker, SecretString(std::string_view("v"))});
    if (c.failing == 0) pasteboard.count = unexpected(std::string("boom"));
    if (c.failing == 1) pasteboard.content = unexpected(std::string("boom"));
    if (c.failing == 2) pasteboard.clear_answer = unexpected(std::string("boom"));
    auto check = verify_pasteboard_copy(pasteboard, record);
    ASSERT_FALSE(check.has_value()) << c.name;
    EXPECT_EQ(check.error(), "boom") << c.name;
  }
  // This platform's pasteboard: the check fails before anything else.
  auto none = verify_pasteboard_copy(*new_system_pasteboard(), record);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "pasteboard backend unavailable");
}

TEST(AccessEnvironment, CopyIdsAndClock) {
  AccessEnvironment env = new_access_environment();
  auto id = env.copy_ids->new_copy_id();
  ASSERT_TRUE(id.has_value()) << id.error();
  EXPECT_EQ(id->size(), 16u);
  EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos) << *id;
  EXPECT_NE(*id, *env.copy_ids->new_copy_id());
  EXPECT_GT(env.clock->now_seconds(), 1700000000);

  test::FailingRandom failing;
  auto refused = new_random_copy_id_generator(failing)->new_copy_id();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "generate a copy id: random source unavailable");
}

}  // namespace
}  // namespace quillbox::platform
