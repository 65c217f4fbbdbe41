// Argon2id parameters (text form, bounds, policies), the stanza key derivation and the
// process-wide admission budget. Admission tests run on budgets of their own with short waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/hex.hpp"
#include "crypto/age/argon2id_admission.hpp"
#include "crypto/age/argon2id_stanza.hpp"
#include "crypto/kdf.hpp"

namespace quillbox::crypto {
namespace {

using namespace std::chrono_literals;

const Bytes kSalt(16, 0x5a);
constexpr Argon2idParams kFast{1, 64, 1};

TEST(Argon2idParams, TextForm) {
  struct Case {
    std::string text;
    std::optional<Argon2idParams> params;
    CryptoErrorCode error = CryptoErrorCode::kMalformedArgon2idParameters;
  };
  const Argon2idParams standard{3, 65536, 4};
  const Case cases[] = {
      {"t=3,m=65536,p=4", standard},
      {"p=4,t=3,m=65536", standard},
      {"m=65536,p=4,t=3", standard},
      {"t=0003,m=065536,p=04", standard},
      {"t=16,m=2097152,p=16", Argon2idParams{16, 2097152, 16}},
      {"t=3,m=65536,p=" + std::string(49, '0') + "4", standard},      // 64 bytes
      {"t=3,m=65536,p=" + std::string(50, '0') + "4", std::nullopt},  // 65 bytes
      {"t=3,m=65536", std::nullopt},
      {"t=3,t=3,m=65536", std::nullopt},
      {"t=3,m=65536,p=4,t=3", std::nullopt},
      {"t=3,m=65536,p=4,", std::nullopt},
      {"t=+3,m=65536,p=4", std::nullopt},
      {"t=,m=65536,p=4", std::nullopt},
      {"t=3,m=65536,p=-4", std::nullopt},
      {"T=3,m=65536,p=4", std::nullopt},
      {"t=3 ,m=65536,p=4", std::nullopt},
      {"t:3,m=65536,p=4", std::nullopt},
      {"t=4294967296,m=65536,p=4", std::nullopt},
      {"", std::nullopt},
      {"m=15,p=4,t=1", std::nullopt, CryptoErrorCode::kArgon2idOutOfBounds},
      {"t=0,m=65536,p=4", std::nullopt, CryptoErrorCode::kArgon2idOutOfBounds},
      {"t=17,m=65536,p=4", std::nullopt, CryptoErrorCode::kArgon2idOutOfBounds},
      {"t=3,m=2097153,p=4", std::nullopt, CryptoErrorCode::kArgon2idOutOfBounds},
      {"t=3,m=65536,p=17", std::nullopt, CryptoErrorCode::kArgon2idOutOfBounds},
      {"t=3,m=65536,p=0", std::nullopt, CryptoErrorCode::kArgon2idOutOfBounds},
  };
  for (const auto& c : cases) {
    auto result = parse_argon2id_params(c.text);
    if (c.params) {
      ASSERT_TRUE(result) << c.text << ": " << result.error();
      EXPECT_EQ(*result, *c.params) << c.text;
    } else {
      ASSERT_FALSE(result) << c.text;
      EXPECT_EQ(result.error(), c.error) << c.text;
    }
  }
  EXPECT_EQ(format_argon2id_params(standard), "t=3,m=65536,p=4");
  EXPECT_EQ(parse_argon2id_params(format_argon2id_params(kDefaultArgon2idParams)).value(),
            kDefaultArgon2idParams);
}

TEST(Argon2idParams, PolicyAndCharge) {
  struct Case {
    Argon2idParams params;
    bool current;
    std::uint64_t charge;
  };
  const Case cases[] = {
      {{3, 65536, 4}, true, 65536},       {{4, 131072, 4}, true, 131072},
      {{5, 65536, 4}, false, 65536},      {{4, 131073, 4}, false, 131073},
      {{4, 65536, 5}, false, 65536},      {{1, 16, 4}, true, 32},
      {{2, 2097152, 16}, false, 2097152},
  };
  for (const auto& c : cases) {
    std::string name = format_argon2id_params(c.params);
    EXPECT_TRUE(argon2id_params_in_bounds(c.params)) << name;
    EXPECT_EQ(argon2id_params_current(c.params), c.current) << name;
    EXPECT_EQ(argon2id_memory_charge(c.params), c.charge) << name;
    EXPECT_EQ(argon2id_work(c.params), c.params.t * c.charge) << name;
  }
}

TEST(Argon2idDerive, InputsAreCheckedBeforeTheBudget) {
  // A budget that admits nothing and lets nobody wait: reaching it answers "busy" at once.
  Argon2idBudget closed({.max_waiters = 0});
  Argon2idPermit held = closed.admit(64, true).value();
  struct Case {
    const char* name;
    Bytes passphrase;
    Bytes salt;
    Argon2idParams params;
    bool legacy;
    CryptoErrorCode expected;
  };
  const Bytes pass = {'p', 'w'};
  const Case cases[] = {
      {"15-byte salt", pass, Bytes(15, 1), kFast, false, CryptoErrorCode::kInvalidArgon2idInput},
      {"17-byte salt", pass, Bytes(17, 1), kFast, false, CryptoErrorCode::kInvalidArgon2idInput},
      {"empty passphrase", {}, kSalt, kFast, false, CryptoErrorCode::kInvalidArgon2idInput},
      {"t=0", pass, kSalt, {0, 64, 1}, true, CryptoErrorCode::kArgon2idOutOfBounds},
      {"m below 4p", pass, kSalt, {1, 15, 4}, true, CryptoErrorCode::kArgon2idOutOfBounds},
      {"t=5 current", pass, kSalt, {5, 64, 1}, false, CryptoErrorCode::kArgon2idResourcePolicy},
      {"reaches the budget", pass, kSalt, kFast, false, CryptoErrorCode::kArgon2idBusy},
      {"legacy reaches the budget", pass, kSalt, {5, 64, 1}, true, CryptoErrorCode::kArgon2idBusy},
  };
  for (const auto& c : cases) {
    auto result = derive_argon2id_key(c.passphrase, c.salt, c.params, c.legacy, closed);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name;
  }
}

TEST(Argon2idDerive, KeyIsBoundToSaltAndLabel) {
  Argon2idBudget budget;
  Bytes pass = {'p', 'w'};
  auto current = derive_argon2id_key(pass, kSalt, kFast, false, budget);
  auto legacy = derive_argon2id_key(pass, kSalt, kFast, true, budget);
  ASSERT_TRUE(current && legacy);
  EXPECT_EQ(hex_encode(current->span()), hex_encode(legacy->span())) << "same key either policy";
  auto raw = argon2id(pass, kSalt, {kFast.t, kFast.m, kFast.p}, 32).value();
  EXPECT_NE(hex_encode(current->span()), hex_encode(raw.span())) << "the HKDF step is applied";
  auto historical = derive_argon2id_key(pass, kSalt, {5, 64, 1}, true, budget);
  EXPECT_TRUE(historical) << "legacy admits historical parameters";
  EXPECT_EQ(budget.running(), 0u) << "every permit is given back";
}

// Waits (briefly polling) until the budget shows `count` waiters.
void wait_for_waiters(const Argon2idBudget& budget, unsigned count) {
  auto until = std::chrono::steady_clock::now() + 10s;
  while (budget.waiting() != count && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(budget.waiting(), count);
}

TEST(Argon2idAdmission, FifthWaitsUntilOneIsReleased) {
  Argon2idBudget budget({.max_wait = 30s});
  std::vector<Argon2idPermit> running;
  for (int i = 0; i < 4; ++i) running.push_back(budget.admit(65536, false).value());
  bool admitted = false;
  std::thread fifth([&] {
    auto permit = budget.admit(65536, false);
    admitted = permit.has_value();
  });
  wait_for_waiters(budget, 1);
  running.back().release();
  fifth.join();
  EXPECT_TRUE(admitted);
  EXPECT_EQ(budget.waiting(), 0u);
}

TEST(Argon2idAdmission, WaitEndsAfterTheLimit) {
  Argon2idBudget budget({.max_wait = 50ms});
  std::vector<Argon2idPermit> running;
  for (int i = 0; i < 4; ++i) running.push_back(budget.admit(65536, false).value());
  auto start = std::chrono::steady_clock::now();
  auto fifth = budget.admit(65536, false);
  ASSERT_FALSE(fifth);
  EXPECT_EQ(fifth.error(), CryptoErrorCode::kArgon2idBusy);
  EXPECT_EQ(fifth.error().kind(), CryptoErrorKind::kKdfBusy);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  EXPECT_EQ(budget.waiting(), 0u);
}

TEST(Argon2idAdmission, MemoryBudgetAndLegacyExclusion) {
  Argon2idBudget budget({.max_wait = 20ms});
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint64_t, bool>> running;  // charge, legacy
    std::uint64_t charge;
    bool legacy;
    bool admitted;
  };
  const Case cases[] = {
      {"fits beside three", {{65536, false}, {65536, false}, {65536, false}}, 65536, false, true},
      {"over 256 MiB", {{65536, false}, {65536, false}, {65536, false}}, 131072, false, false},
      {"current beside legacy", {{131072, true}}, 64, false, false},
      {"legacy beside current", {{64, false}}, 64, true, false},
      {"legacy alone, over the memory budget", {}, 2097152, true, true},
      {"largest current always fits an empty budget", {}, 131072, false, true},
  };
  for (const auto& c : cases) {
    std::vector<Argon2idPermit> held;
    for (auto [charge, legacy] : c.running) held.push_back(budget.admit(charge, legacy).value());
    auto result = budget.admit(c.charge, c.legacy);
    EXPECT_EQ(result.has_value(), c.admitted) << c.name;
  }
  EXPECT_EQ(budget.running(), 0u);
}

TEST(Argon2idAdmission, LegacyWaitsForBothRunningDerivations) {
  Argon2idBudget budget({.max_wait = 30s});
  std::vector<Argon2idPermit> running;
  running.push_back(budget.admit(65536, false).value());
  running.push_back(budget.admit(65536, false).value());
  bool admitted = false;
  std::thread legacy([&] {
    auto permit = budget.admit(2097152, true);
    admitted = permit.has_value();
  });
  wait_for_waiters(budget, 1);
  running[0].release();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(budget.waiting(), 1u) << "one current derivation still runs";
  running[1].release();
  legacy.join();
  EXPECT_TRUE(admitted);
}

TEST(Argon2idAdmission, ThirtyThirdCallerFailsAtOnce) {
  Argon2idBudget budget({.max_wait = 30s});
  std::vector<Argon2idPermit> running;
  for (int i = 0; i < 4; ++i) running.push_back(budget.admit(65536, false).value());
  std::vector<std::thread> waiters;
  std::atomic<int> admitted = 0;
  for (int i = 0; i < 32; ++i) {
    waiters.emplace_back([&] {
      auto permit = budget.admit(65536, false);
      if (permit) ++admitted;
    });
  }
  wait_for_waiters(budget, 32);
  auto start = std::chrono::steady_clock::now();
  auto extra = budget.admit(65536, false);
  ASSERT_FALSE(extra);
  EXPECT_EQ(extra.error(), CryptoErrorCode::kArgon2idBusy);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "refused without waiting";
  running.clear();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(admitted, 32) << "every waiter gets its turn as permits come back";
}

}  // namespace
}  // namespace quillbox::crypto
