// Runs keyring operations given on the command line, one line of output each, so that tests can
// drive the system keyring inside a private D-Bus session.
//
//   keyring_probe native:set:quillbox:/v|session=abc a:get:quillbox:/v|session loaded
//
// Handles: "native" (a NativeKeyring), "a" and "b" (two handles from open_fallback_keyring,
// made at start); operations get, getmany (names joined by ",", answers by "; "), set
// (name=value), remove and keep (name=seconds, the life of the item's kernel copy). "loaded" tells
// whether libsecret is in the process. Values are test data, printed as they are.
#include <dlfcn.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fallback_keyring.hpp"
#include "platform/native_keyring.hpp"

using namespace quillbox;

namespace {

std::string describe(const Result<SecretBytes, core::SessionError>& r) {
  return r ? "value=" + std::string(as_text(r->span())) : "error=" + r.error().message();
}
std::string describe(const Result<void, core::SessionError>& r) {
  return r ? "ok" : "error=" + r.error().message();
}

std::string run(core::KeyringBackend& keyring, std::string_view op, std::string_view rest) {
  if (op == "get") return describe(keyring.get(rest));
  if (op == "getmany") {
    std::vector<std::string> names;
    for (std::size_t start = 0;;) {
      auto comma = rest.find(',', start);
      names.emplace_back(rest.substr(start, comma - start));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    std::string line;
    for (const auto& value : keyring.get_many(names)) {
      line += (line.empty() ? "" : "; ") + describe(value);
    }
    return line;
  }
  if (op == "remove") return describe(keyring.remove(rest));
  if (op == "keep") {
    auto eq = rest.find('=');
    if (eq == std::string_view::npos) return "bad keep";
    std::string name(rest.substr(0, eq));
    keyring.keep_copies(std::span(&name, 1), std::stoull(std::string(rest.substr(eq + 1))));
    return "kept";
  }
  if (op == "set") {
    auto eq = rest.find('=');
    if (eq == std::string_view::npos) return "bad set";
    return describe(keyring.set(rest.substr(0, eq), as_bytes(rest.substr(eq + 1))));
  }
  return "bad operation";
}

}  // namespace

int main(int argc, char** argv) {
  platform::NativeKeyring native;
  auto a = platform::open_fallback_keyring();
  auto b = platform::open_fallback_keyring();
  for (int i = 1; i < argc; ++i) {
    std::string_view spec = argv[i];
    std::string line;
    if (spec == "loaded") {
      void* handle = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_NOLOAD);
      line = handle != nullptr ? "yes" : "no";
      if (handle != nullptr) dlclose(handle);
    } else {
      auto first = spec.find(':');
      auto second = spec.find(':', first + 1);
      if (first == std::string_view::npos || second == std::string_view::npos) return 2;
      std::string_view who = spec.substr(0, first);
      std::string_view op = spec.substr(first + 1, second - first - 1);
      std::string_view rest = spec.substr(second + 1);
      platform::FallbackKeyring* fallback = who == "a" ? a.get() : who == "b" ? b.get() : nullptr;
      if (fallback == nullptr && who != "native") return 2;
      if (fallback == nullptr) {
        line = run(native, op, rest);
      } else {
        line = run(*fallback, op, rest);
        if (fallback->using_memory()) line += " (memory)";
      }
    }
    std::printf("%s\n", line.c_str());
  }
  return 0;
}
