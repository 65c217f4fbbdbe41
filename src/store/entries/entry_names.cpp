#include "store/entries/entry_names.hpp"

#include "base/secret.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "crypto/age/identity_secrets.hpp"
#include "store/vault/vault_files.hpp"
#include "store/vault/vault_store.hpp"

namespace quillbox::store {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Whether the text holds anything but Unicode white space.
bool holds_more_than_space(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t cp = decode_utf8(text, pos);
    if (cp == kInvalidUtf8 || !is_unicode_space(cp)) return true;
  }
  return false;
}

}  // namespace

Result<void, StoreError> validate_entry_name(std::string_view name) {
  auto invalid = [&] { return unexpected(StoreError::invalid_entry_path(std::string(name))); };
  if (!holds_more_than_space(name)) return invalid();
  // One pass over the bytes, as every listed file's name is checked. No control character (NUL
  // too) may reach a file name or a message; no component may be empty, "." or "..", with a
  // backslash separating components as a slash does (so a leading slash, a root, is refused as
  // an empty component, and no parent component is left).
  bool bad_component = false;
  std::size_t separators = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && !is_separator(name[i])) {
      if (static_cast<unsigned char>(name[i]) < 0x20) return invalid();
      continue;
    }
    std::string_view part = name.substr(start, i - start);
    bad_component = bad_component || part.empty() || part == "." || part == "..";
    if (i < name.size()) ++separators;
    start = i + 1;
  }
  if (bad_component) return invalid();
  if (separators > kMaxEntryNameSeparators) return unexpected(StoreError::resource_limit());
  return {};
}

std::string entry_pseudonym(std::string_view name, const crypto::IdentityList& identity) {
  return crypto::identity_hmac(identity, as_bytes(name));
}

Result<std::string, StoreError> entry_storage_relative(std::string_view name, bool pseudonymize,
                                                       const crypto::IdentityList& identity) {
  TRY(validate_entry_name(name));
  std::string relative = "entries/";
  if (pseudonymize) {
    std::string pseudonym = entry_pseudonym(name, identity);
    relative.append(pseudonym, 0, 2);
    relative.push_back('/');
    relative.append(pseudonym);
  } else {
    relative.append(name);
  }
  relative.append(".age");
  return relative;
}

Result<std::string, StoreError> compute_entry_storage_path(const VaultStore& store,
                                                           std::string_view name,
                                                           const crypto::IdentityList& identity) {
  std::string relative =
      TRY(entry_storage_relative(name, store.config().pseudonymize_paths, identity));
  return join_vault_path(store.root(), relative);
}

Result<std::string_view, StoreError> path_beneath_root(const VaultStore& store,
                                                       std::string_view path) {
  const std::string& root = store.root();
  bool beneath = path.size() > root.size() && path.starts_with(root) &&
                 (root.ends_with('/') || path[root.size()] == '/');
  if (!beneath) return unexpected(StoreError::unsafe_path(std::string(path)));
  std::string_view relative = path.substr(root.size());
  while (relative.starts_with('/')) relative.remove_prefix(1);
  if (relative.empty()) return unexpected(StoreError::unsafe_path(std::string(path)));
  return relative;
}

bool same_relative_path(std::string_view a, std::string_view b) {
  PathComponentReader ra(a);
  PathComponentReader rb(b);
  while (true) {
    std::optional<PathComponent> x = ra.next();
    std::optional<PathComponent> y = rb.next();
    if (!x || !y) return !x && !y;
    if (x->kind != y->kind || x->text != y->text) return false;
  }
}

bool names_config_area(std::string_view entry_path) {
  constexpr std::string_view kReservedRoot = "_config";
  // The names are compared in NFC. No text canonically equivalent to "_config" or a separator
  // is spelt differently (the only canonical singletons onto ASCII are the Kelvin sign, U+1FEF
  // and U+037E), so the comparison below gives the same verdict on the raw text.
  std::string joined;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= entry_path.size(); ++i) {
    if (i < entry_path.size() && entry_path[i] != '/' && entry_path[i] != '\\') continue;
    if (i > start) {
      if (!joined.empty()) joined += '/';
      joined.append(entry_path.substr(start, i - start));
    }
    start = i + 1;
  }
  return joined == kReservedRoot ||
         (joined.starts_with(kReservedRoot) && joined.size() > kReservedRoot.size() &&
          joined[kReservedRoot.size()] == '/');
}

std::string config_area_refusal(std::string_view entry_path, std::string_view verb) {
  return "cannot " + std::string(verb) + " entry " + std::string(entry_path) +
         ": the \"_config/\" prefix is reserved for config secrets";
}

bool legacy_location_allowed(std::string_view name) {
  return name != "entries" && name != "identity" && !name.starts_with("entries/");
}

}  // namespace quillbox::store
