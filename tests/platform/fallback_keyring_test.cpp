#include "platform/fallback_keyring.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/headless.hpp"

namespace quillbox::platform {
namespace {

using core::SessionError;

// A system keyring that holds items like memory does but can be told to fail, and counts calls.
class ScriptedNative final : public core::KeyringBackend {
 public:
  bool failing = false;
  int calls = 0;

  Result<SecretBytes, SessionError> get(std::string_view name) override {
    TRY(answer());
    return memory_.get(name);
  }
  Result<void, SessionError> set(std::string_view name, ByteView value) override {
    TRY(answer());
    return memory_.set(name, value);
  }
  // Answers NotFound for a missing item, as some system keyrings do.
  Result<void, SessionError> remove(std::string_view name) override {
    TRY(answer());
    if (!memory_.get(name)) return unexpected(SessionError::not_found());
    return memory_.remove(name);
  }
  void prepare() override { ++calls; }

 private:
  Result<void, SessionError> answer() {
    ++calls;
    if (failing) return unexpected(SessionError::keyring_unavailable("dbus went away"));
    return {};
  }
  core::MemoryKeyring memory_;
};

std::string text_of(const Result<SecretBytes, SessionError>& r) {
  return r ? std::string(as_text(r->span())) : "error: " + r.error().message();
}

TEST(FallbackKeyring, UsesTheSystemKeyringWhileItWorks) {
  auto native = std::make_shared<ScriptedNative>();
  FallbackKeyring keyring(native, false);
  keyring.prepare();
  EXPECT_EQ(native->calls, 1) << "the connection is made ahead";
  EXPECT_EQ(text_of(keyring.get("q|session")), "error: session not found");
  ASSERT_TRUE(keyring.set("q|session", as_bytes("v1")));
  EXPECT_EQ(text_of(native->get("q|session")), "v1");
  EXPECT_EQ(text_of(keyring.get("q|session")), "v1");
  EXPECT_TRUE(keyring.remove("q|session"));
  EXPECT_TRUE(keyring.remove("q|session")) << "the system keyring's NotFound is success";
  EXPECT_FALSE(keyring.using_memory()) << "missing items never switch";
}

TEST(FallbackKeyring, AnyOtherFailureSwitchesToMemoryForGood) {
  struct Case {
    const char* name;
    const char* op;  // the first operation, which meets the failure
    const char* answer;
  };
  const Case cases[] = {
      {"get", "get", "error: session not found"},
      {"set", "set", "ok"},
      {"remove", "remove", "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto native = std::make_shared<ScriptedNative>();
    ASSERT_TRUE(native->set("q|session", as_bytes("native value")));
    native->failing = true;
    FallbackKeyring keyring(native, false);
    std::string answer;
    if (std::string_view(c.op) == "get") answer = text_of(keyring.get("q|session"));
    if (std::string_view(c.op) == "set")
      answer = keyring.set("q|session", as_bytes("m")) ? "ok" : "";
    if (std::string_view(c.op) == "remove") answer = keyring.remove("q|session") ? "ok" : "";
    EXPECT_EQ(answer, c.answer) << "the native error is not returned";
    EXPECT_TRUE(keyring.using_memory());

    // Recovery of the system keyring changes nothing: the handle stays in memory.
    native->failing = false;
    int calls = native->calls;
    keyring.prepare();
    ASSERT_TRUE(keyring.set("q|other", as_bytes("mem")));
    EXPECT_EQ(text_of(keyring.get("q|other")), "mem");
    EXPECT_EQ(native->calls, calls) << "the system keyring is not asked again";
    EXPECT_EQ(text_of(native->get("q|other")), "error: session not found");
  }
}

TEST(FallbackKeyring, StartsInMemoryWhenAsked) {
  auto native = std::make_shared<ScriptedNative>();
  FallbackKeyring keyring(native, true);
  keyring.prepare();
  ASSERT_TRUE(keyring.set("q|session", as_bytes("m")));
  EXPECT_EQ(text_of(keyring.get("q|session")), "m");
  EXPECT_TRUE(keyring.remove("q|missing"));
  EXPECT_EQ(native->calls, 0);
}

TEST(Headless, EnvironmentVariables) {
  struct Case {
    std::map<std::string, std::string> env;
    bool headless;
  };
  const Case cases[] = {
      {{}, false},
      {{{"CI", "true"}}, true},
      {{{"CI", "\xff"}}, true},
      {{{"CI", ""}}, false},
      {{{"GITHUB_ACTIONS", "1"}}, true},
      {{{"HEADLESS", "0"}}, true},
      {{{"HEADLESS", ""}, {"GITHUB_ACTIONS", ""}}, false},
      {{{"QUILLBOX_TEST_KEYRING", "memory"}}, true},
      {{{"QUILLBOX_TEST_KEYRING", "Memory"}}, false},
      {{{"QUILLBOX_TEST_KEYRING", "memory "}}, false},
      {{{"QUILLBOX_TEST_KEYRING", "native"}}, false},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& [name, value] : c.env) shown += name + "=" + value + " ";
    auto reader = [&c](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(detect_headless_environment(reader), c.headless) << shown;
  }
}

}  // namespace
}  // namespace quillbox::platform
