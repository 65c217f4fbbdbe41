// Zero-key identity recovery: healing an "identity.age" whose Argon2id stanza was sealed with a
// zero key (n bytes of one filler byte) instead of the user's passphrase of n bytes.
//
// When the passphrase the user typed does not open the identity file, the loader tries the zero
// key of the same length. The identity inside is accepted only when "recipients.txt" (the
// authority) lists its recipient; it is then sealed again under the user's passphrase and the
// new file is proven to open before the recovery reports success. Nothing is written when
// "recipients.txt" or "identity.age" changed while the recovery looked at them. The old file is
// kept as "identity.age.bak" only while the new one is written and checked: it holds the vault
// key under a passphrase anyone can rebuild, so it goes as soon as the new file is verified.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "crypto/age/argon2id_admission.hpp"
#include "crypto/age/identities.hpp"
#include "crypto/random.hpp"

namespace quillbox::store {

inline constexpr std::string_view kIdentityFileName = "identity.age";
inline constexpr std::string_view kIdentityBackupName = "identity.age.bak";

// The recipients "recipients.txt" lists, each once in file order as canonical texts, and the
// file's exact bytes.
struct ZeroKeyAuthority {
  std::vector<std::string> recipients;
  std::string bytes;
};

// The authority of the vault directory, or "zero-key recovery requires a trusted
// recipients.txt" (missing, a link, not a regular file, unreadable) or "zero-key recovery
// requires valid recipients.txt authority" (no recipient, a line that is not one, a line over
// 65535 bytes).
Result<ZeroKeyAuthority, std::string> read_zero_key_authority(std::string_view vault_dir,
                                                              FileOps& ops = real_file_ops());

// What the recovery uses besides the file system; tests pass cheaper Argon2id parameters.
struct ZeroKeyRecoveryServices {
  FileOps* ops = &real_file_ops();
  crypto::Argon2idParams seal_params = crypto::kDefaultArgon2idParams;
  crypto::RandomSource* random = &crypto::system_random();
  crypto::Argon2idBudget* budget = &crypto::process_argon2id_budget();
};

// Why a recovery did not heal the file. kNotZeroKey: the zero key of the passphrase's length
// does not open it either, so there was nothing to recover and the passphrase is simply wrong;
// the text is then the recovery's own and is not what the user should read.
enum class ZeroKeyFailureKind : std::uint8_t { kNotZeroKey, kRefused };
struct ZeroKeyFailure {
  ZeroKeyFailureKind kind = ZeroKeyFailureKind::kRefused;
  std::string text;
};

// Heals the identity file of the vault directory. identity_file is the content the loader read
// and failed to open with passphrase. The identities, or the failure (its text is what the loader
// reports after "load identity: "). Takes no vault lock; runs the data-safety gate before it
// writes.
Result<crypto::IdentityList, ZeroKeyFailure> recover_zero_key_identity(
    std::string_view vault_dir, ByteView identity_file, const crypto::Passphrase& passphrase,
    const ZeroKeyRecoveryServices& services = {});

}  // namespace quillbox::store
