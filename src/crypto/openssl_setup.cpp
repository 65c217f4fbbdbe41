#include "crypto/openssl_setup.hpp"

#include <openssl/conf.h>
#include <openssl/core_dispatch.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/provider.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "base/panic.hpp"
#include "base/thread_name.hpp"
#include "crypto/openssl_util.hpp"
#include "crypto/x25519.hpp"

namespace quillbox::crypto {
namespace {

constexpr const char* kProviderName = "quillbox";

constexpr std::array<std::string_view, 2> kCiphers = {"ChaCha20-Poly1305", "AES-256-GCM"};

// Chosen before the set-up; whether the set-up left the name tables out.
std::atomic<bool> vault_only_requested{false};
std::atomic<bool> vault_only_applied{false};

// OpenSSL's default provider in a library context of its own. Nothing is fetched there: its
// implementations are offered in the process's context by the provider below, and those that
// fetch further algorithms themselves (MACs, KDFs, signatures) are not on the vault's roads.
OSSL_PROVIDER* default_implementations() {
  static OSSL_PROVIDER* const provider = [] {
    OSSL_LIB_CTX* own = OSSL_LIB_CTX_new();
    return own == nullptr ? nullptr : OSSL_PROVIDER_load(own, "default");
  }();
  return provider;
}

// One of the names "A:B:C" of an algorithm is `name`.
bool named(const char* names, std::string_view name) {
  for (std::string_view rest(names);;) {
    std::size_t colon = rest.find(':');
    if (rest.substr(0, colon) == name) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

const OSSL_ALGORITHM* query_operation(void* /*provctx*/, int operation, int* no_cache) {
  const OSSL_ALGORITHM* all =
      OSSL_PROVIDER_query_operation(default_implementations(), operation, no_cache);
  if (operation != OSSL_OP_CIPHER || all == nullptr) return all;
  // The default provider's tables are constant, so the chosen entries can be kept.
  static const std::array<OSSL_ALGORITHM, kCiphers.size() + 1> ciphers = [all] {
    std::array<OSSL_ALGORITHM, kCiphers.size() + 1> chosen{};
    std::size_t n = 0;
    for (const OSSL_ALGORITHM* a = all; a->algorithm_names != nullptr; ++a) {
      for (std::string_view name : kCiphers) {
        if (n < kCiphers.size() && named(a->algorithm_names, name)) chosen[n++] = *a;
      }
    }
    return chosen;
  }();
  OSSL_PROVIDER_unquery_operation(default_implementations(), operation, all);
  return ciphers.data();
}

void unquery_operation(void* /*provctx*/, int operation, const OSSL_ALGORITHM* algorithms) {
  if (operation != OSSL_OP_CIPHER) {
    OSSL_PROVIDER_unquery_operation(default_implementations(), operation, algorithms);
  }
}

int get_capabilities(void* /*provctx*/, const char* capability, OSSL_CALLBACK* callback,
                     void* arg) {
  return OSSL_PROVIDER_get_capabilities(default_implementations(), capability, callback, arg);
}

const OSSL_DISPATCH kDispatch[] = {
    {OSSL_FUNC_PROVIDER_QUERY_OPERATION, reinterpret_cast<void (*)()>(query_operation)},
    {OSSL_FUNC_PROVIDER_UNQUERY_OPERATION, reinterpret_cast<void (*)()>(unquery_operation)},
    {OSSL_FUNC_PROVIDER_GET_CAPABILITIES, reinterpret_cast<void (*)()>(get_capabilities)},
    {0, nullptr},
};

// The implementations run with the default provider's own context, as they expect.
int init_provider(const OSSL_CORE_HANDLE* /*handle*/, const OSSL_DISPATCH* /*in*/,
                  const OSSL_DISPATCH** out, void** provctx) {
  OSSL_PROVIDER* implementations = default_implementations();
  if (implementations == nullptr) return 0;
  *provctx = OSSL_PROVIDER_get0_provider_ctx(implementations);
  *out = kDispatch;
  return 1;
}

bool other_provider_loaded() {
  bool found = false;
  OSSL_PROVIDER_do_all(
      nullptr,
      [](OSSL_PROVIDER* provider, void* seen) {
        if (std::strcmp(OSSL_PROVIDER_get0_name(provider), kProviderName) != 0) {
          *static_cast<bool*>(seen) = true;
        }
        return 1;
      },
      &found);
  return found;
}

}  // namespace

// The providers loaded here stay loaded for the process; the handles are kept so that they stay
// reachable even where something else made OpenSSL clean up at exit.
void prepare_openssl() {
  static OSSL_PROVIDER* const loaded = []() -> OSSL_PROVIDER* {
    std::uint64_t options = OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT;
    // The first fetch otherwise fills these tables and then copies every name in them.
    bool vault_only = vault_only_requested.load();
    if (vault_only) options |= OPENSSL_INIT_NO_ADD_ALL_CIPHERS | OPENSSL_INIT_NO_ADD_ALL_DIGESTS;
    if (OPENSSL_init_crypto(options, nullptr) != 1) return nullptr;
    vault_only_applied = vault_only;
    // Loading a provider keeps OpenSSL from loading its default one on the first fetch; when
    // this provider cannot start, the default is loaded in its place.
    ERR_set_mark();
    OSSL_PROVIDER* provider = nullptr;
    if (OSSL_PROVIDER_add_builtin(nullptr, kProviderName, init_provider) == 1) {
      provider = OSSL_PROVIDER_load(nullptr, kProviderName);
    }
    if (provider == nullptr) provider = OSSL_PROVIDER_load(nullptr, "default");
    ERR_pop_to_mark();
    return provider;
  }();
  (void)loaded;
}

void warm_openssl(OpenSslUse use) {
  static std::once_flag once;
  std::call_once(once, [use] {
    vault_only_requested = use == OpenSslUse::kVaultOnly;
    try {
      std::thread([] {
        name_current_thread("quillbox-crypto");
        prepare_openssl();
        (void)detail::fetch_md("SHA2-256");
        for (std::string_view cipher : kCiphers) (void)detail::fetch_cipher(cipher.data());
        // A key agreement with fixed keys: the key type, the exchange and the error texts.
        static constexpr std::uint8_t kScalar[kX25519KeySize] = {9};
        if (auto own = x25519_public_key(kScalar)) (void)x25519(kScalar, *own);
      }).detach();
    } catch (const std::system_error&) {
      // Without a thread the first use sets everything up in line.
    }
  });
}

void prepare_openssl_for_tls() {
  prepare_openssl();
  if (vault_only_applied) panic("TLS asked of OpenSSL set up for the vault alone");
  static OSSL_PROVIDER* const loaded = []() -> OSSL_PROVIDER* {
    // The flags of OpenSSL's own automatic load; what it leaves on the error queue would
    // otherwise be read as the cause of the next TLS failure.
    ERR_set_mark();
    (void)CONF_modules_load_file(nullptr, nullptr,
                                 CONF_MFLAGS_DEFAULT_SECTION | CONF_MFLAGS_IGNORE_MISSING_FILE |
                                     CONF_MFLAGS_IGNORE_RETURN_CODES);
    OSSL_PROVIDER* provider =
        other_provider_loaded() ? nullptr : OSSL_PROVIDER_load(nullptr, "default");
    ERR_pop_to_mark();
    return provider;
  }();
  (void)loaded;
}

}  // namespace quillbox::crypto
