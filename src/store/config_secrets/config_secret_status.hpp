// What the health check "config.secrets" says about a vault's configuration secrets, without
// changing anything: the one-line status texts, and the check that no plaintext value would land
// on an entry that already exists (the collision check, "G2").
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_ops.hpp"
#include "base/result.hpp"
#include "core/config_secret_journal.hpp"
#include "crypto/age/identities.hpp"

namespace quillbox::store {

struct ConfigSecretStatus {
  enum class Kind : std::uint8_t {
    kNone,                     // "none"
    kPending,                  // "{count} plaintext key(s) pending"
    kJournalPhase,             // "journal phase {phase}"
    kBackupPresent,            // "config.yaml.pre-migration present (0600)"
    kConflict,                 // "conflict: {text}"
    kCollisions,               // "conflict (config_secret_conflict): {items, joined by ", "}"
    kCollisionCheckDeferred,   // "{inner}; G2 collision check deferred: {text}"
    kUnclassifiable,           // "unclassifiable config: {text}"
    kMigrationFilesInHistory,  // the history warning naming the items
  };
  Kind kind = Kind::kNone;
  std::size_t count = 0;
  core::SecretsJournalPhase phase = core::SecretsJournalPhase::kJournaled;
  std::string text{};
  std::vector<std::string> items{};
  std::shared_ptr<const ConfigSecretStatus> inner{};
};

std::string describe_config_secret_status(const ConfigSecretStatus& status);

// The keys, in document order, whose plaintext value would move to an entry that already has a
// file (a key the journal records as created at that entry does not count). Read-only: the store
// is opened without recovery. The error is why the check did not run: no identity came without a
// prompt (identity null), the store does not open, the text does not classify, or a target could
// not be inspected and no collision was found.
Result<std::vector<std::string>, std::string> classify_config_secret_candidates(
    std::string_view vault_dir, const crypto::IdentityList* identity, std::string_view config_text,
    const core::SecretsJournal* journal, FileOps& ops = real_file_ops());

}  // namespace quillbox::store
