// What the checks that read the vault's entries share: the vault as `quillbox unlock` left it,
// opened on first use and read at most once.
//
// The doctor never prompts: the vault opens from its unlock session (or an allowed
// QUILLBOX_PASSPHRASE) or not at all, and it is read as it lies on disk, nothing replayed or
// written. Passwords are values, so reading them passes the value gate like any value search:
// granted at once and recorded when the vault does not require approvals, not read at all when
// it does (the approval would need a person).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "crypto/hash.hpp"
#include "store/entries/entry.hpp"
#include "store/manifest/manifest_verify.hpp"

namespace quillbox::cli::doctor {

// Why a check could not look at the entries.
struct VaultUnavailable {
  enum class Kind : std::uint8_t {
    kLocked,   // no unlock session (and no allowed environment passphrase)
    kGated,    // values need an approval the doctor does not ask for
    kPending,  // an interrupted change waits to be settled by the next command
    kFailed,   // the open or the read failed: `reason` says why
  };
  Kind kind = Kind::kFailed;
  std::string reason;
};

// What the passwords of the entries showed. Names are sorted.
struct PasswordSurvey {
  std::size_t checked = 0;                         // entries with a non-empty "password" text
  std::vector<std::string> weak{};                 // those the strength check calls weak
  std::vector<std::vector<std::string>> reused{};  // groups of two or more with one password
  std::vector<std::string> unreadable{};           // entries that could not be read
};

// Judges the "password" field of each entry added; entries that could not be read are added by
// name. Passwords are compared by their digests, which live only as long as the surveyor.
class PasswordSurveyor {
 public:
  PasswordSurveyor() = default;
  PasswordSurveyor(const PasswordSurveyor&) = delete;
  PasswordSurveyor& operator=(const PasswordSurveyor&) = delete;
  ~PasswordSurveyor();
  void add(const std::string& name, const store::Entry& entry);
  void add_unreadable(std::string name) { survey_.unreadable.push_back(std::move(name)); }
  PasswordSurvey finish();

 private:
  PasswordSurvey survey_;
  std::vector<std::pair<crypto::Sha256Digest, std::string>> digests_;
};

class DoctorVault {
 public:
  virtual ~DoctorVault() = default;
  // Every manifest entry's digest against its file.
  virtual Result<store::VerifyReport, VaultUnavailable> verify_manifest() = 0;
  // The passwords of every entry, read once for both password checks.
  virtual Result<PasswordSurvey, VaultUnavailable> survey_passwords() = 0;
};

// The real one over the vault directory; nothing is opened before the first question.
std::unique_ptr<DoctorVault> open_doctor_vault(std::string vault_dir);

}  // namespace quillbox::cli::doctor
