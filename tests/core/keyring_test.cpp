#include "core/keyring.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace quillbox::core {
namespace {

std::string text_of(const Result<SecretBytes, SessionError>& r) {
  return r ? std::string(as_text(r->span())) : "error: " + r.error().message();
}

TEST(MemoryKeyring, StoresReplacesAndRemovesItems) {
  MemoryKeyring keyring;
  EXPECT_EQ(text_of(keyring.get("quillbox:/v|session")), "error: session not found");
  ASSERT_TRUE(keyring.set("quillbox:/v|session", as_bytes("first")));
  ASSERT_TRUE(keyring.set("quillbox:/v|session", as_bytes("second")));
  ASSERT_TRUE(keyring.set("quillbox:/v|empty", {}));
  EXPECT_EQ(text_of(keyring.get("quillbox:/v|session")), "second");
  EXPECT_EQ(text_of(keyring.get("quillbox:/v|empty")), "");
  EXPECT_EQ(text_of(keyring.get("quillbox:/v|Session")), "error: session not found")
      << "names compare byte for byte";
  ASSERT_TRUE(keyring.remove("quillbox:/v|session"));
  EXPECT_EQ(text_of(keyring.get("quillbox:/v|session")), "error: session not found");
  EXPECT_TRUE(keyring.remove("quillbox:/v|session")) << "removing a missing item succeeds";
}

TEST(MemoryKeyring, KeepsItsOwnCopies) {
  MemoryKeyring keyring;
  std::string value = "abc";
  ASSERT_TRUE(keyring.set("k|v", as_bytes(value)));
  value[0] = 'X';
  auto first = keyring.get("k|v");
  ASSERT_TRUE(first);
  (*first)[1] = 'Y';
  EXPECT_EQ(text_of(keyring.get("k|v")), "abc");
}

TEST(MemoryKeyring, SerialisesThreads) {
  MemoryKeyring keyring;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&keyring, t] {
      for (int i = 0; i < 200; ++i) {
        std::string name = "t" + std::to_string(t) + "|" + std::to_string(i % 7);
        ASSERT_TRUE(keyring.set(name, as_bytes(name)));
        ASSERT_EQ(text_of(keyring.get(name)), name);
        if (i % 3 == 0) {
          ASSERT_TRUE(keyring.remove(name));
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

TEST(SessionError, Texts) {
  struct Case {
    SessionError error;
    const char* text;
  };
  const Case cases[] = {
      {SessionError::keyring_unavailable("keyring mutex poisoned"),
       "keyring unavailable: keyring mutex poisoned"},
      {SessionError::not_found(), "session not found"},
      {SessionError::expired("idle or maximum lifetime"),
       "session is expired: idle or maximum lifetime"},
      {SessionError::malformed("invalid timestamp \"x\""),
       "session payload is malformed: invalid timestamp \"x\""},
      {SessionError::legacy_plaintext(), "session uses legacy plaintext format"},
      {SessionError::crypto("nonce must be 12 bytes"),
       "session cryptography failed: nonce must be 12 bytes"},
      {SessionError::wrap_key_not_found(), "wrap key not found"},
      {SessionError::wrap_key_unusable("invalid length: got 3, want 32"),
       "wrap key is unusable: invalid length: got 3, want 32"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.message(), c.text);
}

}  // namespace
}  // namespace quillbox::core
