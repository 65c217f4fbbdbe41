#include "platform/headless.hpp"

#include <cstdlib>
#include <cstring>

namespace quillbox::platform {

bool detect_headless_environment() {
  return detect_headless_environment([](const char* name) { return std::getenv(name); });
}

bool detect_headless_environment(const EnvironmentReader& getenv) {
  for (const char* name : {"CI", "GITHUB_ACTIONS", "HEADLESS"}) {
    const char* value = getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  const char* keyring = getenv("QUILLBOX_TEST_KEYRING");
  return keyring != nullptr && std::strcmp(keyring, "memory") == 0;
}

}  // namespace quillbox::platform
