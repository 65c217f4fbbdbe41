#include "sync/credential_paths.hpp"

#include <array>

namespace quillbox::sync {
namespace {

constexpr std::string_view kPreMigration = "config.yaml.pre-migration";

bool starts(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool ends(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

std::optional<CredentialPathClass> classify_name(std::string_view path, std::string_view name) {
  using C = CredentialPathClass;
  struct Exact {
    std::string_view name;
    C cls;
  };
  static constexpr std::array<Exact, 17> kExact = {{
      {".lock", C::kLock},
      {".migrated", C::kVaultState},
      {"config.yml", C::kConfigFile},
      {"config.yaml", C::kConfigFile},
      {"config.json", C::kConfigFile},
      {".quotas.json", C::kRuntimeAccess},
      {".runtime-port", C::kRuntimeAccess},
      {".rotation.json", C::kRotation},
      {".rotation.lock", C::kRotation},
      {"identity.age.new", C::kIdentityVariant},
      {"identity.age.prev", C::kIdentityVariant},
      {"identity-legacy.age", C::kIdentityVariant},
      {".hk-migration.json", C::kMigrationJournal},
      {".config-secret-migration.json", C::kMigrationJournal},
      {".reencrypt.journal", C::kReencryptJournalFile},
      {".quillbox-migrated", C::kVaultState},
      {".quillbox-pseudonymize.pending", C::kVaultState},
  }};
  for (const Exact& e : kExact) {
    if (name == e.name) return e.cls;
  }
  if (name == kPreMigration) return C::kConfigPreMigration;
  if (name.find("config-secret-migration") != std::string_view::npos) return C::kMigrationJournal;
  if (name.size() > kPreMigration.size() && starts(name, kPreMigration)) {
    return C::kConfigPreMigration;
  }
  if (starts(path, ".rotation.") || starts(name, ".rotation.")) return C::kRotation;
  if (starts(path, ".runtime-access.") || starts(name, ".runtime-access.")) {
    return C::kRuntimeAccess;
  }
  if (name == "mcp-server.enroll-secret" || name == "mcp-server.key" ||
      starts(name, "audit-hmac-key")) {
    return C::kServerSecret;
  }
  if (starts(name, "mcp-token")) return C::kToken;
  if (name.size() >= 6 && ends(name, ".token")) return C::kToken;
  if (ends(name, ".bak") || ends(name, ".orig") || ends(name, ".rej")) return C::kConfigBackup;
  if (ends(name, ".new")) return C::kIdentityVariant;
  if (has_conflict_marker(name)) return C::kConflictCopy;
  if (ends(name, ".lock")) return C::kLock;
  if (ends(name, ".log")) return C::kLog;
  return std::nullopt;
}

}  // namespace

std::string_view credential_path_class_name(CredentialPathClass cls) {
  static constexpr std::array<std::string_view, 17> kNames = {"config",
                                                              "config-pre-migration",
                                                              "config-backup",
                                                              "token",
                                                              "runtime-access",
                                                              "migration-journal",
                                                              "reencrypt-journal",
                                                              "rotation",
                                                              "oauth-pending",
                                                              "quillbox-state",
                                                              "identity-variant",
                                                              "conflict-copy",
                                                              "quarantine",
                                                              "lock",
                                                              "git-directory",
                                                              "log",
                                                              "server-secret"};
  return kNames[static_cast<std::size_t>(cls)];
}

std::pair<std::string, std::string> split_vault_relative_path(std::string_view path) {
  std::string normal(path);
  for (char& c : normal) {
    if (c == '\\') c = '/';
  }
  std::string_view view = normal;
  while (view.starts_with("./")) view.remove_prefix(2);
  while (view.starts_with('/')) view.remove_prefix(1);
  std::string result(view);
  std::size_t slash = result.rfind('/');
  std::string name = slash == std::string::npos ? result : result.substr(slash + 1);
  return {std::move(result), std::move(name)};
}

std::optional<CredentialPathClass> classify_credential_path(std::string_view path) {
  auto [normal, name] = split_vault_relative_path(path);
  if (normal.empty()) return std::nullopt;
  std::string_view rest = normal;
  while (true) {
    std::size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    if (segment == ".git") return CredentialPathClass::kGitDirectory;
    if (segment == ".quarantine") return CredentialPathClass::kQuarantine;
    if (segment == ".oauth-pending") return CredentialPathClass::kOauthPending;
    if (segment == "mcp-tokens") return CredentialPathClass::kToken;
    if (segment == ".quillbox") return CredentialPathClass::kVaultState;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return classify_name(normal, name);
}

std::optional<CredentialPathClass> is_credential_path(std::string_view path) {
  std::string normal = split_vault_relative_path(path).first;
  if (normal.empty()) return std::nullopt;
  std::size_t end = 0;
  while (true) {
    end = normal.find('/', end);
    std::string_view prefix = std::string_view(normal).substr(0, end);
    if (auto cls = classify_credential_path(prefix)) return cls;
    if (end == std::string::npos) return std::nullopt;
    ++end;
  }
}

bool has_conflict_marker(std::string_view file_name) {
  std::size_t at = file_name.find(".conflict");
  return at != std::string_view::npos && at != 0;
}

bool is_vault_sync_path(std::string_view path) {
  auto [normal, name] = split_vault_relative_path(path);
  if (normal.empty() || classify_credential_path(normal)) return false;
  std::string_view rest = normal;
  std::string_view first;
  bool at_first = true;
  while (true) {
    std::size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (at_first) first = segment;
    at_first = false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (normal == ".gitignore" || normal == "identity.age" || normal == "manifest.age" ||
      normal == "recipients.txt") {
    return true;
  }
  if (name.ends_with(".age")) return true;
  return (first == "templates" || first == "versions" || first == "entries") &&
         normal.size() > first.size() + 1;
}

bool is_config_yaml_path(std::string_view path) {
  return split_vault_relative_path(path).first == "config.yaml";
}

bool is_mcp_token_path(std::string_view path) {
  return split_vault_relative_path(path).first.starts_with("mcp-token");
}

std::optional<std::string> quarantine_relative_path(std::string_view path) {
  constexpr std::string_view kPrefix = ".quarantine/";
  if (path.size() > kPrefix.size() && path.starts_with(kPrefix)) {
    return std::string(path.substr(kPrefix.size()));
  }
  return std::nullopt;
}

}  // namespace quillbox::sync
