// Argon2id cost parameters, their bounds and policies, and the process-wide admission budget
// every Argon2id derivation passes.
//
// One derivation at the parameters the system writes fills 64 MiB; a historical identity may ask
// for 2 GiB. The budget lets at most 4 current-policy derivations run within 256 MiB, runs a
// legacy derivation alone, lets 32 callers wait (10 s each) and refuses the rest at once, so a
// burst of unlocks fails fast instead of exhausting memory.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secret.hpp"
#include "crypto/crypto_error.hpp"

namespace quillbox::crypto {

struct Argon2idParams {
  std::uint32_t t = 0;  // passes
  std::uint32_t m = 0;  // memory in KiB
  std::uint32_t p = 0;  // lanes

  friend bool operator==(const Argon2idParams&, const Argon2idParams&) = default;
};

// What new and re-sealed identity files use.
inline constexpr Argon2idParams kDefaultArgon2idParams{3, 65536, 4};

// t 1..16, p 1..16, m 1..2097152 and at least 4 * p.
bool argon2id_params_in_bounds(const Argon2idParams& params);
// The current policy per derivation: t <= 4, m <= 131072, p <= 4. Parameters in bounds that
// fail it are historical.
bool argon2id_params_current(const Argon2idParams& params);
// The memory Argon2id actually fills, in KiB: max(m, 8 * p).
std::uint64_t argon2id_memory_charge(const Argon2idParams& params);
// Passes times memory charge.
std::uint64_t argon2id_work(const Argon2idParams& params);

struct Argon2idBudgetLimits {
  unsigned max_running = 4;
  std::uint64_t max_charge_kib = 262144;
  unsigned max_waiters = 32;
  std::chrono::steady_clock::duration max_wait = std::chrono::seconds(10);
};

class Argon2idBudget;

// One admitted derivation; given back when it goes.
class Argon2idPermit {
 public:
  Argon2idPermit(Argon2idPermit&& other) noexcept : budget_(other.budget_), charge_(other.charge_) {
    other.budget_ = nullptr;
  }
  Argon2idPermit& operator=(Argon2idPermit&&) = delete;
  ~Argon2idPermit() { release(); }
  void release();

 private:
  friend class Argon2idBudget;
  Argon2idPermit(Argon2idBudget* budget, std::uint64_t charge) : budget_(budget), charge_(charge) {}
  Argon2idBudget* budget_;
  std::uint64_t charge_;
};

class Argon2idBudget {
 public:
  explicit Argon2idBudget(Argon2idBudgetLimits limits = {}) : limits_(limits) {}
  Argon2idBudget(const Argon2idBudget&) = delete;
  Argon2idBudget& operator=(const Argon2idBudget&) = delete;

  // Waits (up to the limit) until the derivation fits; "argon2id resources busy" when it
  // does not fit in time or too many callers already wait.
  Result<Argon2idPermit, CryptoError> admit(std::uint64_t charge_kib, bool legacy);

  unsigned running() const;
  unsigned waiting() const;

 private:
  friend class Argon2idPermit;
  bool admissible(std::uint64_t charge_kib, bool legacy) const;  // mutex held
  void release(std::uint64_t charge_kib);

  const Argon2idBudgetLimits limits_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  unsigned running_ = 0;
  unsigned waiting_ = 0;
  std::uint64_t charged_ = 0;
  bool legacy_running_ = false;
};

// The one budget of the process, made on first use.
Argon2idBudget& process_argon2id_budget();

// The 32-byte key of an argon2id stanza: Argon2id (RFC 9106, version 0x13) of the passphrase
// and the 16-byte salt, bound to the salt and the stanza's domain label by HKDF-SHA-256. Checks
// bounds, input and (unless legacy) the current policy before touching the budget.
Result<SecretBytes, CryptoError> derive_argon2id_key(
    ByteView passphrase, ByteView salt, const Argon2idParams& params, bool legacy,
    Argon2idBudget& budget = process_argon2id_budget());

}  // namespace quillbox::crypto
