// Device enrolment: how an approval device (a phone app) pairs with the running server.
//
//   POST /api/v1/devices/enroll-code   from loopback with the vault-ownership proof: a one-time
//                                      pairing code, valid 300 seconds, and the certificate's
//                                      fingerprint
//   POST /api/v1/devices/enroll        {"code": ..., "device_name": ...}: a device id and a
//                                      device token valid 90 days (a device session)
//
// Codes live only in memory and are used up by their first redemption, also when the session
// cannot be stored afterwards. The fifth failed redemption in a row, from any client, blocks
// every redemption for 30 seconds, so a code cannot be guessed in the code's lifetime.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "base/secret.hpp"
#include "crypto/random.hpp"
#include "mcp/guards/approval_api.hpp"
#include "platform/poisoning_mutex.hpp"
#include "sync/devices/device_sessions.hpp"

namespace quillbox::mcp {

inline constexpr std::int64_t kPairingCodeLifetimeMillis = 300000;
inline constexpr std::int64_t kPairingLockoutMillis = 30000;
inline constexpr std::uint32_t kPairingFailuresBeforeLockout = 5;
inline constexpr std::size_t kMaxEnrollBodyDepth = 10000;

// The one-time codes, used under the EnrollState's mutex. Times are milliseconds since the
// state's start instant.
struct PairingCodeStore {
  struct Code {
    SecretString code;
    SecretString value;  // always empty for pairing codes
    std::int64_t deadline = 0;
  };
  // A handful at most (minting needs the ownership proof); looked up by comparing every code in
  // constant time, so a lookup tells nothing about how close a guess came.
  std::vector<Code> codes;
  std::int64_t lifetime_millis = kPairingCodeLifetimeMillis;
  std::optional<std::int64_t> lockout_end;
  std::uint32_t failures = 0;
};

// Removes the codes whose deadline lies before now, and ends a lock-out that has run out.
void purge_pairing_codes(PairingCodeStore& store, std::int64_t now);
// Stores the code (again) with the deadline now plus the lifetime.
void insert_pairing_code(PairingCodeStore& store, std::string_view code, std::string_view value,
                         std::int64_t now);
// The code's value when it is known and live (and it is then used up); nothing otherwise, which
// counts as a failure unless a lock-out is running.
std::optional<SecretString> take_pairing_code(PairingCodeStore& store, std::string_view code,
                                              std::int64_t now);

// The enrolment state of one server run.
struct EnrollState {
  struct Services {
    const MonotonicClock* monotonic = &monotonic_clock();
    const SessionClock* wall = &system_clock();  // the expiry texts of the answers
    crypto::RandomSource* random = &crypto::system_random();
  };

  EnrollState() : EnrollState(Services{}) {}
  explicit EnrollState(Services services);
  EnrollState(const EnrollState&) = delete;
  EnrollState& operator=(const EnrollState&) = delete;

  platform::PoisoningMutex mutex;
  PairingCodeStore store;  // guarded by mutex
  std::chrono::nanoseconds start{0};
  std::int64_t code_lifetime_seconds = 300;
  Services services;

  // Milliseconds since start, at least 0, saturating.
  std::int64_t store_now() const;
};

enum class MintFailure : std::uint8_t { kRandom, kPoisoned };

// A new code, stored with its deadline.
Result<SecretString, MintFailure> mint_pairing_code(EnrollState& state);
// Whether the code was valid and is now used up; a poisoned store answers false.
bool redeem_pairing_code(EnrollState& state, std::string_view code);

// "/api/v1/devices/enroll-code": POST only, from a loopback peer (an IPv4-mapped 127.x.y.z
// included) with the vault-ownership proof; answers {"code","expires_at","fingerprint"}.
ApprovalApiResponse handle_enroll_code(EnrollState& state, std::string_view fingerprint,
                                       ByteView ownership_secret,
                                       const LocalApprovalRequest& request);

// "/api/v1/devices/enroll": POST only; the body read with Go's rules (an object or null, keys in
// any letter case, the last of a repeated key winning, string or null values); answers
// {"device_id","expires_at","token"}.
ApprovalApiResponse handle_device_enroll(EnrollState& state, sync::DeviceSessionStore& sessions,
                                         std::string_view method, std::string_view target,
                                         std::string_view body);

// RFC 3339 (UTC, the fraction's trailing zeros removed) of now plus the seconds.
std::string format_time_after(const SessionClock& clock, std::int64_t seconds);

}  // namespace quillbox::mcp
