#include "crypto/openssl_util.hpp"

#include <map>
#include <mutex>
#include <string>

#include "crypto/openssl_setup.hpp"

namespace quillbox::crypto::detail {
namespace {

template <class T, T* (*Fetch)(OSSL_LIB_CTX*, const char*, const char*)>
const T* fetch_cached(const char* name) {
  static std::mutex mutex;
  static std::map<std::string, T*>* cache = new std::map<std::string, T*>();
  std::lock_guard lock(mutex);
  auto it = cache->find(name);
  if (it != cache->end()) return it->second;
  prepare_openssl();
  T* fetched = Fetch(nullptr, name, nullptr);
  if (fetched == nullptr) panic("openssl algorithm missing");  // a broken build
  cache->emplace(name, fetched);
  return fetched;
}

}  // namespace

const EVP_MD* fetch_md(const char* name) { return fetch_cached<EVP_MD, EVP_MD_fetch>(name); }

const EVP_CIPHER* fetch_cipher(const char* name) {
  return fetch_cached<EVP_CIPHER, EVP_CIPHER_fetch>(name);
}

}  // namespace quillbox::crypto::detail
