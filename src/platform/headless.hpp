// Whether the process runs without an interactive user (a CI runner, a container, a script).
#pragma once

#include <functional>

namespace quillbox::platform {

// Reads one environment variable; null when it is unset.
using EnvironmentReader = std::function<const char*(const char*)>;

// True when CI, GITHUB_ACTIONS or HEADLESS is set to a non-empty value, or when
// QUILLBOX_TEST_KEYRING is exactly "memory".
bool detect_headless_environment();
bool detect_headless_environment(const EnvironmentReader& getenv);

}  // namespace quillbox::platform
