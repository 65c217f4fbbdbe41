#include "crypto/age/argon2id_admission.hpp"

#include <algorithm>
#include <string_view>

#include "crypto/kdf.hpp"
#include "crypto/mac.hpp"

namespace quillbox::crypto {
namespace {

// Part of every stored argon2id stanza's key: never change it.
constexpr std::string_view kKeyLabel = "quillbox/argon2id/v1";
static_assert(kKeyLabel.size() == 20);

constexpr std::size_t kSaltSize = 16;

}  // namespace

bool argon2id_params_in_bounds(const Argon2idParams& params) {
  return params.t >= 1 && params.t <= 16 && params.p >= 1 && params.p <= 16 && params.m >= 1 &&
         params.m <= 2097152 && std::uint64_t{params.m} >= 4 * std::uint64_t{params.p};
}

bool argon2id_params_current(const Argon2idParams& params) {
  return params.t <= 4 && params.m <= 131072 && params.p <= 4;
}

std::uint64_t argon2id_memory_charge(const Argon2idParams& params) {
  return std::max<std::uint64_t>(params.m, 8 * std::uint64_t{params.p});
}

std::uint64_t argon2id_work(const Argon2idParams& params) {
  return params.t * argon2id_memory_charge(params);
}

void Argon2idPermit::release() {
  if (budget_ == nullptr) return;
  budget_->release(charge_);
  budget_ = nullptr;
}

bool Argon2idBudget::admissible(std::uint64_t charge_kib, bool legacy) const {
  // A legacy derivation may need more than the whole budget, so it runs alone.
  if (legacy) return running_ == 0;
  return !legacy_running_ && running_ < limits_.max_running &&
         charged_ + charge_kib <= limits_.max_charge_kib;
}

Result<Argon2idPermit, CryptoError> Argon2idBudget::admit(std::uint64_t charge_kib, bool legacy) {
  std::unique_lock lock(mutex_);
  if (!admissible(charge_kib, legacy)) {
    if (waiting_ >= limits_.max_waiters) return unexpected(CryptoErrorCode::kArgon2idBusy);
    ++waiting_;
    auto deadline = std::chrono::steady_clock::now() + limits_.max_wait;
    while (true) {
      if (admissible(charge_kib, legacy)) {
        --waiting_;
        if (std::chrono::steady_clock::now() > deadline) {
          return unexpected(CryptoErrorCode::kArgon2idBusy);
        }
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        --waiting_;
        return unexpected(CryptoErrorCode::kArgon2idBusy);
      }
      // Wake-ups without a release are harmless: the loop tests again.
      released_.wait_until(lock, deadline);
    }
  }
  ++running_;
  charged_ += charge_kib;
  legacy_running_ = legacy;
  return Argon2idPermit(this, charge_kib);
}

void Argon2idBudget::release(std::uint64_t charge_kib) {
  {
    std::lock_guard lock(mutex_);
    charged_ -= charge_kib;
    --running_;
    legacy_running_ = false;
  }
  // One release may admit several current-policy derivations: every waiter tests again.
  released_.notify_all();
}

unsigned Argon2idBudget::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

unsigned Argon2idBudget::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

Argon2idBudget& process_argon2id_budget() {
  static Argon2idBudget budget;
  return budget;
}

Result<SecretBytes, CryptoError> derive_argon2id_key(ByteView passphrase, ByteView salt,
                                                     const Argon2idParams& params, bool legacy,
                                                     Argon2idBudget& budget) {
  if (!argon2id_params_in_bounds(params)) return unexpected(CryptoErrorCode::kArgon2idOutOfBounds);
  if (salt.size() != kSaltSize || passphrase.empty()) {
    return unexpected(CryptoErrorCode::kInvalidArgon2idInput);
  }
  if (!legacy && !argon2id_params_current(params)) {
    return unexpected(CryptoErrorCode::kArgon2idResourcePolicy);
  }
  Argon2idPermit permit = TRY(budget.admit(argon2id_memory_charge(params), legacy));
  auto output = argon2id(passphrase, salt, Argon2idCost{params.t, params.m, params.p}, 32);
  permit.release();
  if (!output) return unexpected(CryptoErrorCode::kArgon2idDerivationFailed);
  return hkdf_sha256(output->span(), salt, as_bytes(kKeyLabel), 32);
}

}  // namespace quillbox::crypto
