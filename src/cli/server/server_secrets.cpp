#include "cli/server/server_secrets.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>

#include "base/files.hpp"
#include "base/go_time.hpp"
#include "base/hex.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "cli/server/runtime_files.hpp"
#include "crypto/mac.hpp"
#include "mcp/http/http_token_registry.hpp"
#include "store/registries/agent_tokens.hpp"
#include "store/registries/token_registry.hpp"

namespace quillbox::cli {
namespace {

// Moves a file's bytes into a wiped buffer.
SecretBytes take_secret(std::string& content) {
  SecretBytes out(as_bytes(content));
  secure_wipe(content.data(), content.size());
  return out;
}

Result<SecretBytes, std::string> random_secret(crypto::RandomSource& random) {
  // The system source retries interrupted reads itself.
  SecretBytes secret(kEnrollSecretBytes);
  if (auto filled = random.fill(secret.span()); !filled) {
    return unexpected(std::string(crypto::primitive_error_text(filled.error())));
  }
  return secret;
}

}  // namespace

Result<SecretBytes, std::string> load_approval_ownership_secret(std::string_view vault_dir,
                                                                FileOps& ops,
                                                                crypto::RandomSource& random) {
  std::string path = join_vault_path(vault_dir, kEnrollSecretFile);
  auto content = read_file_bounded(path, 4096, ops);
  if (!content) return unexpected("read approval ownership secret: " + content.error().text());
  if (*content) {
    SecretBytes secret = take_secret(**content);
    if (secret.size() != kEnrollSecretBytes) {
      return unexpected(std::string("approval ownership secret: invalid secret length"));
    }
    return secret;
  }
  auto secret = random_secret(random);
  if (!secret) return unexpected("generate approval ownership secret: " + secret.error());
  if (auto written = write_file_atomic(path, as_text(secret->span()), ops); !written) {
    return unexpected("write approval ownership secret: " + written.error().text());
  }
  return std::move(*secret);
}

Result<SecretBytes, std::string> create_enroll_secret(const std::string& path, FileOps& ops,
                                                      crypto::RandomSource& random) {
  constexpr std::string_view kPrefix = "load vault-ownership proof secret: ";
  auto secret = random_secret(random);
  if (!secret)
    return unexpected(std::string(kPrefix) + "generate enroll secret: " + secret.error());
  if (auto written = write_file_atomic(path, as_text(secret->span()), ops); !written) {
    return unexpected(std::string(kPrefix) + "write enroll secret: " + written.error().text());
  }
  return std::move(*secret);
}

Result<SecretBytes, std::string> load_enroll_secret(std::string_view vault_dir, FileOps& ops,
                                                    crypto::RandomSource& random) {
  std::string path = join_vault_path(vault_dir, kEnrollSecretFile);
  auto content = read_file_bounded(path, 64, ops);
  if (!content) return unexpected("load vault-ownership proof secret: " + content.error().text());
  if (!*content) return create_enroll_secret(path, ops, random);
  SecretBytes secret = take_secret(**content);
  if (secret.size() != kEnrollSecretBytes) {
    return unexpected(std::string("load vault-ownership proof secret: invalid secret length"));
  }
  return secret;
}

std::string compute_enroll_proof(ByteView secret, std::string_view message) {
  return hex_encode_32(crypto::hmac_sha256(secret, as_bytes(message)));
}

Result<std::string, std::string> format_enroll_timestamp(WallTime now) {
  GoTime time = go_time_from_unix(now.seconds, 0);
  if (time.year < 0 || time.year > 9999) {
    return unexpected("format approval timestamp: year " + std::to_string(time.year) +
                      " is out of range");
  }
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02u:%02u:%02uZ", time.year,
                static_cast<unsigned>(time.month), static_cast<unsigned>(time.day),
                static_cast<unsigned>(time.hour), static_cast<unsigned>(time.minute),
                static_cast<unsigned>(time.second));
  return std::string(text);
}

Result<void, std::string> ensure_device_session_store(std::string_view vault_dir, FileOps& ops) {
  std::string dir = join_vault_path(vault_dir, ".quillbox");
  std::string path = join_vault_path(dir, "device-sessions.json");
  auto content = read_file_bounded(path, UINT64_MAX, ops);
  if (!content) return unexpected("load device session store: " + content.error().text());
  if (*content) return {};
  if (auto made = ensure_private_dir(dir, ops); !made) {
    return unexpected("load device session store: " + made.error().text());
  }
  if (auto written = write_file_atomic(path, "{}", ops); !written) {
    return unexpected("load device session store: " + written.error().text());
  }
  return {};
}

Result<std::optional<SecretString>, std::string> load_token_system(const TokenSystemInputs& in) {
  FileOps& ops = *in.ops;
  auto warn = [&](std::string_view text) {
    if (in.warn) in.warn(text);
  };
  std::string registry = join_vault_path(in.vault_dir, store::kTokenRegistryName);
  auto in_use = mcp::open_http_token_registry(registry, ops);
  if (!in_use) return unexpected("load token system: " + in_use.error().text());
  if (*in_use) return std::optional<SecretString>{};

  std::string legacy_path = in.legacy_token_setting.empty() || in.legacy_token_setting == "auto"
                                ? join_vault_path(in.vault_dir, "mcp-token")
                                : in.legacy_token_setting;
  std::optional<SecretString> env_token;
  if (auto value = in.env->get("QUILLBOX_MCP_TOKEN");
      value && !value->empty() && is_valid_utf8(*value)) {
    env_token.emplace(std::string_view(*value));
    secure_wipe(value->data(), value->size());
  }

  std::optional<SecretString> file_token;
  if (auto content = read_file_bounded(legacy_path, 1048576, ops); content && *content) {
    std::string& text = **content;
    if (is_valid_utf8(text)) {
      std::string_view trimmed = trim_unicode_space(text);
      if (!trimmed.empty()) file_token.emplace(std::string_view(trimmed));
    }
    secure_wipe(text.data(), text.size());
  }

  if (!file_token) {
    // The empty registry is made also for an environment token alone: the server's start reads
    // the registry file.
    store::RegistryServices services;
    services.ops = &ops;
    if (auto inspected = store::inspect_token_registry(in.vault_dir, services); !inspected) {
      return unexpected("load token system: load legacy token: " + inspected.error().display());
    }
    if (env_token) return env_token;
    return std::optional<SecretString>{};
  }

  if (env_token) {
    warn("Warning: QUILLBOX_MCP_TOKEN is set but file token exists at " + legacy_path +
         "; using file token\n");
    env_token.reset();
  }
  store::RegistryServices services;
  services.ops = &ops;
  auto migrated =
      store::migrate_legacy_token(in.vault_dir, file_token->view(), in.clock->now(), services);
  if (!migrated) {
    return unexpected("load token system: load legacy token: " + migrated.error().display());
  }
  if (*migrated) {
    const std::string& id = **migrated;
    warn(
        "WARNING: legacy MCP token migrated to scoped registry with wildcard (*) tool access (id=" +
        id +
        ").\n         To restrict scope, run: quillbox agent token new <agent> --label <label> "
        "--tools <list>\n         Then revoke the legacy token: quillbox agent token revoke "
        "legacy " +
        id + "\n");
    if (auto removed = ops.unlinkat(AT_FDCWD, legacy_path, 0);
        !removed && removed.error().code != ENOENT) {
      warn("failed to remove legacy token file " + legacy_path +
           " after migration: " + IoError::from(removed.error()).text() + "\n");
    }
  }
  return file_token;
}

}  // namespace quillbox::cli
