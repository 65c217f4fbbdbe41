#include "mcp/broker/broker_catalog.hpp"

#include <fcntl.h>

#include <algorithm>
#include <set>

#include "base/utf8.hpp"
#include "mcp/api/template_loader.hpp"
#include "mcp/api/web_url.hpp"
#include "mcp/broker/proxy_request.hpp"

namespace quillbox::mcp {
namespace {

constexpr std::size_t kMaxEntries = 256;

template <class T = BrokerCatalog>
Result<T, std::string> fail(std::string_view text) {
  return unexpected(std::string(text));
}

// The names of "templates/*.yaml"; none when there is no such directory.
Result<std::set<std::string>, std::string> directory_names(const std::string& vault_dir,
                                                           FileOps& ops) {
  std::set<std::string> names;
  auto fd = ops.openat(AT_FDCWD, vault_dir + "/templates",
                       O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW, 0);
  if (!fd) {
    if (fd.error().code == ENOENT) return names;
    return fail<std::set<std::string>>("read broker template catalog");
  }
  auto dir = ops.fdopendir(*fd);
  if (!dir) {
    (void)ops.close(*fd);
    return fail<std::set<std::string>>("read broker template catalog");
  }
  std::size_t entries = 0;
  Result<std::set<std::string>, std::string> out = names;
  while (true) {
    auto entry = ops.readdir(*dir);
    if (!entry) {
      out = fail<std::set<std::string>>("read broker template catalog");
      break;
    }
    if (!*entry) break;
    const std::string& name = (*entry)->name;
    if (name == "." || name == "..") continue;
    if (++entries > kMaxEntries) {
      out = fail<std::set<std::string>>("broker template directory exceeds 256 entries");
      break;
    }
    if (name.size() >= 5 && name.ends_with(".yaml") && is_valid_utf8(name)) {
      out->insert(name.substr(0, name.size() - 5));
    }
  }
  ops.closedir(*dir);
  return out;
}

}  // namespace

Result<void, std::string> check_broker_auth_type(const ApiTemplateDefinition& t) {
  if (!validate_api_template(t)) return fail<void>("invalid broker template");
  if (t.auth_type == "none") {
    if (t.substitutions.empty()) return fail<void>("auth_type none requires substitutions");
    return {};
  }
  if (t.auth_type == "basic" || t.auth_type == "bearer" || t.auth_type == "header" ||
      t.auth_type == "query_param") {
    return {};
  }
  return fail<void>("unsupported broker authentication type");
}

Result<BrokerCatalog, std::string> load_broker_template_catalog(const std::string& vault_dir,
                                                                FileOps& ops) {
  std::set<std::string> names;
  for (std::string_view builtin : builtin_api_template_names()) names.emplace(builtin);
  std::set<std::string> files = TRY(directory_names(vault_dir, ops));
  names.insert(files.begin(), files.end());
  if (names.size() > kMaxEntries) return fail("broker catalog exceeds 256 templates");
  BrokerCatalog catalog;
  for (const std::string& name : names) {
    auto t = load_api_template_file(vault_dir, name, ops);
    if (!t) return fail("load broker template");
    TRY(check_broker_auth_type(*t));
    auto url = parse_web_url(t->base_url);
    if (!url) return fail("invalid broker template URL");
    if (url->has_credentials()) return fail("invalid broker template authority");
    if (url->host.empty()) return fail("missing broker template host");
    if (!catalog.emplace(normalize_broker_host(url->host), name).second) {
      return fail("ambiguous broker templates for one host");
    }
  }
  return catalog;
}

Result<BrokerCatalog, std::string> select_broker_templates(const BrokerCatalog& catalog,
                                                           const std::vector<std::string>& names) {
  if (names.empty() ||
      std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.empty(); })) {
    return fail("broker templates must name at least one template");
  }
  std::set<std::string> available;
  for (const auto& [host, name] : catalog) available.insert(name);
  for (const std::string& name : names) {
    if (available.contains(name)) continue;
    std::string list;
    for (const std::string& a : available) list += (list.empty() ? "" : ", ") + a;
    return unexpected("unknown broker template " + name + " (available: " + list + ")");
  }
  BrokerCatalog out;
  for (const auto& [host, name] : catalog) {
    if (std::find(names.begin(), names.end(), name) != names.end()) out.emplace(host, name);
  }
  return out;
}

namespace {

Result<BrokerCatalog, std::string> selected(const std::string& vault_dir,
                                            const std::optional<std::vector<std::string>>& names,
                                            FileOps& ops) {
  BrokerCatalog catalog = TRY(load_broker_template_catalog(vault_dir, ops));
  if (names) return select_broker_templates(catalog, *names);
  return catalog;
}

}  // namespace

Result<std::vector<std::string>, std::string> prepare_broker_templates(
    const std::string& vault_dir, const std::optional<std::vector<std::string>>& names,
    FileOps& ops) {
  BrokerCatalog catalog = TRY(selected(vault_dir, names, ops));
  std::set<std::string> out;
  for (const auto& [host, name] : catalog) out.insert(name);
  return std::vector<std::string>(out.begin(), out.end());
}

Result<std::vector<std::string>, std::string> collect_broker_credential_entries(
    const std::string& vault_dir, const std::optional<std::vector<std::string>>& names,
    FileOps& ops) {
  std::vector<std::string> templates = TRY(prepare_broker_templates(vault_dir, names, ops));
  std::set<std::string> entries;
  for (const std::string& name : templates) {
    auto t = load_api_template_file(vault_dir, name, ops);
    if (!t) return fail<std::vector<std::string>>("load broker template");
    entries.insert(TRY(parse_entry_ref(t->entry_ref)));
  }
  return std::vector<std::string>(entries.begin(), entries.end());
}

}  // namespace quillbox::mcp
