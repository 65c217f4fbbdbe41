#include "sync/devices/pairing_steps.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/files.hpp"
#include "base/unicode_space.hpp"
#include "base/utf8.hpp"
#include "core/config.hpp"
#include "core/config_writer.hpp"
#include "crypto/age/identity_file.hpp"
#include "crypto/mac.hpp"
#include "store/identity/recipients.hpp"
#include "store/store_error.hpp"
#include "store/vault/generation_marker.hpp"
#include "sync/devices/pairing_token.hpp"
#include "sync/devices/recipients_file.hpp"
#include "sync/vault_opening.hpp"

namespace quillbox::sync {
namespace {

constexpr std::size_t kDisplayKeyBytes = 16;
constexpr std::size_t kMinAddKeyBytes = 50;
// A pairing file is a few hundred bytes; anything near this is not one.
constexpr std::size_t kPairingFileLimit = 1048576;

std::string text(std::string_view view) { return std::string(view); }

std::string in_vault(std::string_view vault, std::string_view relative) {
  return store::join_vault_path(vault, relative);
}

Result<void, std::string> write_step(std::string_view wrapper, const std::string& path,
                                     std::string_view bytes, FileOps& ops) {
  auto written = write_file_atomic(path, bytes, ops);
  if (!written) return unexpected(text(wrapper) + written.error().text());
  return {};
}

Result<void, std::string> make_dir_step(std::string_view wrapper, const std::string& path,
                                        FileOps& ops) {
  auto made = ensure_private_dir(path, ops);
  if (!made) return unexpected(text(wrapper) + SafeFileError::from(made.error()).text());
  return {};
}

std::string recipients_text(NewDeviceOrigin origin, std::string_view inviting_key) {
  std::string out = "# Orvanel Vault vault recipients\n";
  out += origin == NewDeviceOrigin::kJoin ? "# Added by device join\n"
                                          : "# Added by device add --pair\n";
  out.append(inviting_key).push_back('\n');
  return out;
}

std::string key_type_text(std::string_view own_recipient) {
  return key_kind_of(own_recipient) == crypto::KeyKind::kHybrid ? "age mlkem768x25519 (hybrid)"
                                                                : "age X25519";
}

}  // namespace

crypto::KeyKind key_kind_of(std::string_view recipient) {
  auto parsed = crypto::parse_recipient(recipient);
  return parsed ? parsed->kind() : crypto::KeyKind::kX25519;
}

Result<void, std::string> check_typed_pairing_token(std::string_view token) {
  auto checked = check_pairing_token(token);
  if (!checked) return unexpected("invalid pairing token: " + checked.error().display());
  return {};
}

Result<JoinArguments, std::string> parse_join_arguments(std::span<const std::string> positional,
                                                        bool pairing_file_given) {
  JoinArguments arguments;
  if (pairing_file_given) {
    if (positional.size() != 1) {
      return unexpected(text(
          "with --pairing-file, pass only the pairing token: 'device join --pairing-file <path> "
          "<token>'"));
    }
    arguments.token = SecretString(trim_unicode_space(positional[0]));
  } else {
    if (positional.size() != 2) {
      return unexpected("accepts between 1 and 2 arg(s), received " +
                        std::to_string(positional.size()) +
                        " \u2014 either '<remote-url> <token>' or '--pairing-file <path> <token>'");
    }
    arguments.remote_url = text(trim_unicode_space(positional[0]));
    arguments.token = SecretString(trim_unicode_space(positional[1]));
  }
  TRY(check_typed_pairing_token(arguments.token.view()));
  return arguments;
}

Result<DeviceAddPairing, std::string> parse_device_add_pairing(
    bool pair_given, std::optional<std::string_view> value) {
  if (!pair_given) {
    return unexpected(text("use 'quillbox device add --pair <token:publickey>' to pair a device"));
  }
  if (!value || value->empty()) {
    return unexpected(
        text("missing pairing data. Usage: quillbox device add --pair <token> or "
             "<token:publickey>"));
  }
  std::string_view trimmed = trim_unicode_space(*value);
  std::size_t colon = trimmed.find(':');
  std::string_view token = trimmed.substr(0, colon);
  std::string_view key =
      colon == std::string_view::npos ? std::string_view() : trimmed.substr(colon + 1);
  TRY(check_typed_pairing_token(token));
  if (key.size() < kMinAddKeyBytes || !key.starts_with("age1")) {
    return unexpected(text("invalid public key in pairing data: expected age1... format"));
  }
  return DeviceAddPairing{SecretString(token), text(key)};
}

Result<void, std::string> check_join_vault_path(std::string_view vault, std::string_view token,
                                                FileOps& ops) {
  if (utf8_lossy(vault).find(token) != std::string::npos) {
    return unexpected(text("the pairing token must not be part of the vault path"));
  }
  if (vault_is_initialized(vault, ops)) {
    return unexpected("vault already initialized at " + text(vault) +
                      ". Use a different --vault or remove the existing vault first");
  }
  return {};
}

Result<void, std::string> check_device_passphrase(std::string_view passphrase) {
  if (passphrase.size() < kMinDevicePassphraseBytes) {
    return unexpected(text("passphrase must be at least 12 characters"));
  }
  return {};
}

Result<std::string, std::string> build_new_device_config(std::string_view vault) {
  if (!is_valid_utf8(vault)) return unexpected(text("vault path must be UTF-8"));
  core::Config config = core::default_config(text(vault));
  config.git = core::GitConfig{};
  return core::render_config_yaml(config);
}

std::string derive_join_device_name(std::optional<std::string_view> name,
                                    std::string_view own_recipient, std::string_view token) {
  if (name) return redact_pairing_token(*name, token);
  return "device-" + crypto::recipient_fingerprint(own_recipient);
}

std::string shorten_for_display(std::string_view key) {
  if (key.size() <= kDisplayKeyBytes) return utf8_lossy(key);
  return utf8_lossy(key.substr(0, kDisplayKeyBytes)) + "...";
}

Result<WrittenInvitation, std::string> write_pairing_invitation(
    std::string_view vault, std::string_view token, std::string_view own_recipient,
    std::optional<std::string_view> vault_branch, const GoTime& now, FileOps& ops) {
  std::string digest = pairing_token_digest(token);
  PairingFile file{SecretString(vault_branch ? std::string_view(digest) : token),
                   text(own_recipient), now};
  std::string dir = in_vault(vault, kPairingDirName);
  TRY(make_dir_step("create pairing dir: ", dir, ops));
  auto encoded = encode_pairing_file(file);
  if (!encoded) return unexpected("save pairing file: " + encoded.error().display());
  WrittenInvitation written;
  if (vault_branch) {
    auto invitation = encode_git_invitation(file, *vault_branch);
    if (!invitation) return unexpected(text("could not encode Git pairing invitation"));
    written.file_name = digest + "-invite.json";
    written.bytes = SecretString(std::string_view(*invitation));
  } else {
    written.file_name = text(token) + ".json";
    written.bytes = std::move(*encoded);
  }
  TRY(write_step("save pairing file: ", in_vault(dir, written.file_name), written.bytes.view(),
                 ops));
  return written;
}

Result<SecretString, std::string> read_pairing_file_for_join(const std::string& path,
                                                             FileOps& ops) {
  auto failure = [](int code) {
    return unexpected("read pairing file: " +
                      std::string(go_errno_wording(code).value_or("could not read pairing file")));
  };
  auto opened = ops.open(path, O_RDONLY | O_CLOEXEC);
  if (!opened) return failure(opened.error().code);
  UniqueFd fd(*opened, ops);
  SecretString bytes;
  SecretBytes chunk(4096);
  while (true) {
    auto n = ops.read(fd.get(), chunk.span());
    if (!n) {
      if (n.error().code == EINTR) continue;
      return failure(n.error().code);
    }
    if (*n == 0) break;
    bytes.append(reinterpret_cast<const char*>(chunk.data()), *n);
    if (bytes.size() > kPairingFileLimit) return failure(0);
  }
  return bytes;
}

Result<CheckedInvitation, std::string> check_join_invitation(std::string_view bytes,
                                                             std::string_view token,
                                                             bool git_transport) {
  auto file = read_pairing_file(bytes);
  if (!file) return unexpected(text("invalid pairing file"));
  std::string digest = pairing_token_digest(token);
  std::string_view given = file->token.view();
  auto same = [](std::string_view a, std::string_view b) {
    return crypto::constant_time_equal(as_bytes(a), as_bytes(b));
  };
  if (!given.empty() && !same(given, token) && !same(given, digest)) {
    return unexpected(text("pairing file token does not match the given token"));
  }
  if (file->public_key.find(token) != std::string::npos ||
      !crypto::parse_recipient(file->public_key)) {
    return unexpected(text("invalid pairing file: missing or malformed public_key"));
  }
  CheckedInvitation checked{std::move(*file), std::nullopt};
  if (git_transport) {
    if (!same(checked.file.token.view(), digest)) {
      return unexpected(text("invalid Git pairing invitation"));
    }
    checked.vault_branch = TRY(parse_git_invitation(bytes));
  }
  return checked;
}

Result<crypto::IdentityList, std::string> create_device_vault(
    std::string_view vault, const crypto::Passphrase& passphrase, std::string_view inviting_key,
    NewDeviceOrigin origin, const crypto::Argon2idParams& params, crypto::RandomSource& random) {
  FileOps& ops = real_file_ops();
  // The vault encrypts to one kind of key only, so the new key is of the inviting key's kind.
  auto made = crypto::generate_identity(key_kind_of(inviting_key), random);
  if (!made) {
    return unexpected("save identity: " + text(crypto::primitive_error_text(made.error())));
  }
  crypto::IdentityList identity(std::move(*made));
  TRY(make_dir_step("create entries dir: ", in_vault(vault, "entries"), ops));
  TRY(make_dir_step("create pairing dir: ", in_vault(vault, kPairingDirName), ops));
  std::string config = TRY(build_new_device_config(vault));
  TRY(write_step("write config: ", in_vault(vault, "config.yaml"), config, ops));
  auto sealed = crypto::seal_identity(identity, passphrase, params, random);
  if (!sealed) return unexpected("save identity: " + text(sealed.error().message()));
  TRY(write_step("save identity: ", in_vault(vault, "identity.age"), as_text(*sealed), ops));
  auto marked = store::mark_vault_created(vault, ops);
  if (!marked) return unexpected("write zell marker: " + marked.error().display());
  // A vault cloned from origin may list its devices already; the list is kept.
  std::string recipients = in_vault(vault, store::kRecipientsFileName);
  struct stat status {};
  if (ops.lstat(recipients, status)) {
    auto added = add_recipient_line(vault, inviting_key, std::nullopt, ops);
    if (!added && added.error().kind != RecipientsFileErrorKind::kAlreadyExists) {
      return unexpected("write recipients: " + added.error().display());
    }
  } else {
    TRY(write_step("write recipients: ", recipients, recipients_text(origin, inviting_key), ops));
  }
  return identity;
}

Result<std::string, std::string> write_join_response_file(std::string_view vault,
                                                          std::string_view file_name,
                                                          const JoinResponse& response,
                                                          FileOps& ops) {
  auto encoded = encode_join_response(response);
  if (!encoded) return unexpected("save joined file: " + encoded.error().display());
  std::string path = in_vault(in_vault(vault, kPairingDirName), file_name);
  TRY(write_step("save joined file: ", path, encoded->view(), ops));
  return path;
}

std::string pair_instructions_text(std::string_view token, std::string_view own_recipient,
                                   std::string_view file_name, bool git_delivered) {
  std::string out = "\n=== Pairing Token ===\n";
  out += "Token: " + text(token) + "\n\n";
  out += "This device's public key: " + text(own_recipient) + "\n";
  out +=
      "Key fingerprint:          " + crypto::recipient_fingerprint(own_recipient) + " (SHA-256)\n";
  if (git_delivered) {
    out += "\nGit invitation delivered to origin. On the joining device, run:\n";
    out += "  quillbox device join <remote-url> " + text(token) + "\n";
  }
  out += "\nShare .quillbox/pairing/" + text(file_name) + " with the joining device and run:\n";
  out += "  quillbox device join --pairing-file <path-to-token.json> " + text(token) + "\n\n";
  out += "After the joining device has submitted its key, run:\n";
  out += "  quillbox device accept " + text(token) + "\n\n";
  return out;
}

std::string join_summary_text(std::string_view device_name, std::string_view own_recipient,
                              bool git_transport) {
  std::string out = "\nDevice name:     " + text(device_name) + "\n";
  out += "Key type:        " + key_type_text(own_recipient) + "\n";
  out += "Your public key: " + text(own_recipient) + "\n";
  out += "Key fingerprint: " + crypto::recipient_fingerprint(own_recipient) + " (SHA-256)\n\n";
  out += "IMPORTANT: Entries cannot be decrypted yet.\n";
  out += git_transport
             ? "The encrypted response was delivered to origin; no file transfer is needed.\n"
             : "Deliver the response file to the existing device's .quillbox/pairing/ "
               "directory.\n";
  out += "On the existing device, accept using the original pairing token:\n";
  out += "  quillbox device accept <pairing-token>\n\n";
  return out;
}

std::string add_summary_text(std::string_view device_name, std::string_view own_recipient,
                             std::string_view token) {
  std::string out = "=== Pairing Setup Complete ===\n";
  out += "Device name:     " + text(device_name) + "\n";
  out += "Key type:        " + key_type_text(own_recipient) + "\n";
  out += "Your public key: " + text(own_recipient) + "\n";
  out += "Key fingerprint: " + crypto::recipient_fingerprint(own_recipient) + " (SHA-256)\n\n";
  out += "IMPORTANT: Entries cannot be decrypted yet.\n";
  out += "On the original device, run:\n";
  out += "  quillbox device accept " + text(token) + "\n\n";
  out += "After accepting, pull the re-encrypted entries:\n";
  out += "  quillbox git pull\n";
  return out;
}

}  // namespace quillbox::sync
