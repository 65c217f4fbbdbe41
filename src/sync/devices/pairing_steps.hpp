// The steps of `device pair`, `device join` and `device add` below their command bodies: the
// argument and record checks, the invitation and response files, the new device's vault, and the
// texts the commands print. A body calls these in its order, prints what they return and turns
// their error texts into its result.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/file_ops.hpp"
#include "base/go_time.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/age/argon2id_admission.hpp"
#include "crypto/age/identities.hpp"
#include "crypto/random.hpp"
#include "sync/devices/pairing_file.hpp"

namespace quillbox::sync {

inline constexpr std::size_t kMinDevicePassphraseBytes = 12;

// A typed token: "invalid pairing token: invalid pairing token format" unless it is 1 to 64
// characters of the token alphabet.
Result<void, std::string> check_typed_pairing_token(std::string_view token);

// `join` with a remote URL and the token, or with --pairing-file and the token (both trimmed).
struct JoinArguments {
  std::optional<std::string> remote_url;  // the git transport
  SecretString token;
};
Result<JoinArguments, std::string> parse_join_arguments(std::span<const std::string> positional,
                                                        bool pairing_file_given);

// `add --pair <token:publickey>`: the trimmed value split at the first ":".
struct DeviceAddPairing {
  SecretString token;
  std::string public_key;  // "age1..." of at least 50 bytes, not parsed further
};
Result<DeviceAddPairing, std::string> parse_device_add_pairing(
    bool pair_given, std::optional<std::string_view> value);

// The joining vault must not hold the token in its path, nor be initialized already.
Result<void, std::string> check_join_vault_path(std::string_view vault, std::string_view token,
                                                FileOps& ops = real_file_ops());

// "passphrase must be at least 12 characters" for a shorter one.
Result<void, std::string> check_device_passphrase(std::string_view passphrase);

// The new device's "config.yaml": the defaults with the vault directory and a git section that
// pushes and pulls automatically. "vault path must be UTF-8".
Result<std::string, std::string> build_new_device_config(std::string_view vault);

// `join`'s device name: the given name with the token redacted, or "device-{fingerprint}" of
// the device's own recipient.
std::string derive_join_device_name(std::optional<std::string_view> name,
                                    std::string_view own_recipient, std::string_view token);

// A key of at most 16 bytes whole, else its first 16 bytes and "..." (broken UTF-8 as U+FFFD).
std::string shorten_for_display(std::string_view key);

// `pair`: writes the invitation into ".quillbox/pairing/": "{token}.json" with the token, or with
// a vault branch "{digest}-invite.json", the git invitation with the digest. The bytes are what
// the git transport publishes. Errors: "create pairing dir: {}", "save pairing file: {}",
// "could not encode Git pairing invitation".
struct WrittenInvitation {
  std::string file_name;
  SecretString bytes;
};
Result<WrittenInvitation, std::string> write_pairing_invitation(
    std::string_view vault, std::string_view token, std::string_view own_recipient,
    std::optional<std::string_view> vault_branch, const GoTime& now,
    FileOps& ops = real_file_ops());

// `join` over the file transport: the pairing file's bytes (at most 1 MiB), or "read pairing
// file: {reason}".
Result<SecretString, std::string> read_pairing_file_for_join(const std::string& path,
                                                             FileOps& ops = real_file_ops());

// `join`, both transports: the invitation checked against the typed token (the token, its
// digest, or empty) and its key parsed; over git its token must be the digest and it must name
// a vault branch.
struct CheckedInvitation {
  PairingFile file;
  std::optional<std::string> vault_branch;  // the git transport
};
Result<CheckedInvitation, std::string> check_join_invitation(std::string_view bytes,
                                                             std::string_view token,
                                                             bool git_transport);

// The kind of a recipient text; X25519 when it does not parse (`add` takes the key unparsed).
crypto::KeyKind key_kind_of(std::string_view recipient);

// `join` and `add`: the new device's vault. Creates "entries/" and the pairing directory, writes
// "config.yaml", a new identity of the inviting key's kind (hybrid for a hybrid key) sealed with the passphrase into "identity.age", the
// marker of a vault made here and "recipients.txt" with the inviting device's key, in that
// order. Gives the new identity.
enum class NewDeviceOrigin { kJoin, kAdd };
Result<crypto::IdentityList, std::string> create_device_vault(
    std::string_view vault, const crypto::Passphrase& passphrase, std::string_view inviting_key,
    NewDeviceOrigin origin, const crypto::Argon2idParams& params = crypto::kDefaultArgon2idParams,
    crypto::RandomSource& random = crypto::system_random());

// The response record in the pairing directory; its full path. "save joined file: {}".
Result<std::string, std::string> write_join_response_file(std::string_view vault,
                                                          std::string_view file_name,
                                                          const JoinResponse& response,
                                                          FileOps& ops = real_file_ops());

// What `pair` prints on standard output unless quiet.
std::string pair_instructions_text(std::string_view token, std::string_view own_recipient,
                                   std::string_view file_name, bool git_delivered);
// What `join` prints on standard output at the end unless quiet.
std::string join_summary_text(std::string_view device_name, std::string_view own_recipient,
                              bool git_transport);
// What `add` prints on standard error at the end.
std::string add_summary_text(std::string_view device_name, std::string_view own_recipient,
                             std::string_view token);

}  // namespace quillbox::sync
