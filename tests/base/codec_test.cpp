// base64 (RFC 4648 vectors, canonical and Go-lenient decoding) and bech32 (BIP 173 / BIP 350
// vectors, case rules, the unlimited length age needs).
#include <gtest/gtest.h>

#include <string>

#include "base/base32hex.hpp"
#include "base/base64.hpp"
#include "base/bech32.hpp"
#include "base/hex.hpp"
#include "testing/testing.hpp"

namespace quillbox {
namespace {

using test::unhex;

TEST(Base64, Rfc4648VectorsInEveryForm) {
  struct Case {
    const char* plain;
    const char* padded;
    const char* raw;
  };
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    auto plain = as_bytes(c.plain);
    EXPECT_EQ(base64_encode(plain), c.padded) << c.plain;
    EXPECT_EQ(base64_encode(plain, kBase64RawStd), c.raw) << c.plain;
    EXPECT_EQ(base64_encode_secret(plain, kBase64RawStd).view(), c.raw) << c.plain;
    auto padded = base64_decode(c.padded);
    ASSERT_TRUE(padded) << c.padded;
    EXPECT_EQ(as_text(*padded), c.plain);
    auto raw = base64_decode(c.raw, kBase64RawStd);
    ASSERT_TRUE(raw) << c.raw;
    EXPECT_EQ(as_text(*raw), c.plain);
    auto secret = base64_decode_secret(c.raw, kBase64RawStd);
    ASSERT_TRUE(secret) << c.raw;
    EXPECT_EQ(as_text(secret->span()), c.plain);
  }
}

TEST(Base32Hex, Rfc4648VectorsUnpadded) {
  struct Case {
    const char* plain;
    const char* text;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "CO"},
      {"fo", "CPNG"},
      {"foo", "CPNMU"},
      {"foob", "CPNMUOG"},
      {"fooba", "CPNMUOJ1"},
      {"foobar", "CPNMUOJ1E8"},
  };
  for (const auto& c : cases) {
    auto plain = as_bytes(c.plain);
    std::string out(base32hex_encoded_size(plain.size()), '?');
    base32hex_encode_to(plain, out);
    EXPECT_EQ(out, c.text) << c.plain;
  }
}

TEST(Base64, AlphabetsDiffer) {
  Bytes data = unhex("fbff");
  EXPECT_EQ(base64_encode(data), "+/8=");
  EXPECT_EQ(base64_encode(data, kBase64Url), "-_8=");
  EXPECT_EQ(base64_encode(data, kBase64RawUrl), "-_8");
  EXPECT_FALSE(base64_decode("-_8=")) << "URL-safe digits in the standard alphabet";
  EXPECT_FALSE(base64_decode("+/8=", kBase64Url)) << "standard digits in the URL-safe alphabet";
}

TEST(Base64, StrictDecodingRefusesEveryOtherText) {
  struct Case {
    const char* text;
    Base64Encoding encoding;
    const char* why;
  };
  const Case cases[] = {
      {"Zg", kBase64Std, "padding missing"},
      {"Zg=", kBase64Std, "padding short"},
      {"Zg===", kBase64Std, "padding long"},
      {"Zg==", kBase64RawStd, "padding where none is allowed"},
      {"Zh==", kBase64Std, "non-zero unused bits"},
      {"Zh", kBase64RawStd, "non-zero unused bits, unpadded"},
      {"Zm9=", kBase64Std, "non-zero unused bits of a two-byte group"},
      {"Z", kBase64RawStd, "a single character cannot hold a byte"},
      {"Zg==Zg==", kBase64Std, "data after padding"},
      {"Zm9v\n", kBase64Std, "newline"},
      {"Zm9v\r", kBase64RawStd, "carriage return"},
      {" Zm9v", kBase64Std, "space"},
      {"Zm9v*", kBase64RawStd, "character outside the alphabet"},
  };
  for (const auto& c : cases) EXPECT_FALSE(base64_decode(c.text, c.encoding)) << c.why;
}

TEST(Base64, GoLenientSkipsLineBreaksAndUnusedBits) {
  auto wrapped = base64_decode("Zm9v\r\nYmFy\n", kBase64Std, Base64Check::kGoLenient);
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(as_text(*wrapped), "foobar");
  auto loose_bits = base64_decode("Zh==", kBase64Std, Base64Check::kGoLenient);
  ASSERT_TRUE(loose_bits);
  EXPECT_EQ(as_text(*loose_bits), "f");
  EXPECT_FALSE(base64_decode("Zg", kBase64Std, Base64Check::kGoLenient)) << "padding still needed";
  EXPECT_FALSE(base64_decode("Zm 9v", kBase64Std, Base64Check::kGoLenient)) << "spaces refused";
}

TEST(Base64, RoundTripsEveryLength) {
  Bytes data;
  for (int n = 0; n < 70; ++n) {
    for (auto encoding : {kBase64Std, kBase64RawStd, kBase64Url, kBase64RawUrl}) {
      std::string text = base64_encode(data, encoding);
      EXPECT_EQ(text.size(), base64_encoded_size(data.size(), encoding)) << n;
      auto back = base64_decode(text, encoding);
      ASSERT_TRUE(back) << n << " " << text;
      EXPECT_EQ(*back, data) << n;
    }
    data.push_back(static_cast<std::uint8_t>(n * 37 + 11));
  }
}

TEST(Bech32, PublishedValidVectors) {
  struct Case {
    const char* text;
    Bech32Variant variant;
    const char* hrp;
    const char* data_hex;
  };
  const Case cases[] = {
      {"A12UEL5L", Bech32Variant::kBech32, "A", ""},
      {"a12uel5l", Bech32Variant::kBech32, "a", ""},
      {"abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw", Bech32Variant::kBech32, "abcdef",
       "00443214c74254b635cf84653a56d7c675be77df"},
      {"?1ezyfcl", Bech32Variant::kBech32, "?", ""},
      {"a1lqfn3a", Bech32Variant::kBech32m, "a", ""},
      {"abcdef1l7aum6echk45nj3s0wdvt2fg8x9yrzpqzd3ryx", Bech32Variant::kBech32m, "abcdef",
       "ffbbcdeb38bdab49ca307b9ac5a928398a418820"},
  };
  for (const auto& c : cases) {
    auto decoded = bech32_decode(c.text, c.variant);
    ASSERT_TRUE(decoded) << c.text;
    EXPECT_EQ(decoded->hrp, c.hrp) << c.text;
    EXPECT_EQ(hex_encode(decoded->data), c.data_hex) << c.text;
    auto again = bech32_encode(decoded->hrp, decoded->data, c.variant);
    ASSERT_TRUE(again) << c.text;
    EXPECT_EQ(*again, c.text) << "encoding keeps the case of the human-readable part";
  }
}

TEST(Bech32, RefusesMalformedTexts) {
  struct Case {
    const char* text;
    const char* why;
  };
  const Case cases[] = {
      {"pzry9x0s0muk", "no separator"},
      {"1pzry9x0s0muk", "empty human-readable part"},
      {"x1b4n0q5v", "data character outside the charset"},
      {"li1dgmt3", "checksum too short"},
      {"A1G7SGD8", "checksum of the upper-case human-readable part"},
      {"A12uEL5L", "mixed case"},
      {"a12uel5m", "wrong checksum"},
      {"a1lqfn3a", "a bech32m checksum read as bech32"},
      {"a1luq25lfhf", "valid checksum but 7 padding bits: not whole bytes"},
      {"a\x7f"
       "12uel5l",
       "control character in the human-readable part"},
  };
  for (const auto& c : cases) EXPECT_FALSE(bech32_decode(c.text)) << c.why;
  EXPECT_FALSE(bech32_encode("Age", as_bytes("x"))) << "mixed-case human-readable part";
  EXPECT_FALSE(bech32_encode("", as_bytes("x"))) << "empty human-readable part";
}

TEST(Bech32, NonZeroPaddingBitsAreRefused) {
  // One byte is two 5-bit groups with 2 padding bits: "lu" is 11111 11100. "la" (11111 11101,
  // its checksum recomputed) carries the same byte with a padding bit set.
  EXPECT_EQ(bech32_encode("a", unhex("ff")), "a1lu9cgf6y");
  EXPECT_TRUE(bech32_decode("a1lu9cgf6y"));
  EXPECT_FALSE(bech32_decode("a1lacwuu8k"));
}

TEST(Bech32, AgeKeysOfAnyLengthRoundTrip) {
  std::string x25519 = "age1neyawpqn5q6tqf5ufvmda7hzw9q4wjc36clf7ag9z28744xs0amszwz9ag";
  auto decoded = bech32_decode(x25519);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->hrp, "age");
  EXPECT_EQ(decoded->data.size(), 32u);

  std::string text = test::read_fixture("age/recipients.txt");
  std::string hybrid = text.substr(text.find("age1pq1"));
  hybrid = hybrid.substr(0, hybrid.find('\n'));
  auto pq = bech32_decode(hybrid);
  ASSERT_TRUE(pq) << "no 90-character limit";
  EXPECT_EQ(pq->hrp, "age1pq");
  EXPECT_EQ(pq->data.size(), 1216u);
  EXPECT_EQ(bech32_encode("age1pq", pq->data), hybrid);

  auto secret = bech32_decode_secret(
      "AGE-SECRET-KEY-16QMZCAMECWS7M424XA5QQSWJVC23JUUC694A454HWFUNQM5QCSCQYYEVPC");
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->hrp, "AGE-SECRET-KEY-");
  EXPECT_EQ(secret->data.size(), 32u);
  auto upper = bech32_encode_secret(secret->hrp, secret->data.span());
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->view(),
            "AGE-SECRET-KEY-16QMZCAMECWS7M424XA5QQSWJVC23JUUC694A454HWFUNQM5QCSCQYYEVPC");
}

}  // namespace
}  // namespace quillbox
